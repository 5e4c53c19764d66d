#include "job.h"

#include <archive.h>
#include <archive_entry.h>
#include <string.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>

#include "PXBackupEngine.h"
#include "as_listed.h"
#include "deflate_trial.h"
#include "index_set.h"
#include "restored_name.h"
#include "volumes.h"
#include "win/system.h"
#include "win/text.h"
#include "win/win.h"
#include "zip_tail.h"

namespace pxengine {

namespace {

constexpr DWORD kReadChunk = 1 << 20;
constexpr int kBlockBytes = 1 << 20;
constexpr int kCompressionLevel = 6;
// How often progress is sent again while a job waits for another.
constexpr std::chrono::seconds kWaitBeat{1};
// FILETIME of 1970-01-01, in 100 ns units.
constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
// How many times a file found changed after its read is read again.
constexpr int kRereads = 2;

void (*readHook)(const char16_t* path, unsigned chunk) = nullptr;

bool Cancelled(const JobContext& context) {
    return context.cancel && std::atomic_ref<BOOL>(*context.cancel).load(std::memory_order_relaxed) != 0;
}

// A name or extension that stays one plain component of the storage folder.
bool PlainComponent(LPCWSTR text) {
    if (!text || !*text) return false;
    const std::u16string_view view(text);
    return view.find_first_of(u"\\/:") == std::u16string_view::npos && view.find(u"..") == std::u16string_view::npos;
}

class Events {
public:
    Events(const JobContext& context, std::uint64_t totalBytes)
        : callback_(context.callback), totalBytes_(totalBytes),
          totalFiles_(context.files ? context.files->size() : 0) {}

