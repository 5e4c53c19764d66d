#include "file_entry.h"

#include <archive_entry.h>
#include <string.h>

#include <atomic>
#include <memory>

#include "win/system.h"
#include "win/win.h"

namespace pxengine {

namespace {

// FILETIME of 1970-01-01, in 100 ns units.
constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;

void (*readHook)(const char16_t* path, unsigned chunk) = nullptr;

struct EntryDeleter {
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};
struct HandleCloser {
    void operator()(void* handle) const { win::CloseHandle(handle); }
};

// Whether a file's entry is deflated rather than stored. Its first chunk is
// in `buffer` (`first` bytes); samples beyond it are read where they lie and
// the file is put back after the first chunk (failing that is a read error).
bool DeflateEntry(void* file, const unsigned char* buffer, DWORD first, std::uint64_t size,
                  DeflateTrial& trial, DWORD& readError) {
    bool moved = false;
    const bool deflate = trial.WorthDeflating(
        size, [&](std::uint64_t offset, unsigned char* out, std::size_t count) {
            if (offset + count <= first) {
                memcpy(out, buffer + offset, count);
                return count;
            }
            moved = true;
            win::LARGE_INTEGER at{};
            at.QuadPart = static_cast<LONGLONG>(offset);
            DWORD got = 0;
            if (!win::SetFilePointerEx(file, at, nullptr, win::FILE_BEGIN) ||
                !win::ReadFile(file, out, static_cast<DWORD>(count), &got, nullptr))
                return std::size_t{0};
            return std::size_t{got};
        });
    if (moved) {
        win::LARGE_INTEGER back{};
        back.QuadPart = first;
        if (!win::SetFilePointerEx(file, back, nullptr, win::FILE_BEGIN))
            readError = GetLastError();
    }
    return deflate;
}

std::uint64_t FileTimeValue(const FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// The entry's times: all three whole in `times`, for the NTFS field of the
// central directory. The last write also goes in the entry itself, for the
// fields libarchive writes: 32-bit seconds since 1970, which readers take
// as unsigned or signed, so that a time outside 1970..2038 is written as
// the nearest end of that range rather than as some other date.
void SetTimes(struct archive_entry* entry, const win::BY_HANDLE_FILE_INFORMATION& info,
              EntryTimes& times) {
    times.written = FileTimeValue(info.ftLastWriteTime);
    times.accessed = FileTimeValue(info.ftLastAccessTime);
    times.created = FileTimeValue(info.ftCreationTime);
    times.known = true;
    constexpr std::uint64_t kLatest = kUnixEpoch + std::uint64_t{0x7FFFFFFF} * 10000000;
    if (times.written < kUnixEpoch) {
        archive_entry_set_mtime(entry, 0, 0);
    } else if (times.written > kLatest) {
        archive_entry_set_mtime(entry, 0x7FFFFFFF, 0);
    } else {
        const std::uint64_t since = times.written - kUnixEpoch;
        archive_entry_set_mtime(entry, static_cast<time_t>(since / 10000000),
                                static_cast<long>(since % 10000000) * 100);
    }
}

// Size and last-write time of an open file: what tells that it changed.
struct Snapshot {
    std::uint64_t size = 0;
    std::uint64_t written100ns = 0;
    bool operator==(const Snapshot&) const = default;
};

Snapshot SnapshotOf(const win::BY_HANDLE_FILE_INFORMATION& info) {
    return {(std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
            (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                info.ftLastWriteTime.dwLowDateTime};
}

// Whether the file still has the size and last-write time of `before`.
bool Unchanged(void* file, const Snapshot& before, win::BY_HANDLE_FILE_INFORMATION& now) {
    return win::GetFileInformationByHandle(file, &now) && SnapshotOf(now) == before;
}

// Reads a file of at most one chunk whole into `buffer` until it reads the
// same twice running: its size and last-write time after the read are those
// before it. A file that changes at each read is ERROR_SHARING_VIOLATION:
// nothing of it is stored. `got` receives the bytes read; `info` what the
// file was when read. 0, or the error of the read.
DWORD ReadSmallFile(void* file, const ListedFile& listed, unsigned char* buffer,
                    win::BY_HANDLE_FILE_INFORMATION& info, DWORD& got) {
    for (int attempt = 0;; ++attempt) {
        const Snapshot before = SnapshotOf(info);
        if (before.size > kReadChunk) return 0;  // it grew past a chunk: read as a large file
        got = 0;
        if (!win::ReadFile(file, buffer, static_cast<DWORD>(before.size), &got, nullptr))
            return GetLastError();
        if (readHook) readHook(listed.Path().c_str(), 0);
        win::BY_HANDLE_FILE_INFORMATION now{};
        if (Unchanged(file, before, now) && got == before.size) return 0;
        if (attempt == kRereads) return ERROR_SHARING_VIOLATION;
        info = now;
        win::LARGE_INTEGER start{};
        if (!win::SetFilePointerEx(file, start, nullptr, win::FILE_BEGIN)) return GetLastError();
    }
}

}  // namespace

void SetReadHookForTesting(void (*hook)(const char16_t* path, unsigned chunk)) { readHook = hook; }

FileOutcome WriteFolder(struct archive* a, const ListedFile& listed, AsListed& items,
                        Events& events, EntryTimes& times, DWORD& error) {
    win::BY_HANDLE_FILE_INFORMATION info{};
    DWORD openError = 0;
    HANDLE folder = items.Open(listed, info, openError);
    if (folder == INVALID_HANDLE_VALUE) {
        events.Skipped(listed.Path(), openError);
        return FileOutcome::Skipped;
    }
    win::CloseHandle(folder);
    std::string name;
    if (!ArchiveEntryName(listed.Path(), name)) {
        events.Skipped(listed.Path(), win::ERROR_NO_UNICODE_TRANSLATION);
        return FileOutcome::Skipped;
    }
    name += '/';
    std::unique_ptr<struct archive_entry, EntryDeleter> entry(archive_entry_new());
    if (!entry) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return FileOutcome::Failed;
    }
    archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
    archive_entry_set_perm(entry.get(), 0755);
    archive_entry_set_size(entry.get(), 0);
    SetTimes(entry.get(), info, times);
    const int header = archive_write_header(a, entry.get());
    if (header == ARCHIVE_FAILED) {
        events.Skipped(listed.Path(), ERROR_INVALID_NAME);
        return FileOutcome::Skipped;
    }
    if (header < ARCHIVE_WARN || archive_write_finish_entry(a) < ARCHIVE_WARN)
        return FileOutcome::Failed;
    return FileOutcome::Written;
}

FileOutcome WriteOne(struct archive* a, const ListedFile& listed, AsListed& items,
                     const JobContext& context, Events& events, EntryTimes& times,
                     unsigned char* buffer, DeflateTrial& trial, DWORD& error, DWORD& readError) {
    win::BY_HANDLE_FILE_INFORMATION info{};
    DWORD openError = 0;
    std::unique_ptr<void, HandleCloser> file(items.Open(listed, info, openError));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        events.Skipped(listed.Path(), openError);
        return FileOutcome::Skipped;
    }
    if (Cancelled(context)) {
        error = ERROR_CANCELLED;
        return FileOutcome::Failed;
    }
    DWORD whole = 0;  // bytes of a file of one chunk or less, read before its entry is begun
    const bool small = SnapshotOf(info).size <= kReadChunk;
    if (small) {
        if (const DWORD readError = ReadSmallFile(file.get(), listed, buffer, info, whole)) {
            events.Skipped(listed.Path(), readError);
            return FileOutcome::Skipped;
        }
    }
    const bool readWhole = small && SnapshotOf(info).size <= kReadChunk;
    const Snapshot opened = SnapshotOf(info);
    const std::uint64_t size = opened.size;

    std::unique_ptr<struct archive_entry, EntryDeleter> entry(archive_entry_new());
    if (!entry) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return FileOutcome::Failed;
    }
    std::string name;
    if (!ArchiveEntryName(listed.Path(), name)) {
        events.Skipped(listed.Path(), win::ERROR_NO_UNICODE_TRANSLATION);
        return FileOutcome::Skipped;
    }
    archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(),
                           (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    SetTimes(entry.get(), info, times);
    // Reads the next chunk into `buffer`. A file that cannot be read to its
    // end, or that is found changed after a chunk, gives zeros for the rest:
    // the entry's size is written already, and it is reported.
    std::uint64_t left = size;
    readError = 0;
    unsigned chunk = 0;
    const auto next = [&]() -> DWORD {
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(left, kReadChunk));
        DWORD got = 0;
        if (!readError) {
            if (!win::ReadFile(file.get(), buffer, want, &got, nullptr))
                readError = GetLastError();
            else if (got == 0)
                readError = ERROR_HANDLE_EOF;  // the file shrank
            if (readHook) readHook(listed.Path().c_str(), chunk++);
            win::BY_HANDLE_FILE_INFORMATION now{};
            if (!readError && !Unchanged(file.get(), opened, now))
                readError = ERROR_SHARING_VIOLATION;
        }
        if (readError) {
            memset(buffer, 0, want);
            got = want;
        }
        return got;
    };

