// Files and folders opened through the handle table.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>

#include "errors.h"
#include "handles.h"
#include "hostfile.h"
#include "leases.h"
#include "paths.h"
#include "text.h"
#include "volume.h"
#include "win.h"

namespace win {

namespace {

constexpr DWORD ERROR_WRITE_FAULT = 29;

void (*beforeOpenHook)() = nullptr;

// Whether `fd`, opened without waiting, is of the kind its opening expects:
// a regular file (a pipe or a device put in the listed file's place is
// refused), and then waits on reads and writes again.
bool OpenedAsFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0) return false;
    return (status & (O_PATH | O_NONBLOCK)) != O_NONBLOCK ||
           ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0;
}

class OpenFile : public HandleObject {
public:
    static constexpr HandleKind kKind = HandleKind::File;
    OpenFile(int fd, bool read, bool write, bool folder, std::string name, DWORD serial)
        : fd(fd),
          canRead(read),
          canWrite(write),
          isFolder(folder),
          hostName(std::move(name)),
          serial(serial) {}
    ~OpenFile() override {
        ::close(fd);
        if (folderFd >= 0) ::close(folderFd);
    }
    HandleKind Kind() const override { return kKind; }

    const int fd;
    const bool canRead;
    const bool canWrite;
    const bool isFolder;
    const std::string hostName;  // decides the hidden attribute
    const DWORD serial;

    std::mutex mutex;  // guards the file pointer
    std::int64_t position = 0;
    std::int64_t base = 0;  // a volume device: where the volume starts in it
    bool isDevice = false;
    int folderFd = -1;  // opened with DELETE access: the folder holding hostName

    // The control calls' reader of a volume device (volume.h).
    std::mutex controlMutex;
    std::shared_ptr<void> controlReader;
};

// Size of what a handle reads: a file, or a volume inside its device.
bool ContentSize(OpenFile& file, std::int64_t& size) {
    if (file.isDevice) {
        const off_t end = ::lseek(file.fd, 0, SEEK_END);
        if (end < 0) return false;
        size = end > file.base ? end - file.base : 0;
        return true;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return false;
    size = file.isFolder ? 0 : st.st_size;
    return true;
}

BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

HANDLE FailHandle(DWORD error) {
    ::SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

void FillInformation(const HostFileData& data, DWORD serial, BY_HANDLE_FILE_INFORMATION& info) {
    info.dwFileAttributes = data.attributes;
    info.ftCreationTime = data.creation;
    info.ftLastAccessTime = data.lastAccess;
    info.ftLastWriteTime = data.lastWrite;
    info.dwVolumeSerialNumber = serial;
    info.nFileSizeHigh = static_cast<DWORD>(data.size >> 32);
    info.nFileSizeLow = static_cast<DWORD>(data.size);
    info.nNumberOfLinks = data.links;
    info.nFileIndexHigh = static_cast<DWORD>(data.index >> 32);
    info.nFileIndexLow = static_cast<DWORD>(data.index);
}

HANDLE OpenFolder(const ResolvedPath& target, DWORD access, DWORD disposition, DWORD flags) {
    if (disposition == CREATE_NEW) return FailHandle(ERROR_FILE_EXISTS);
    if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_ALWAYS ||
        disposition == TRUNCATE_EXISTING) {
        return FailHandle(ERROR_ACCESS_DENIED);
    }
    const int flagsOpen = (access == 0 ? O_PATH : O_RDONLY) | O_DIRECTORY;
    int fd = OpenResolvedTarget(target, flagsOpen);
    if (fd < 0) {
        // Opened through its folder again, which tells why it failed.
        HostPlace place;
        if (!place.Open(target)) return INVALID_HANDLE_VALUE;
        fd = place.OpenTarget(flagsOpen);
        if (fd < 0) return FailHandle(PlaceError(errno));
    }
    HANDLE h = InsertHandle(std::make_shared<OpenFile>(fd, (access & GENERIC_READ) != 0,
                                                       (access & GENERIC_WRITE) != 0, true,
                                                       target.hostName, target.drive->serial));
    if (h != INVALID_HANDLE_VALUE)
        ::SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : 0);
    return h;
}

