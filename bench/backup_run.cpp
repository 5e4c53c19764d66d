// One whole backup run through the library's exports, in a process of its
// own, as a front end makes it:
//
//   halvard_backup_run [password]
//
// The machine map comes from HALVARD_MACHINE (the benchmark's sample PC):
// alice's folder goes to D:\. Exits 0 when the run ended with its end
// message.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Halvard.h"

namespace {

bool ended = false;
DWORD files = 0;

DWORD OnMessage(DWORD command, void*, DWORD, void* p2, DWORD, void*, DWORD, void*, DWORD, void*, DWORD) {
    if (command == PXDCOMMAND_CB_BACKUP_END) {
        ended = true;
        files = *static_cast<DWORD*>(p2);
    }
    return 1;
}

std::u16string Wide(const char* text) {
    std::u16string out;
    for (; *text; ++text) out += static_cast<char16_t>(static_cast<unsigned char>(*text));
    return out;
}

template <class F>
F Find(void* library, const char* name) {
    F f = reinterpret_cast<F>(dlsym(library, name));
    if (!f) {
        std::fprintf(stderr, "no function %s\n", name);
        std::exit(2);
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    // Found by name, as a front end finds them.
    void* library = dlopen(HALVARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    using Text = DWORD (*)(LPCTSTR);
    Find<DWORD (*)(QWTLCALLBACK)>(library, "SetCB")(&OnMessage);
    Find<Text>(library, "SetDestinationFolder")(u"D:\\");
    Find<Text>(library, "SetArchiveName")(u"Run");
    if (argc > 1) Find<Text>(library, "SetPassword")(Wide(argv[1]).c_str());
    Find<Text>(library, "AddElement")(u"C:\\Users\\alice");
    const DWORD result = Find<DWORD (*)(void)>(library, "MakeFileList")();
    std::printf("%u files\n", static_cast<unsigned>(files));
    return result == 0 && ended ? 0 : 1;
}
