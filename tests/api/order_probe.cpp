// Linked into a test copy of the library with the linker's --wrap, so that
// the constructors and destructors of the process-wide objects leave a line
// each in the file named by HALVARD_ORDER_PROBE as they run.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

void Record(const char* event) {
    const char* file = std::getenv("HALVARD_ORDER_PROBE");
    if (!file) return;
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    const std::size_t n = std::strlen(event);
    if (::write(fd, event, n) != static_cast<ssize_t>(n) || ::write(fd, "\n", 1) != 1) {
        // Nothing to do: the test then finds the event missing.
    }
    ::close(fd);
}

}  // namespace

extern "C" {
// CPXBackupEngine::CPXBackupEngine() and ~CPXBackupEngine()
void __real__ZN15CPXBackupEngineC1Ev(void* self);
void __real__ZN15CPXBackupEngineD1Ev(void* self);
void __wrap__ZN15CPXBackupEngineC1Ev(void* self) {
    Record("engine building");
    __real__ZN15CPXBackupEngineC1Ev(self);
    Record("engine built");
}
void __wrap__ZN15CPXBackupEngineD1Ev(void* self) {
    Record("engine destroyed");
    __real__ZN15CPXBackupEngineD1Ev(self);
}

// PX_LOG::PX_LOG() and ~PX_LOG()
void __real__ZN6PX_LOGC1Ev(void* self);
void __real__ZN6PX_LOGD1Ev(void* self);
void __wrap__ZN6PX_LOGC1Ev(void* self) {
    __real__ZN6PX_LOGC1Ev(self);
    Record("log built");
}
void __wrap__ZN6PX_LOGD1Ev(void* self) {
    Record("log closing");
    __real__ZN6PX_LOGD1Ev(self);
    Record("log destroyed");
}

// The profile record's lists and texts: CPXStringArray::CPXStringArray(int)
// and CPXString::~CPXString().
void __real__ZN14CPXStringArrayC1Ei(void* self, int growBy);
void __real__ZN9CPXStringD1Ev(void* self);
void __wrap__ZN14CPXStringArrayC1Ei(void* self, int growBy) {
    __real__ZN14CPXStringArrayC1Ei(self, growBy);
    Record("list built");
}
void __wrap__ZN9CPXStringD1Ev(void* self) {
    Record("text destroyed");
    __real__ZN9CPXStringD1Ev(self);
}
}
