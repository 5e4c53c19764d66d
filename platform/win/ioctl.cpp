// Control calls: the NTFS codes on volume handles, answered by our own
// reader of the volume (ntfs_volume.h), built on the handle's first NTFS
// call and kept until the handle is closed.
#include "ioctl.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ntfs_volume.h"
#include "volume.h"

namespace win {

namespace {

// The volume's bytes: the device from where the volume starts. It lives in
// the handle's object, which owns the descriptor, and so holds no reference
// to that object (which would keep it alive for ever).
class FdDevice : public ntfs::Device {
public:
    FdDevice(int fd, std::int64_t base) : fd_(fd), base_(base) {}
    std::size_t Read(std::uint64_t position, void* buffer, std::size_t size) override {
        std::size_t done = 0;
        auto* out = static_cast<unsigned char*>(buffer);
        while (done < size) {
            off_t at = 0;
            const std::size_t want = DeviceSpan(base_, position + done, size - done, at);
            if (want == 0 || position + done < position) break;
            const ssize_t n = ::pread(fd_, out + done, want, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }
    std::uint64_t Size() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return ~0ULL;
        std::uint64_t bytes = ~0ULL;
        if (S_ISREG(st.st_mode)) {
            bytes = static_cast<std::uint64_t>(st.st_size);
        } else if (S_ISBLK(st.st_mode) && ::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) {
            return ~0ULL;
        }
        if (bytes == ~0ULL) return bytes;
        const auto base = static_cast<std::uint64_t>(base_);
        return bytes > base ? bytes - base : 0;
    }

private:
    int fd_;
    std::int64_t base_;
};

// The cached reader of a volume handle, or the error that building it gave.
struct ControlState {
    std::unique_ptr<ntfs::Volume> volume;
    DWORD error = 0;
};

BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

}  // namespace

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, void*) {
    if (returned) *returned = 0;
    VolumeDevice dev;
    if (!GetVolumeDevice(device, dev)) return FALSE;
    if (code != FSCTL_GET_NTFS_VOLUME_DATA && code != FSCTL_GET_NTFS_FILE_RECORD) {
        return Fail(ERROR_INVALID_FUNCTION);
    }
    std::lock_guard lock(*dev.mutex);
    if (!*dev.reader) {
        auto state = std::make_shared<ControlState>();
        state->volume =
            ntfs::Volume::Open(std::make_unique<FdDevice>(dev.fd, dev.base), state->error);
        *dev.reader = state;
    }
    auto* state = static_cast<ControlState*>(dev.reader->get());
    if (!state->volume) return Fail(state->error);
    if (code == FSCTL_GET_NTFS_VOLUME_DATA)
        return state->volume->VolumeData(out, outSize, returned);
    return state->volume->FileRecord(in, inSize, out, outSize, returned);
}

}  // namespace win