    void StartFile(std::uint64_t listedSize) {
        currentListed_ = listedSize;
        currentBytes_ = 0;
    }
    // Bytes of the current file read (or filled) and written.
    void Bytes(std::uint64_t count) {
        doneBytes_ += count;
        currentBytes_ += count;
        Percentage();
    }
    // A file of the list is done with, written or not: progress moves on by
    // its listed size, whatever it held when read.
    void FileDone(std::uint64_t listedSize) {
        ++filesProcessed_;
        passedBytes_ += listedSize;
        currentBytes_ = 0;
        Percentage();
    }
    void Finished() {
        passedBytes_ = totalBytes_;
        filesProcessed_ = totalFiles_;
        currentBytes_ = 0;
        Percentage();
    }
    void Counts(DWORD filesDone) {
        if (!callback_) return;
        DWORD files = filesDone;
        std::uint64_t done = doneBytes_;
        std::uint64_t total = totalBytes_;
        callback_->OnEngineEvent(PXENGINE_EVENT_COUNTS, PXENGINE_PHASE_RUNNING, &files, &done, &total);
    }
    void Skipped(const std::u16string& path, DWORD error) {
        if (!callback_) return;
        std::u16string copy = path;
        DWORD code = error;
        callback_->OnEngineEvent(PXENGINE_EVENT_SKIPPED, PXENGINE_PHASE_INFO, copy.data(), &code, nullptr);
    }
    void NotOurs(const std::u16string& path) {
        if (!callback_) return;
        std::u16string copy = path;
        callback_->OnEngineEvent(PXENGINE_EVENT_NOT_OURS, PXENGINE_PHASE_INFO, copy.data(), nullptr, nullptr);
    }
    // The last percentage again, marked as a repeat: the caller, which
    // passes on only changed percentages, passes this one on too.
    void Resend() {
        if (!callback_) return;
        DWORD copy = lastPercent_;
        DWORD resent = PXENGINE_PROGRESS_RESENT;
        callback_->OnEngineEvent(PXENGINE_EVENT_PROGRESS, PXENGINE_PHASE_RUNNING, &copy, &resent, nullptr);
    }
    void Percentage(bool force = false) {
        DWORD percent;
        if (totalBytes_ > 0)
            percent = static_cast<DWORD>(
                std::min<std::uint64_t>(100, (passedBytes_ + std::min(currentBytes_, currentListed_)) * 100 / totalBytes_));
        else
            percent = totalFiles_ ? static_cast<DWORD>(filesProcessed_ * 100 / totalFiles_) : 100;
        if (!force && percent == lastPercent_) return;
        lastPercent_ = percent;
        if (!callback_) return;
        DWORD copy = percent;
        callback_->OnEngineEvent(PXENGINE_EVENT_PROGRESS, PXENGINE_PHASE_RUNNING, &copy, nullptr, nullptr);
    }

private:
    CPXEngineCallback* callback_;
    std::uint64_t totalBytes_;
    std::size_t totalFiles_;
    std::uint64_t doneBytes_ = 0;     // written, as event 18 reports them
    std::uint64_t passedBytes_ = 0;   // listed sizes of the files done with
    std::uint64_t currentBytes_ = 0;  // of the file being written
    std::uint64_t currentListed_ = 0; // its listed size: progress never runs ahead of it
    std::size_t filesProcessed_ = 0;
    DWORD lastPercent_ = 0xFFFFFFFF;
};

// Where libarchive's bytes go. After a failure or once the job is given up,
// bytes are dropped and reported as written: libarchive then closes cleanly
// (a write error would leave it in a state whose buffers it never frees),
// and the volumes written so far are removed anyway.
// While libarchive closes, its central directory and end records are
// rebased on the bytes before the archive as they come (ZipTailRebaser),
// a piece at a time: no second copy of the directory is held. The bytes of
// an entry taken back (LeaveOut) never reach the volumes, or are cut out of
// them.
struct Sink {
    VolumeSet* volumes = nullptr;
    DWORD error = 0;
    bool discard = false;
    std::uint64_t before = 0;    // bytes in the volumes before libarchive's stream (the stub)
    std::uint64_t received = 0;  // bytes of libarchive's stream received
    std::vector<StreamCut> cuts;  // ranges of the stream taken back, in order
    ZipTailRebaser* rebaser = nullptr;   // while libarchive closes
    std::uint64_t directoryStart = 0;    // where its directory begins in the stream
    std::vector<unsigned char> rebased;  // rebased bytes not yet written
};

// Rebased bytes are written in pieces of about this size.
constexpr std::size_t kRebasedPiece = 1 << 16;

void Fail(Sink& sink, DWORD error) {
    sink.error = error;
    sink.discard = true;
}

// Where byte `offset` of the stream goes in the volumes, the cuts before
// it left out.
std::uint64_t VolumeOffset(const Sink& sink, std::uint64_t offset) {
    std::uint64_t cut = 0;
    for (const StreamCut& c : sink.cuts)
        if (c.end <= offset) cut += c.end - c.start;
    return sink.before + offset - cut;
}

// Writes the stream's bytes that begin at offset `sink.received`; those of
// cuts still ahead are dropped.
void WriteEntries(Sink& sink, const unsigned char* bytes, std::size_t length) {
    std::size_t done = 0;
    while (done < length && !sink.discard) {
        const std::uint64_t at = sink.received + done;
        std::size_t count = length - done;
        const StreamCut* ahead = nullptr;  // the first cut that ends after `at`
        for (auto c = sink.cuts.rbegin(); c != sink.cuts.rend() && c->end > at; ++c) ahead = &*c;
        if (ahead && at >= ahead->start) {
            done += static_cast<std::size_t>(std::min<std::uint64_t>(count, ahead->end - at));
            continue;
        }
        if (ahead)
            count = static_cast<std::size_t>(std::min<std::uint64_t>(count, ahead->start - at));
        if (DWORD error = sink.volumes->Write(bytes + done, count)) Fail(sink, error);
        done += count;
    }
}

void WriteRebased(Sink& sink) {
    if (!sink.discard)
        if (DWORD error = sink.volumes->Write(sink.rebased.data(), sink.rebased.size()))
            Fail(sink, error);
    sink.rebased.clear();
}

la_ssize_t WriteToVolumes(struct archive*, void* data, const void* buffer, size_t length) {
    auto* sink = static_cast<Sink*>(data);
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    // Bytes from the directory on are rebased rather than written as they are.
    std::size_t entries = length;
    if (sink->rebaser && sink->received + length > sink->directoryStart)
        entries = sink->received < sink->directoryStart
                      ? static_cast<std::size_t>(sink->directoryStart - sink->received)
                      : 0;
    if (!sink->discard) WriteEntries(*sink, bytes, entries);
    // A piece at a time, so that neither the rebaser nor `rebased` ever
    // holds much more than one.
    for (std::size_t at = entries; at < length && !sink->discard; at += kRebasedPiece) {
        const std::size_t piece = std::min(length - at, kRebasedPiece);
        if (!sink->rebaser->Feed(bytes + at, piece, sink->rebased))
            Fail(*sink, kWriteFault);
        else if (sink->rebased.size() >= kRebasedPiece)
            WriteRebased(*sink);
    }
    sink->received += length;
    return static_cast<la_ssize_t>(length);
}

// Takes the stream's bytes [start, end) back out of the archive: those in
// the volumes already are cut off (nothing after them is there yet), the
// rest are dropped as libarchive hands them over.
void LeaveOut(Sink& sink, std::uint64_t start, std::uint64_t end) {
    if (sink.discard || end <= start) return;
    const std::uint64_t from = VolumeOffset(sink, start);
    sink.cuts.push_back({start, end});
    if (start < sink.received) {
        if (DWORD error = sink.volumes->CutTo(from)) Fail(sink, error);
    }
}

// Closes the archive: its directory and end records are rebased on the
// bytes that precede its stream in the volumes and on the cuts as
// libarchive writes them.
DWORD CloseArchive(struct archive* a, Sink& sink, const std::vector<DirectoryEntry>& entries) {
    // Every entry is finished: the directory begins where the stream is now.
    sink.directoryStart = static_cast<std::uint64_t>(archive_filter_bytes(a, 0));
    ZipTailRebaser rebaser(sink.directoryStart, sink.before, entries, sink.cuts);
    sink.rebaser = &rebaser;
    const int closed = archive_write_close(a);
    sink.rebaser = nullptr;
    if (sink.error) return sink.error;
    if (closed != ARCHIVE_OK || !rebaser.Finish(sink.rebased)) return kWriteFault;
    WriteRebased(sink);
    return sink.error;
}

// Gives the job up: what libarchive still holds is dropped.
DWORD GiveUp(struct archive* a, Sink& sink, DWORD error) {
    sink.discard = true;
    archive_write_close(a);
    return error;
}

struct ArchiveDeleter {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};
struct HandleCloser {
    void operator()(void* handle) const { win::CloseHandle(handle); }
};

// The password as UTF-8, wiped when it goes.
class Secret {
public:
    explicit Secret(std::u16string_view text) : text_(win::Utf16ToUtf8(text)) {}
    ~Secret() { explicit_bzero(text_.data(), text_.size()); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    const char* c_str() const { return text_.c_str(); }

private:
    std::string text_;
};

// Changed: the file's entry is written, but the file changed (or shrank)
// while it was read, so the entry holds no version the file ever had.
enum class FileOutcome { Written, Skipped, Changed, Failed };

}  // namespace

std::u16string EntryName(std::u16string_view path) {
    std::vector<std::u16string_view> parts;
    std::u16string first;
    std::size_t start = 0;
    if (path.size() >= 2 && path[1] == u':') {
        char16_t letter = path[0];
        if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - 32);
        first.assign(1, letter);
        start = 2;
    }
    while (start < path.size()) {
        std::size_t end = path.find_first_of(u"\\/", start);
        if (end == std::u16string_view::npos) end = path.size();
        const std::u16string_view part = path.substr(start, end - start);
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::u16string name = first;
    for (const auto& part : parts) {
        if (!name.empty()) name += u'/';
        name += part;
    }
    return name;
}

void SetReadHookForTesting(void (*hook)(const char16_t* path, unsigned chunk)) { readHook = hook; }

bool ArchiveEntryName(std::u16string_view windowsPath, std::string& utf8) {
    std::u16string name = EntryName(windowsPath);
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
            ++i;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            name[i] = static_cast<char16_t>(0xF700 + (c - 0xDC00));
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return false;
        }
    }
    utf8 = win::Utf16ToUtf8(name);
    return true;
}