    // The first chunk is read before the entry is begun: with samples of the
    // rest, it decides whether the entry is deflated or stored (zeros in
    // place of what could not be read are deflated).
    DWORD pending = readWhole ? whole : left > 0 ? next() : 0;
    const bool deflate =
        readError || DeflateEntry(file.get(), buffer, pending, size, trial, readError);
    if ((deflate ? archive_write_zip_set_compression_deflate(a)
                 : archive_write_zip_set_compression_store(a)) != ARCHIVE_OK)
        return FileOutcome::Failed;

    const int header = archive_write_header(a, entry.get());
    if (header == ARCHIVE_FAILED) {  // this entry only; the archive goes on
        events.Skipped(listed.Path(), ERROR_INVALID_NAME);
        return FileOutcome::Skipped;
    }
    if (header < ARCHIVE_WARN) return FileOutcome::Failed;

    while (left > 0) {
        if (pending == 0) {
            if (Cancelled(context)) {
                error = ERROR_CANCELLED;
                return FileOutcome::Failed;
            }
            pending = next();
        }
        if (archive_write_data(a, buffer, pending) < 0) return FileOutcome::Failed;
        left -= pending;
        events.Bytes(pending);
        pending = 0;
    }
    if (archive_write_finish_entry(a) < ARCHIVE_WARN) return FileOutcome::Failed;
    if (readError == ERROR_SHARING_VIOLATION || readError == ERROR_HANDLE_EOF)
        return FileOutcome::Changed;
    if (readError) {
        events.Skipped(listed.Path(), readError);
        return FileOutcome::Skipped;
    }
    return FileOutcome::Written;
}

}  // namespace pxengine