// "\\.\X:" or "//./X:": the drive's device (machine map), read-only.
bool IsVolumePath(LPCWSTR path) {
    if (!path) return false;
    const bool back = path[0] == u'\\' && path[1] == u'\\' && path[2] == u'.' && path[3] == u'\\';
    const bool slash = path[0] == u'/' && path[1] == u'/' && path[2] == u'.' && path[3] == u'/';
    return (back || slash) && path[4] != 0 && path[5] == u':' && path[6] == 0;
}

HANDLE OpenVolume(LPCWSTR path, DWORD access, DWORD disposition) {
    const DriveMap* drive = FindDrive(path[4]);
    if (!drive || drive->device.empty()) return FailHandle(ERROR_FILE_NOT_FOUND);
    if ((access & GENERIC_WRITE) || disposition != OPEN_EXISTING) {
        return FailHandle(ERROR_ACCESS_DENIED);
    }
    const int fd = ::open(drive->device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FailHandle(ErrorFromErrno(errno));
    auto file = std::make_shared<OpenFile>(fd, (access & GENERIC_READ) != 0, false, false,
                                           std::string(), drive->serial);
    file->base = static_cast<std::int64_t>(drive->offset);
    file->isDevice = true;
    return InsertHandle(std::move(file));
}

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, void*, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    if (IsVolumePath(path)) return OpenVolume(path, access, disposition);
    const bool read = (access & GENERIC_READ) != 0;
    const bool write = (access & GENERIC_WRITE) != 0;
    if (disposition == TRUNCATE_EXISTING && !write) return FailHandle(ERROR_INVALID_PARAMETER);

    // Creating, or a handle that can remove the name, never goes through a
    // link at the end: another user may have planted it.
    const bool creates = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    const bool removes = (access & DELETE) != 0;
    ResolvedPath target;
    const bool exactly =
        (flagsAndAttributes & (FILE_FLAG_POSIX_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT)) != 0;
    if (exactly && disposition != OPEN_EXISTING) return FailHandle(ERROR_INVALID_PARAMETER);
    if (!(exactly ? ResolveExactly(path, target)
                  : ResolvePath(path, target, creates || removes ? FollowLast::No : FollowLast::Yes)))
        return INVALID_HANDLE_VALUE;
    if (target.isLink) return FailHandle(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
    if (target.exists && S_ISDIR(target.st.st_mode)) {
        return OpenFolder(target, access, disposition, flagsAndAttributes);
    }

    int flags = O_CLOEXEC | O_NOFOLLOW;
    DWORD success = ERROR_SUCCESS;
    if (target.exists) {
        if (disposition == CREATE_NEW) return FailHandle(ERROR_FILE_EXISTS);
        // Pipes, sockets and devices have no Windows counterpart here, and
        // opening a pipe would block.
        if (!S_ISREG(target.st.st_mode)) return FailHandle(ERROR_ACCESS_DENIED);
        const bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
        // Checked here because the host lets root write anything.
        if ((write || truncate) && !(target.st.st_mode & S_IWUSR)) {
            return FailHandle(ERROR_ACCESS_DENIED);
        }
        if (truncate) flags |= O_TRUNC;
        if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
            success = ERROR_ALREADY_EXISTS;
    } else {
        if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
            return FailHandle(ERROR_FILE_NOT_FOUND);
        }
        flags |= O_CREAT | O_EXCL;
    }

    if (write) {
        flags |= read ? O_RDWR : O_WRONLY;
    } else if (flags & O_TRUNC) {
        flags |= O_WRONLY;  // a query-only or read handle still truncates for CREATE_ALWAYS
    } else if (read || (flags & O_CREAT)) {
        flags |= O_RDONLY;
    } else {
        flags |= O_PATH;
    }
    // Never waits on what may have taken the file's place since.
    if (target.exists && !(flags & O_PATH)) flags |= O_NONBLOCK;
    // An existing file opened without the right to remove it needs no
    // handle on its folder: it is opened from the drive's root in one call,
    // with the same checks. Should that fail, the opening through its
    // folder tells why, as for every other opening.
    const bool direct = target.exists && !removes && !(flags & (O_CREAT | O_TRUNC));
    HostPlace place;
    if (!direct && !place.Open(target)) return INVALID_HANDLE_VALUE;
    if (beforeOpenHook) beforeOpenHook();
    int fd = direct ? OpenResolvedTarget(target, flags) : place.OpenTarget(flags, 0666);
    if (fd < 0 && direct) {
        if (!place.Open(target)) return INVALID_HANDLE_VALUE;
        fd = place.OpenTarget(flags, 0666);
    }
    if (fd >= 0 && (flags & O_TRUNC) && !write) {
        // Reopen with the access asked for; the truncation is done.
        const int again = place.OpenTarget(read ? O_RDONLY | O_NONBLOCK : O_PATH);
        ::close(fd);
        fd = again;
    }
    if (fd >= 0 && target.exists && !OpenedAsFile(fd)) {
        ::close(fd);
        return FailHandle(ERROR_ACCESS_DENIED);
    }
    if (fd < 0) {
        const int error = errno;
        // The file appeared or vanished between resolution and open; a pipe
        // without a reader put in its place (ENXIO) is no file either.
        if (error == ENXIO) return FailHandle(ERROR_ACCESS_DENIED);
        // Opened without waiting, a file under another process's lease that
        // this opening breaks: the file is in use.
        if (error == EWOULDBLOCK) return FailHandle(ERROR_SHARING_VIOLATION);
        return FailHandle(error == EEXIST ? ERROR_FILE_EXISTS : PlaceError(error));
    }
    // A file this call made goes again when no handle comes of it (no
    // memory left for one, a full table): only that file, told by its
    // identity, never one put at its name since.
    struct stat made {};
    if ((flags & O_CREAT) && ::fstat(fd, &made) != 0) made.st_nlink = 0;
    const auto unmake = [&] {
        struct stat now {};
        if (made.st_nlink != 0 &&
            ::fstatat(place.Folder(), place.Name(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == made.st_dev && now.st_ino == made.st_ino)
            ::unlinkat(place.Folder(), place.Name(), 0);
    };
    std::shared_ptr<OpenFile> file;
    try {
        file = std::make_shared<OpenFile>(fd, read, write, false, target.hostName,
                                          target.drive->serial);
    } catch (...) {
        ::close(fd);
        unmake();
        throw;
    }
    if (removes && (file->folderFd = ::fcntl(place.Folder(), F_DUPFD_CLOEXEC, 0)) < 0) {
        const DWORD error = ErrorFromErrno(errno);
        unmake();
        return FailHandle(error);
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    try {
        h = InsertHandle(std::move(file));
    } catch (...) {
        unmake();
        throw;
    }
    if (h == INVALID_HANDLE_VALUE) {
        unmake();
        return h;
    }
    ::SetLastError(success);
    return h;
}

HANDLE OpenExactlyInFolder(HANDLE folder, std::u16string_view name, DWORD access,
                           BY_HANDLE_FILE_INFORMATION& info) {
    auto in = LookupHandleAs<OpenFile>(folder);
    if (!in) return INVALID_HANDLE_VALUE;
    if (!in->isFolder) return FailHandle(ERROR_PATH_NOT_FOUND);
    if (name.size() > kMaxComponentLength) return FailHandle(ERROR_FILENAME_EXCED_RANGE);
    // One name: "/" would go on below the folder.
    if (name.empty() || name == u"." || name == u".." || name.find(u'/') != name.npos ||
        !IsWindowsName(name))
        return FailHandle(ERROR_INVALID_NAME);
    const bool read = (access & GENERIC_READ) != 0;
    std::string hostName = WindowsNameToHost(name);
    // Opened without waiting: a pipe put in the file's place opens at once,
    // and is refused below. The one look at the opened item tells its kind
    // and gives what the caller would ask for next.
    const int fd = OpenInFolder(in->fd, hostName, read ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_PATH);
    if (fd < 0) {
        // A socket (ENXIO) is no file either.
        return FailHandle(errno == ENXIO ? ERROR_ACCESS_DENIED : PlaceError(errno));
    }
    HostFileData data;
    DWORD error = 0;
    if (!StatHost(fd, "", hostName, false, data))
        error = ErrorFromErrno(errno);
    // A link (O_PATH opens one as itself), a pipe, a socket or a device.
    else if (!data.isFile && !data.isFolder)
        error = ERROR_ACCESS_DENIED;
    // Reads of a file wait again.
    else if (data.isFile && read && ::fcntl(fd, F_SETFL, 0) != 0)
        error = ErrorFromErrno(errno);
    if (error) {
        ::close(fd);
        return FailHandle(error);
    }
    FillInformation(data, in->serial, info);
    return InsertHandle(std::make_shared<OpenFile>(fd, read && data.isFile, false, data.isFolder,
                                                   std::move(hostName), in->serial));
}

BOOL SetFileInformationByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS type, LPVOID info, DWORD size) {
    auto file = LookupHandleAs<OpenFile>(handle);
    if (!file) return FALSE;
    constexpr DWORD kDelete = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
    constexpr DWORD kKnown = kDelete | FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
    if (type != FileDispositionInfoEx || !info || size < sizeof(FILE_DISPOSITION_INFO_EX)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const DWORD flags = static_cast<const FILE_DISPOSITION_INFO_EX*>(info)->Flags;
    if ((flags & ~kKnown) || (flags & kDelete) != kDelete) return Fail(ERROR_INVALID_PARAMETER);
    if (file->folderFd < 0 || file->isFolder) return Fail(ERROR_ACCESS_DENIED);
    struct stat held {}, named {};
    if (::fstat(file->fd, &held) != 0) return Fail(ErrorFromErrno(errno));
    // Checked here because the host lets root remove anything.
    if (!(held.st_mode & S_IWUSR) && !(flags & FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    const char* name = file->hostName.c_str();
    if (::fstatat(file->folderFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino) {
        return Fail(ERROR_FILE_NOT_FOUND);
    }
    if (::unlinkat(file->folderFd, name, 0) != 0) return Fail(PlaceError(errno));
    return TRUE;
}

void SetBeforeOpenHookForTesting(void (*hook)()) { beforeOpenHook = hook; }

BOOL GetFileOwnerId(HANDLE file, DWORD& owner) {
    auto open = LookupHandleAs<OpenFile>(file);
    if (!open) return FALSE;
    struct stat st {};
    if (::fstat(open->fd, &st) != 0) return Fail(ErrorFromErrno(errno));
    owner = st.st_uid;
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    // Token handles (security.h) close here too; a success leaves the
    // last-error code alone.
    const DWORD saved = ::GetLastError();
    if (RemoveHandle(handle, HandleKind::File) || RemoveHandle(handle, HandleKind::Token)) {
        ::SetLastError(saved);
        return TRUE;
    }
    return FALSE;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, void*) {
    if (read) *read = 0;
    auto file = LookupHandleAs<OpenFile>(handle);
    if (!file) return FALSE;
    if (file->isFolder) return Fail(ERROR_INVALID_FUNCTION);
    if (!file->canRead) return Fail(ERROR_ACCESS_DENIED);
    std::lock_guard lock(file->mutex);
    DWORD done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < toRead) {
        off_t at = 0;
        const std::size_t want = DeviceSpan(file->base, static_cast<std::uint64_t>(file->position),
                                            toRead - done, at);
        if (want == 0) break;
        const ssize_t n = ::pread(file->fd, out + done, want, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (read) *read = done;
            return Fail(ErrorFromErrno(errno));
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
        file->position += n;
    }
    if (read) *read = done;
    return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written, void*) {
    if (written) *written = 0;
    auto file = LookupHandleAs<OpenFile>(handle);
    if (!file) return FALSE;
    if (file->isFolder) return Fail(ERROR_INVALID_FUNCTION);
    if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED);
    std::lock_guard lock(file->mutex);
    DWORD done = 0;
    const auto* in = static_cast<const unsigned char*>(buffer);
    while (done < toWrite) {
        const ssize_t n = ::pwrite(file->fd, in + done, toWrite - done, file->position);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (written) *written = done;
            return Fail(errno == EIO ? ERROR_WRITE_FAULT : ErrorFromErrno(errno));
        }
        done += static_cast<DWORD>(n);
        file->position += n;
    }
    if (written) *written = done;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                      DWORD method) {
    auto file = LookupHandleAs<OpenFile>(handle);
    if (!file) return FALSE;
    std::lock_guard lock(file->mutex);
    std::int64_t base;
    switch (method) {
        case FILE_BEGIN:
            base = 0;
            break;
        case FILE_CURRENT:
            base = file->position;
            break;
        case FILE_END:
            if (!ContentSize(*file, base)) return Fail(ErrorFromErrno(errno));
            break;
        default:
            return Fail(ERROR_INVALID_PARAMETER);
    }
    std::int64_t target;
    if (__builtin_add_overflow(base, distance.QuadPart, &target) || target < 0) {
        return Fail(ERROR_NEGATIVE_SEEK);
    }
    file->position = target;
    if (newPosition) newPosition->QuadPart = target;
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) {
    auto file = LookupHandleAs<OpenFile>(handle);
    if (!file) return FALSE;
    std::int64_t bytes = 0;
    if (!ContentSize(*file, bytes)) return Fail(ErrorFromErrno(errno));
    size->QuadPart = bytes;
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
    auto file = LookupHandleAs<OpenFile>(handle);
    if (!file) return FALSE;
    if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED);
    if (::fsync(file->fd) != 0) return Fail(errno == EIO ? ERROR_WRITE_FAULT : ErrorFromErrno(errno));
    return TRUE;
}

BOOL SetEndOfFile(HANDLE handle) {
    auto file = LookupHandleAs<OpenFile>(handle);
    if (!file) return FALSE;
    if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED);
    std::lock_guard lock(file->mutex);
    if (::ftruncate(file->fd, static_cast<off_t>(file->position)) != 0) return Fail(ErrorFromErrno(errno));
    return TRUE;
}

namespace {

// The host range of a LockFileEx range: false for one Windows refuses.
bool LockRange(DWORD reserved, DWORD bytesLow, DWORD bytesHigh, const OVERLAPPED* overlapped, struct flock& range) {
    if (reserved != 0 || !overlapped) return false;
    const std::uint64_t start = (std::uint64_t{overlapped->OffsetHigh} << 32) | overlapped->Offset;
    const std::uint64_t length = (std::uint64_t{bytesHigh} << 32) | bytesLow;
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    if (length == 0 || start > kLargest) return false;
    range = {};
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(start);
    // 0 is the host's "to the end of every file".
    range.l_len = length > kLargest - start ? 0 : static_cast<off_t>(length);
    return true;
}

}  // namespace

BOOL LockFileEx(HANDLE handle, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                OVERLAPPED* overlapped) {
    auto file = LookupHandleAs<OpenFile>(handle);
    if (!file) return FALSE;
    struct flock range;
    if (!LockRange(reserved, bytesLow, bytesHigh, overlapped, range)) return Fail(ERROR_INVALID_PARAMETER);
    const bool exclusive = (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0;
    if (file->isFolder || !(exclusive ? file->canWrite : file->canRead)) return Fail(ERROR_ACCESS_DENIED);
    range.l_type = exclusive ? F_WRLCK : F_RDLCK;
    // Locks of the open file description, not of the process: two handles of
    // one process exclude each other, as on Windows.
    const int command = (flags & LOCKFILE_FAIL_IMMEDIATELY) ? F_OFD_SETLK : F_OFD_SETLKW;
    while (::fcntl(file->fd, command, &range) != 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EACCES) return Fail(ERROR_LOCK_VIOLATION);
        return Fail(ErrorFromErrno(errno));
    }
    return TRUE;
}

BOOL UnlockFileEx(HANDLE handle, DWORD reserved, DWORD bytesLow, DWORD bytesHigh, OVERLAPPED* overlapped) {
    auto file = LookupHandleAs<OpenFile>(handle);
    if (!file) return FALSE;
    struct flock range;
    if (!LockRange(reserved, bytesLow, bytesHigh, overlapped, range)) return Fail(ERROR_INVALID_PARAMETER);
    range.l_type = F_UNLCK;
    if (::fcntl(file->fd, F_OFD_SETLK, &range) != 0) return Fail(ErrorFromErrno(errno));
    return TRUE;
}

BOOL HoldWholeFile(HANDLE handle) {
    auto file = LookupHandleAs<OpenFile>(handle);
    if (!file) return FALSE;
    while (::flock(file->fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return Fail(ERROR_LOCK_VIOLATION);
        // No flock() here: no one holds one either, and only the caller's
        // record lock, which a handle that may only read cannot take,
        // keeps others out.
        if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED);
        break;
    }
    // The handle's own open-file-description locks are not reported.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    while (::fcntl(file->fd, F_OFD_GETLK, &whole) != 0) {
        if (errno != EINTR) return Fail(ErrorFromErrno(errno));
    }
    if (whole.l_type != F_UNLCK) return Fail(ERROR_LOCK_VIOLATION);
    // No lease can be taken on a file open for writing; one that may only
    // read leaves room for a read lease.
    if (!file->canWrite) {
        if (const DWORD leased = LeaseOnOpenFile(file->fd)) return Fail(leased);
    }
    return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
    auto file = LookupHandleAs<OpenFile>(handle);
    if (!file) return FALSE;
    HostFileData data;
    if (!StatHost(file->fd, "", file->hostName, false, data)) return Fail(ErrorFromErrno(errno));
    FillInformation(data, file->serial, *info);
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
    ResolvedPath target;
    if (!ResolveExisting(path, target, FollowLast::No)) return INVALID_FILE_ATTRIBUTES;
    const bool toFolder = target.isLink && LinkLeadsToFolderInside(target.host, target.root);
    HostPlace place;
    if (!place.Open(target)) return INVALID_FILE_ATTRIBUTES;
    HostFileData data;
    if (!StatHost(place.Folder(), place.Name(), target.hostName, toFolder, data)) {
        ::SetLastError(ErrorFromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    return data.attributes;
}

std::size_t DeviceSpan(std::int64_t base, std::uint64_t position, std::size_t size, off_t& at) {
    constexpr std::uint64_t kLargest = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    const std::uint64_t start = static_cast<std::uint64_t>(base);
    if (base < 0 || position > kLargest - start) return 0;
    at = static_cast<off_t>(start + position);
    return static_cast<std::size_t>(std::min<std::uint64_t>(size, kLargest - (start + position)));
}

BOOL GetVolumeDevice(HANDLE volume, VolumeDevice& out) {
    auto file = LookupHandleAs<OpenFile>(volume);
    if (!file) return FALSE;
    if (!file->isDevice) return Fail(ERROR_INVALID_FUNCTION);
    out.fd = file->fd;
    out.base = file->base;
    out.reader = &file->controlReader;
    out.mutex = &file->controlMutex;
    out.owner = file;
    return TRUE;
}

}  // namespace win