DWORD CheckJob(const PXS_ARCHIVE_INFO* job) {
    if (!job || job->cbSize != sizeof(PXS_ARCHIVE_INFO)) return ERROR_INVALID_PARAMETER;
    if (!job->pszStoragePath || !*job->pszStoragePath) return ERROR_INVALID_PARAMETER;
    if (!PlainComponent(job->pszArchiveName) || !PlainComponent(job->pszExtension)) return ERROR_INVALID_PARAMETER;
    if (job->i64VolumeSize < PXENGINE_MIN_VOLUME_SIZE) return ERROR_INVALID_PARAMETER;
    // A password is never dropped silently: it must come with the one key size written.
    if (job->pszPassword && *job->pszPassword && job->dwKeySize != 128) return ERROR_INVALID_PARAMETER;
    // One that a reader of the archive could not take is refused before anything is written.
    if (!CPXBackupEngine::PasswordFits(job->pszPassword)) return ERROR_INVALID_PARAMETER;
    const DWORD attributes = win::GetFileAttributesW(job->pszStoragePath);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_PATH_NOT_FOUND;
    return 0;
}

namespace {

// Whether a file's entry is deflated rather than stored. Its first chunk is
// in `buffer` (`first` bytes); samples beyond it are read where they lie and
// the file is put back after the first chunk (failing that is a read error).
bool DeflateEntry(void* file, const unsigned char* buffer, DWORD first, std::uint64_t size, DeflateTrial& trial,
                  DWORD& readError) {
    bool moved = false;
    const bool deflate = trial.WorthDeflating(size, [&](std::uint64_t offset, unsigned char* out, std::size_t count) {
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
        if (!win::SetFilePointerEx(file, back, nullptr, win::FILE_BEGIN)) readError = GetLastError();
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
void SetTimes(struct archive_entry* entry, const win::BY_HANDLE_FILE_INFORMATION& info, EntryTimes& times) {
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

// Writes one listed folder as a folder entry ("C/Users/alice/Empty/").
FileOutcome WriteFolder(struct archive* a, const ListedFile& listed, Events& events, EntryTimes& times,
                        DWORD& error) {
    win::BY_HANDLE_FILE_INFORMATION info{};
    DWORD openError = 0;
    HANDLE folder = OpenAsListed(listed, info, openError);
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
    if (header < ARCHIVE_WARN || archive_write_finish_entry(a) < ARCHIVE_WARN) return FileOutcome::Failed;
    return FileOutcome::Written;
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

// Writes one listed file as an entry. A file that cannot be opened as
// listed (as_listed.h) is skipped before anything is written, and so
// is a file of one chunk or less that changes at each read. A larger one
// that changes or shrinks while it is read has its entry finished with
// zeros and is Changed, for the caller to take back and report (`readError`
// says why); one that cannot be read to its end keeps its entry, filled
// with zeros from there, and is reported as skipped.
FileOutcome WriteOne(struct archive* a, const ListedFile& listed, const JobContext& context, Events& events,
                     EntryTimes& times, unsigned char* buffer, DeflateTrial& trial, DWORD& error,
                     DWORD& readError) {
    win::BY_HANDLE_FILE_INFORMATION info{};
    DWORD openError = 0;
    std::unique_ptr<void, HandleCloser> file(OpenAsListed(listed, info, openError));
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
    archive_entry_set_perm(entry.get(), (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644);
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
            if (!win::ReadFile(file.get(), buffer, want, &got, nullptr)) readError = GetLastError();
            else if (got == 0) readError = ERROR_HANDLE_EOF;  // the file shrank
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
    const bool deflate = readError || DeflateEntry(file.get(), buffer, pending, size, trial, readError);
    if ((deflate ? archive_write_zip_set_compression_deflate(a) : archive_write_zip_set_compression_store(a)) !=
        ARCHIVE_OK)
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
    if (readError == ERROR_SHARING_VIOLATION || readError == ERROR_HANDLE_EOF) return FileOutcome::Changed;
    if (readError) {
        events.Skipped(listed.Path(), readError);
        return FileOutcome::Skipped;
    }
    return FileOutcome::Written;
}

}  // namespace

DWORD RunJob(const PXS_ARCHIVE_INFO& job, const JobContext& context, DWORD& filesWritten) {
    filesWritten = 0;
    const std::vector<const ListedFile*> empty;
    const std::vector<const ListedFile*>& files = context.files ? *context.files : empty;
    std::uint64_t totalBytes = 0;
    for (const ListedFile* file : files) totalBytes += file->size;
    Events events(context, totalBytes);
    events.Percentage(true);

    VolumeSet volumes(job.pszStoragePath, job.pszArchiveName, job.pszExtension, job.i64VolumeSize);
    // One job at a time on this folder and name; what a dead one left is
    // settled before anything is written. The wait for another job is part
    // of the run: its progress goes on, each second, and a cancel ends it.
    auto nextBeat = std::chrono::steady_clock::now() + kWaitBeat;
    const auto waiting = [&] {
        if (Cancelled(context)) return false;
        if (std::chrono::steady_clock::now() >= nextBeat) {
            events.Resend();
            nextBeat += kWaitBeat;
        }
        return true;
    };
    if (DWORD error = volumes.Open(ArchiveLockWait(), waiting)) {
        if (!volumes.NotOurs().empty()) events.NotOurs(volumes.NotOurs());
        return error;
    }
    if (job.pszSelfExtractorPath && *job.pszSelfExtractorPath) {
        const DWORD attributes = win::GetFileAttributesW(job.pszSelfExtractorPath);
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            if (DWORD error = volumes.WriteFileContents(job.pszSelfExtractorPath)) return error;
        }
    }

    std::unique_ptr<struct archive, ArchiveDeleter> a(archive_write_new());
    if (!a) return ERROR_NOT_ENOUGH_MEMORY;
    const bool encrypted = job.pszPassword && *job.pszPassword;
    if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
        archive_write_set_options(a.get(), "zip:compression=deflate,zip:hdrcharset=UTF-8") != ARCHIVE_OK ||
        archive_write_set_option(a.get(), "zip", "compression-level",
                                 std::to_string(kCompressionLevel).c_str()) != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(a.get(), kBlockBytes) != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK)
        return ERROR_NOT_SUPPORTED;
    if (encrypted) {
        Secret secret(job.pszPassword);
        if (archive_write_set_options(a.get(), "zip:encryption=aes128") != ARCHIVE_OK ||
            archive_write_set_passphrase(a.get(), secret.c_str()) != ARCHIVE_OK)
            return ERROR_NOT_SUPPORTED;
    }
    Sink sink;
    sink.volumes = &volumes;
    sink.before = volumes.BytesWritten();  // every offset of the archive counts the stub's bytes
    if (archive_write_open2(a.get(), &sink, nullptr, WriteToVolumes, nullptr, nullptr) != ARCHIVE_OK)
        return sink.error ? sink.error : kWriteFault;

    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadChunk]);
    DeflateTrial trial;
    DWORD written = 0;
    DWORD folders = 0;
    DWORD skipped = 0;
    // Entry names in the archive so far, as readers restore them, kept as
    // positions in `files` whose names are made again only when a hash
    // matches. Two items can meet in one name (a byte that was not UTF-8 and
    // the private-use character that stands for it; two spellings of one
    // composed name): on restore the second would overwrite the first, so it
    // is left out and reported instead. A name is taken once its header is
    // written.
    IndexSet names;
    const std::hash<std::string> hashName;
    std::vector<DirectoryEntry> entries;  // each entry written, in the central directory's order
    entries.reserve(files.size());
    for (std::size_t at = 0; at < files.size(); ++at) {
        const ListedFile& file = *files[at];
        if (Cancelled(context)) return GiveUp(a.get(), sink, ERROR_CANCELLED);
        DWORD error = 0;
        events.StartFile(file.size);
        std::string name;
        const bool named = ArchiveEntryName(file.Path(), name);
        const std::string restored = named ? RestoredName(name) : std::string();
        const std::uint64_t nameHash = named ? hashName(restored) : 0;
        const auto taken = [&](std::size_t earlier) {
            std::string other;
            return ArchiveEntryName(files[earlier]->Path(), other) && RestoredName(other) == restored;
        };
        FileOutcome outcome = FileOutcome::Skipped;
        if (named && names.Any(nameHash, taken)) {
            events.Skipped(file.Path(), ERROR_ALREADY_EXISTS);
        } else {
            // A file that changed while its entry was written is taken back
            // out of the archive and read again into a new entry; one that
            // changes at each read is reported and left out.
            for (int attempt = 0;; ++attempt) {
                const la_int64_t before = archive_filter_bytes(a.get(), 0);
                DirectoryEntry entry;
                DWORD readError = 0;
                outcome = file.folder ? WriteFolder(a.get(), file, events, entry.times, error)
                                      : WriteOne(a.get(), file, context, events, entry.times, buffer.get(), trial,
                                                 error, readError);
                const la_int64_t after = archive_filter_bytes(a.get(), 0);
                if (after > before) {  // the entry is in libarchive's stream
                    entry.leftOut = outcome == FileOutcome::Changed;
                    if (entry.leftOut)
                        LeaveOut(sink, static_cast<std::uint64_t>(before), static_cast<std::uint64_t>(after));
                    else if (named)
                        names.Add(nameHash, at);
                    entries.push_back(entry);
                }
                if (outcome != FileOutcome::Changed || sink.error) break;
                if (attempt == kRereads) {
                    events.Skipped(file.Path(), readError);
                    outcome = FileOutcome::Skipped;
                    break;
                }
            }
        }
        if (sink.error) return GiveUp(a.get(), sink, sink.error);
        if (outcome == FileOutcome::Failed) return GiveUp(a.get(), sink, error ? error : kWriteFault);
        if (outcome == FileOutcome::Skipped) ++skipped;
        else if (file.folder) ++folders;
        else ++written;
        if (context.skipped) *context.skipped = skipped;
        events.FileDone(file.size);
        events.Counts(written);
    }
    // Empty folders alone are a backup too: they come back on restore.
    if (written == 0 && folders == 0) return GiveUp(a.get(), sink, ERROR_NO_MORE_FILES);
    if (DWORD error = CloseArchive(a.get(), sink, entries)) return error;
    events.Finished();
    // A cancel that came with the last progress message keeps the earlier archive.
    if (Cancelled(context)) return ERROR_CANCELLED;
    if (DWORD error = volumes.Commit()) return error;
    filesWritten = written;
    return 0;
}

}  // namespace pxengine
