#include "job.h"

#include <archive.h>
#include <archive_entry.h>
#include <string.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>

#include "PXBackupEngine.h"
#include "deflate_trial.h"
#include "file_entry.h"
#include "job_events.h"
#include "names_meet.h"
#include "volumes.h"
#include "win/errors.h"
#include "win/system.h"
#include "win/text.h"
#include "win/win.h"
#include "zip_tail.h"

namespace pxengine {

namespace {

constexpr int kBlockBytes = 1 << 20;
constexpr int kCompressionLevel = 6;
// How often progress is sent again while a job waits for another.
constexpr std::chrono::seconds kWaitBeat{1};

// A name or extension that stays one plain component of the storage folder.
bool PlainComponent(LPCWSTR text) {
    if (!text || !*text) return false;
    const std::u16string_view view(text);
    return view.find_first_of(u"\\/:") == std::u16string_view::npos &&
           view.find(u"..") == std::u16string_view::npos;
}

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
    std::uint64_t before = 0;     // bytes in the volumes before libarchive's stream (the stub)
    std::uint64_t received = 0;   // bytes of libarchive's stream received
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

// Called from inside libarchive: no exception may cross it. A failure to
// get memory here fails the job like a write that failed.
la_ssize_t WriteToVolumes(struct archive*, void* data, const void* buffer, size_t length) noexcept {
    auto* sink = static_cast<Sink*>(data);
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    try {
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
    } catch (const std::bad_alloc&) {
        Fail(*sink, ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
        Fail(*sink, kWriteFault);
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

// Frees the archive, which closes it when nothing did (a failure, an
// exception): whatever libarchive still holds, its directory included, is
// then dropped, never written into volumes that are about to be removed.
// The sink must outlive the archive.
struct ArchiveDeleter {
    Sink* sink = nullptr;
    void operator()(struct archive* a) const {
        sink->discard = true;
        archive_write_free(a);
    }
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

bool ArchiveEntryName(std::u16string_view windowsPath, std::string& utf8) {
    std::u16string name = EntryName(windowsPath);
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF) {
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
    if (!PlainComponent(job->pszArchiveName) || !PlainComponent(job->pszExtension))
        return ERROR_INVALID_PARAMETER;
    if (job->i64VolumeSize < PXENGINE_MIN_VOLUME_SIZE) return ERROR_INVALID_PARAMETER;
    // A password is never dropped silently: it must come with the one key size written.
    if (job->pszPassword && *job->pszPassword && job->dwKeySize != 128)
        return ERROR_INVALID_PARAMETER;
    // One that a reader of the archive could not take is refused before anything is written.
    if (!CPXBackupEngine::PasswordFits(job->pszPassword)) return ERROR_INVALID_PARAMETER;
    const DWORD attributes = win::GetFileAttributesW(job->pszStoragePath);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // A folder that cannot be looked at is not called missing: the
        // reason (no descriptor left, access refused) is the job's result.
        const DWORD error = GetLastError();
        return win::NamesNothing(error) ? ERROR_PATH_NOT_FOUND : error;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_PATH_NOT_FOUND;
    return 0;
}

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
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            // One that is there but cannot be looked at (access refused, no
            // descriptor left) fails the job: written without it, the
            // backup would not restore itself.
            const DWORD error = GetLastError();
            if (!win::NamesNothing(error)) return error;
        } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            if (DWORD error = volumes.WriteFileContents(job.pszSelfExtractorPath)) return error;
        }
    }

    // Made before the archive, so that it outlives it: freeing the archive
    // may still call into it.
    Sink sink;
    sink.volumes = &volumes;
    sink.before = volumes.BytesWritten();  // every offset of the archive counts the stub's bytes
    std::unique_ptr<struct archive, ArchiveDeleter> a(archive_write_new(), ArchiveDeleter{&sink});
    if (!a) return ERROR_NOT_ENOUGH_MEMORY;
    const bool encrypted = job.pszPassword && *job.pszPassword;
    if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
        archive_write_set_options(a.get(), "zip:compression=deflate,zip:hdrcharset=UTF-8") !=
            ARCHIVE_OK ||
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
    if (archive_write_open2(a.get(), &sink, nullptr, WriteToVolumes, nullptr, nullptr) !=
        ARCHIVE_OK)
        return sink.error ? sink.error : kWriteFault;

    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadChunk]);
    DeflateTrial trial;
    AsListed items;
    DWORD written = 0;
    DWORD folders = 0;
    DWORD skipped = 0;
    // Items whose names meet another's that stays, or that a reader would
    // not restore (names_meet.h).
    const std::vector<NameLeftOut> namesLeftOut = NamesLeftOut(files);
    std::vector<DirectoryEntry> entries;  // each entry written, in the central directory's order
    entries.reserve(files.size());
    for (std::size_t at = 0; at < files.size(); ++at) {
        const ListedFile& file = *files[at];
        if (Cancelled(context)) return GiveUp(a.get(), sink, ERROR_CANCELLED);
        DWORD error = 0;
        events.StartFile(file.size);
        FileOutcome outcome = FileOutcome::Skipped;
        if (namesLeftOut[at] != NameLeftOut::No) {
            events.Skipped(file.Path(), namesLeftOut[at] == NameLeftOut::Meets
                                            ? ERROR_ALREADY_EXISTS
                                            : ERROR_INVALID_NAME);
        } else {
            // A file that changed while its entry was written is taken back
            // out of the archive and read again into a new entry; one that
            // changes at each read is reported and left out.
            for (int attempt = 0;; ++attempt) {
                const la_int64_t before = archive_filter_bytes(a.get(), 0);
                DirectoryEntry entry;
                DWORD readError = 0;
                outcome = file.folder
                              ? WriteFolder(a.get(), file, items, events, entry.times, error)
                              : WriteOne(a.get(), file, items, context, events, entry.times,
                                         buffer.get(), trial, error, readError);
                const la_int64_t after = archive_filter_bytes(a.get(), 0);
                if (after > before) {  // the entry is in libarchive's stream
                    entry.leftOut = outcome == FileOutcome::Changed;
                    if (entry.leftOut)
                        LeaveOut(sink, static_cast<std::uint64_t>(before),
                                 static_cast<std::uint64_t>(after));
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
        if (outcome == FileOutcome::Failed)
            return GiveUp(a.get(), sink, error ? error : kWriteFault);
        if (outcome == FileOutcome::Skipped)
            ++skipped;
        else if (file.folder)
            ++folders;
        else
            ++written;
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
