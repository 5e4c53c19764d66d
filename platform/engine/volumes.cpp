#include "volumes.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "selection.h"
#include "side_files.h"
#include "win/errors.h"
#include "win/fileowner.h"
#include "win/volume.h"
#include "win/win.h"

namespace pxengine {

namespace {

constexpr DWORD kCopyChunk = 1 << 20;
// A journal is a few short lines; anything longer is not one of ours.
constexpr DWORD kJournalMost = 4096;
constexpr char16_t kJournalHeader[] = u"halvard volume commit 1";

void (*commitStepHook)(unsigned) = nullptr;
std::atomic<DWORD> lockWaitForTesting{0};

// Whether two paths name one file (a move by link and removal cut short
// leaves a volume under both its names).
bool SameFile(const std::u16string& a, const std::u16string& b) {
    win::BY_HANDLE_FILE_INFORMATION infoA{}, infoB{};
    HANDLE fileA = win::CreateFileW(
        a.c_str(), 0, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
        nullptr, win::OPEN_EXISTING, 0, nullptr);
    if (fileA == INVALID_HANDLE_VALUE) return false;
    HANDLE fileB = win::CreateFileW(
        b.c_str(), 0, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
        nullptr, win::OPEN_EXISTING, 0, nullptr);
    const bool same =
        fileB != INVALID_HANDLE_VALUE && win::GetFileInformationByHandle(fileA, &infoA) &&
        win::GetFileInformationByHandle(fileB, &infoB) &&
        infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
        infoA.nFileIndexHigh == infoB.nFileIndexHigh && infoA.nFileIndexLow == infoB.nFileIndexLow;
    if (fileB != INVALID_HANDLE_VALUE) win::CloseHandle(fileB);
    win::CloseHandle(fileA);
    return same;
}

// Counts the steps of one commit for the tests' hook.
class Steps {
public:
    void operator()() {
        ++count_;
        if (commitStepHook) commitStepHook(count_);
    }

private:
    unsigned count_ = 0;
};

// Reads a journal, bounded: false when it is not one this engine wrote.
bool ReadJournal(const std::u16string& path, const std::u16string& folder, const std::u16string& jobName,
                 Names& out, unsigned& count) {
    HANDLE file = win::CreateFileW(path.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING,
                                   0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::u16string text(kJournalMost / 2 + 1, u'\0');
    DWORD got = 0;
    const bool read = win::ReadFile(file, text.data(), kJournalMost + 2, &got, nullptr);
    win::CloseHandle(file);
    if (!read || got > kJournalMost || got % 2 != 0) return false;
    text.resize(got / 2);
    if (text.empty() || text[0] != u'\xFEFF') return false;
    std::vector<std::u16string_view> lines;
    std::u16string_view rest = std::u16string_view(text).substr(1);
    for (std::size_t end; (end = rest.find(u"\r\n")) != std::u16string_view::npos; rest.remove_prefix(end + 2))
        lines.push_back(rest.substr(0, end));
    if (!rest.empty() || lines.size() != 5 || lines[0] != kJournalHeader) return false;
    auto value = [&](std::size_t line, std::u16string_view key, std::u16string& field) {
        const std::u16string_view text = lines[line];
        if (text.size() <= key.size() + 1 || text.substr(0, key.size()) != key || text[key.size()] != u' ')
            return false;
        field = text.substr(key.size() + 1);
        return true;
    };
    std::u16string number;
    out.folder = folder;
    if (!value(1, u"name", out.name) || !value(2, u"extension", out.extension) || !value(3, u"tag", out.tag) ||
        !value(4, u"volumes", number))
        return false;
    return PlainComponent(out.name) && Fold(out.name) == Fold(jobName) && PlainComponent(out.extension) &&
           IsTag(out.tag) && ParseNumber(number, count);
}

DWORD& ErrorOr(DWORD& error) {
    if (error == 0) error = kWriteFault;
    return error;
}

// Creates the file `path`, which must not exist, holding `text`, and
// flushes it to disk. 0, or the error (nothing is left then).
DWORD CreateFlushed(const std::u16string& path, const std::u16string& text) {
    HANDLE file =
        win::CreateFileW(path.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(char16_t));
    DWORD written = 0;
    DWORD error = 0;
    try {
        if (!win::WriteFile(file, text.data(), bytes, &written, nullptr) || written != bytes ||
            !win::FlushFileBuffers(file)) {
            error = GetLastError();
            ErrorOr(error);
        }
    } catch (...) {
        error = win::SetLastErrorFromException();
    }
    win::CloseHandle(file);
    if (error) win::DeleteFileW(path.c_str());
    return error;
}

}  // namespace

void SetCommitStepHookForTesting(void (*hook)(unsigned step)) { commitStepHook = hook; }

DWORD ArchiveLockWait() {
    const DWORD set = lockWaitForTesting.load();
    return set ? set : kArchiveLockWaitMs;
}

void SetArchiveLockWaitForTesting(DWORD ms) { lockWaitForTesting = ms; }

VolumeSet::VolumeSet(std::u16string_view folder, std::u16string_view name, std::u16string_view laterExtension,
                     std::uint64_t volumeSize)
    : folder_(folder), name_(name), laterExtension_(laterExtension), volumeSize_(volumeSize), tag_(NewTag()) {
    while (!folder_.empty() && folder_.back() == u'\\') folder_.pop_back();
}

VolumeSet::~VolumeSet() {
    if (!committed_ && !keepForNextJob_) Abort();
    CloseVolume();
}

std::u16string VolumeSet::FinalName(unsigned number) const {
    return Names{folder_, name_, laterExtension_, tag_}.Final(number);
}

DWORD VolumeSet::Open(DWORD waitMs, const std::function<bool()>& waiting) {
    const std::u16string lock = Names{folder_, name_, laterExtension_, tag_}.Lock();
    if (DWORD error = lock_.Acquire(lock, waitMs, waiting)) {
        // A lock file this job may not even read (another user's, mode 0600).
        if (error == ERROR_ACCESS_DENIED && Exists(lock)) return Refuse(lock);
        return error;
    }
    return Recover();
}

DWORD VolumeSet::Recover() {
    const Names own{folder_, name_, laterExtension_, tag_};
    const std::u16string journal = own.Journal();
    // Judged against a file this job makes in the folder: its draft's name
    // is free until the commit.
    win::OwnKind kind(own.JournalDraft());
    if (Exists(journal)) {
        // Another user's journal was planted (the folder is shared): acting
        // on it would move the archive's volumes aside, or delete them, for a
        // commit that never ran.
        if (!Ours(kind, journal)) return Refuse(journal);
        Names dead;
        unsigned count = 0;
        if (!ReadJournal(journal, folder_, name_, dead, count)) return ERROR_INVALID_DATA;
        // New volume n is in place once it left its temporary name, or has
        // both names (a move by link and removal cut short).
        auto placed = [&](unsigned n) {
            const std::u16string side = dead.Side(n, u"new");
            return !Exists(side) || SameFile(side, dead.Final(n));
        };
        bool anyPlaced = false;
        for (unsigned n = 1; n <= count && !anyPlaced; ++n) anyPlaced = placed(n);
        const bool failed = Exists(dead.FailedMark());
        const bool undo = !anyPlaced || failed;
        // Every file the journal's commit left must be its job's before
        // anything moves: another user's file at the name of a new or an
        // earlier volume would become part of the archive, and one at the
        // failure mark's would undo a commit that went through.
        std::vector<std::u16string> left;
        if (failed) left.push_back(dead.FailedMark());
        for (unsigned n = 1; n <= count; ++n) {
            const std::u16string side = dead.Side(n, u"new");
            if (Exists(side)) left.push_back(side);
            if (undo && Exists(dead.Final(n)) && placed(n)) left.push_back(dead.Final(n));
        }
        for (const SideFile& file : ListSideFilesOf(folder_, dead.name)) {
            if (undo && file.kind == SideFile::Old && file.tag == dead.tag) left.push_back(folder_ + u"\\" + file.name);
        }
        for (const std::u16string& path : left) {
            if (!Ours(kind, path)) return Refuse(path);
        }
        if (undo) {
            // Undone: none of the new volumes was in place, or the run
            // reported its failure and so must never become the archive.
            // Those in place go back to their temporary names (removed
            // below with the rest), then the earlier ones come back.
            for (unsigned n = count; n >= 1; --n) {
                const std::u16string final = dead.Final(n);
                if (Exists(final) && placed(n) &&
                    !win::MoveFileW(final.c_str(), dead.Side(n, u"new").c_str())) {
                    DWORD error = GetLastError();
                    return ErrorOr(error);
                }
            }
            for (const SideFile& file : ListSideFilesOf(folder_, dead.name)) {
                if (file.kind != SideFile::Old || file.tag != dead.tag) continue;
                const std::u16string aside = folder_ + u"\\" + file.name;
                const std::u16string final = dead.Final(file.number);
                // A move aside cut between its link and its removal left the
                // volume under its listed name too, which may differ in case
                // from the job's: only the side name goes.
                const bool back = Exists(final) && SameFile(aside, final)
                                      ? ForceDelete(aside)
                                      : win::MoveFileW(aside.c_str(), final.c_str());
                if (!back) {
                    DWORD error = GetLastError();
                    return ErrorOr(error);
                }
            }
        } else {
            // Every earlier volume went aside before the first new one went
            // in place: the rest of the new ones follow.
            for (unsigned n = 1; n <= count; ++n) {
                const std::u16string side = dead.Side(n, u"new");
                if (Exists(side) && !win::MoveFileW(side.c_str(), dead.Final(n).c_str())) {
                    DWORD error = GetLastError();
                    return ErrorOr(error);
                }
            }
        }
        if (!ForceDelete(journal)) {
            DWORD error = GetLastError();
            return ErrorOr(error);
        }
    }
    // What is left of dead jobs: volumes never put in place, earlier ones
    // replaced, journals never finished. Only the lock's holder runs, so
    // none of them is in use. None is part of an archive: one that cannot
    // be removed (another user's, in a shared folder) stays, and the job
    // goes on rather than every job of the name failing until it goes.
    for (const SideFile& file : ListSideFilesOf(folder_, name_)) {
        if (file.tag != tag_) RemoveLeftover(kind, folder_ + u"\\" + file.name);
    }
    RemoveLeftoversOfOtherNames(folder_, name_, kind);
    return 0;
}

DWORD VolumeSet::Refuse(const std::u16string& path) {
    notOurs_ = path;
    return ERROR_ACCESS_DENIED;
}

DWORD VolumeSet::StartVolume() {
    const unsigned number = static_cast<unsigned>(temps_.size()) + 1;
    std::u16string temp = Names{folder_, name_, laterExtension_, tag_}.Side(number, u"new");
    // Room first: once the volume is made, nothing may fail before it is recorded.
    temps_.reserve(temps_.size() + 1);
    HANDLE file = win::CreateFileW(temp.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    temps_.push_back(std::move(temp));
    current_ = file;
    currentBytes_ = 0;
    return 0;
}

DWORD VolumeSet::CloseVolume() {
    if (current_ == INVALID_HANDLE_VALUE) return 0;
    HANDLE file = current_;
    current_ = INVALID_HANDLE_VALUE;
    // On disk before any earlier volume goes.
    DWORD error = win::FlushFileBuffers(file) ? 0 : GetLastError();
    if (!win::CloseHandle(file) && error == 0) error = GetLastError();
    return error;
}

DWORD VolumeSet::Write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        if (current_ == INVALID_HANDLE_VALUE || currentBytes_ >= volumeSize_) {
            if (DWORD error = CloseVolume()) return error;
            if (DWORD error = StartVolume()) return error;
        }
        const std::uint64_t room = volumeSize_ - currentBytes_;
        const DWORD chunk = static_cast<DWORD>(std::min<std::uint64_t>({room, size, 1u << 30}));
        DWORD written = 0;
        if (!win::WriteFile(current_, bytes, chunk, &written, nullptr)) return GetLastError();
        if (written != chunk) return kWriteFault;
        bytes += chunk;
        size -= chunk;
        currentBytes_ += chunk;
        bytesWritten_ += chunk;
    }
    return 0;
}

DWORD VolumeSet::CutTo(std::uint64_t total) {
    if (total >= bytesWritten_) return 0;
    if (current_ != INVALID_HANDLE_VALUE) {
        win::CloseHandle(current_);
        current_ = INVALID_HANDLE_VALUE;
    }
    const std::size_t keep = total == 0 ? 0 : static_cast<std::size_t>((total - 1) / volumeSize_ + 1);
    while (temps_.size() > keep) {
        if (!win::DeleteFileW(temps_.back().c_str())) return GetLastError();
        temps_.pop_back();
    }
    bytesWritten_ = total;
    currentBytes_ = 0;
    if (keep == 0) return 0;
    HANDLE file = win::CreateFileW(temps_.back().c_str(), win::GENERIC_WRITE, 0, nullptr, win::OPEN_EXISTING,
                                   win::FILE_FLAG_POSIX_SEMANTICS | win::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    const std::uint64_t inLast = total - (keep - 1) * volumeSize_;
    win::LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(inLast);
    if (!win::SetFilePointerEx(file, at, nullptr, win::FILE_BEGIN) || !win::SetEndOfFile(file)) {
        const DWORD error = GetLastError();
        win::CloseHandle(file);
        return error;
    }
    current_ = file;
    currentBytes_ = inLast;
    return 0;
}

DWORD VolumeSet::WriteFileContents(LPCWSTR path) {
    HANDLE file = win::CreateFileW(path, win::GENERIC_READ, win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING, 0,
                                   nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kCopyChunk]);
    DWORD result = 0;
    for (;;) {
        DWORD got = 0;
        if (!win::ReadFile(file, buffer.get(), kCopyChunk, &got, nullptr)) {
            result = GetLastError();
            break;
        }
        if (got == 0) break;
        if ((result = Write(buffer.get(), got)) != 0) break;
    }
    win::CloseHandle(file);
    return result;
}

DWORD VolumeSet::ExistingVolumes(unsigned count, std::vector<EarlierVolume>& out) const {
    out.clear();
    std::vector<unsigned> others;  // numbers whose name something other than a volume takes
    const std::u16string pattern = folder_ + u"\\" + name_ + u".*";
    WIN32_FIND_DATAW data;
    HANDLE find = win::FindFirstFileW(pattern.c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        const std::u16string prefix = Fold(name_ + u".");
        const std::u16string later = Fold(u"." + laterExtension_);
        do {
            const std::u16string name = Fold(data.cFileName);
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            const std::u16string_view rest = std::u16string_view(name).substr(prefix.size());
            const std::size_t dot = rest.find(u'.');
            unsigned number = 0;
            if (dot == std::u16string_view::npos || !ParseNumber(rest.substr(0, dot), number)) continue;
            const std::u16string_view extension = rest.substr(dot);
            if (!((number == 1 && extension == u".exe") || (number > 1 && extension == later))) continue;
            if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
                others.push_back(number);
            else
                out.push_back({number, data.cFileName});
        } while (win::FindNextFileW(find, &data));
        win::FindClose(find);
    }
    std::sort(out.begin(), out.end(), [](const EarlierVolume& a, const EarlierVolume& b) {
        return a.number < b.number || (a.number == b.number && a.name < b.name);
    });
    // One name per number, or a failure before anything moves: the commit
    // could neither put its volume there nor put the earlier one back.
    for (std::size_t i = 1; i < out.size(); ++i)
        if (out[i].number == out[i - 1].number) return ERROR_ALREADY_EXISTS;
    for (unsigned number : others) {
        const bool earlier =
            std::any_of(out.begin(), out.end(), [&](const EarlierVolume& v) { return v.number == number; });
        if (earlier || number <= count) return ERROR_ALREADY_EXISTS;
    }
    return 0;
}

DWORD VolumeSet::WriteJournalDraft(unsigned count) {
    const std::u16string text = std::u16string(1, u'\xFEFF') + kJournalHeader + u"\r\nname " + name_ +
                                u"\r\nextension " + laterExtension_ + u"\r\ntag " + tag_ + u"\r\nvolumes " +
                                Number(count) + u"\r\n";
    return CreateFlushed(Names{folder_, name_, laterExtension_, tag_}.JournalDraft(), text);
}

bool VolumeSet::RollBack(unsigned placed, const std::vector<EarlierVolume>& earlier,
                         std::size_t aside) {
    const Names own{folder_, name_, laterExtension_, tag_};
    // Only this job's own files move: the new volumes it put in place go
    // back to their temporary names, then the earlier ones come back.
    for (unsigned n = placed; n >= 1; --n) {
        if (!win::MoveFileW(own.Final(n).c_str(), temps_[n - 1].c_str())) return false;
    }
    for (std::size_t i = 0; i < aside; ++i) {
        const EarlierVolume& volume = earlier[i];
        const std::u16string listed = folder_ + u"\\" + volume.name;
        if (!win::MoveFileW(own.Side(volume.number, u"old").c_str(), listed.c_str())) return false;
    }
    return ForceDelete(own.Journal()) != FALSE;
}

DWORD VolumeSet::Commit() {
    if (!lock_.Held()) return ERROR_INVALID_FUNCTION;
    if (DWORD error = CloseVolume()) return error;
    const unsigned count = VolumesWritten();
    const Names own{folder_, name_, laterExtension_, tag_};
    Steps step;
    std::vector<EarlierVolume> earlier;
    if (DWORD error = ExistingVolumes(count, earlier)) return error;

    // Every way out of the moves below, by a failed move or by an exception
    // (no memory left), undoes what moved: the earlier archive stays whole.
    std::size_t aside = 0;  // earlier volumes moved aside, from the first
    unsigned placed = 0;    // new volumes put in place
    auto fail = [&](DWORD error) {
        ErrorOr(error);
        try {
            // Recorded before the failure is reported: should the commit
            // stay half done, the next job undoes it instead of finishing it.
            const bool marked = CreateFlushed(own.FailedMark(), u"") == 0;
            if (!RollBack(placed, earlier, aside)) {
                keepForNextJob_ = true;
            } else if (marked) {
                ForceDelete(own.FailedMark());
            }
        } catch (...) {
            keepForNextJob_ = true;  // the journal stays for the next job
        }
        return error;
    };
    const auto lastError = [] {
        DWORD error = GetLastError();
        return ErrorOr(error);
    };

    // The journal, whole and on disk, before any earlier volume moves.
    bool journaled = false;
    try {
        if (DWORD error = WriteJournalDraft(count)) return error;
        step();
        if (!win::MoveFileW(own.JournalDraft().c_str(), own.Journal().c_str())) {
            const DWORD error = lastError();
            win::DeleteFileW(own.JournalDraft().c_str());
            return error;
        }
        journaled = true;

        // First the earlier archive's volumes go aside, so that a failure
        // below (or the next job, after a crash) can bring every one of them
        // back. Each by the name the folder listed, never another that
        // differs in case.
        for (const EarlierVolume& volume : earlier) {
            step();
            const std::u16string listed = folder_ + u"\\" + volume.name;
            if (!win::MoveFileW(listed.c_str(), own.Side(volume.number, u"old").c_str()))
                return fail(lastError());
            ++aside;
        }
        for (unsigned number = 1; number <= count; ++number) {
            step();
            if (!win::MoveFileW(temps_[number - 1].c_str(), own.Final(number).c_str()))
                return fail(lastError());
            placed = number;
        }
    } catch (...) {
        const DWORD error = win::SetLastErrorFromException();
        if (journaled) return fail(error);
        // Nothing moved yet: only the draft, if it was made, goes.
        try {
            win::DeleteFileW(own.JournalDraft().c_str());
        } catch (...) {
        }
        return error;
    }
    committed_ = true;
    temps_.clear();
    // The new archive is in place: what is left of the earlier one goes,
    // and what cannot go now the next job removes.
    try {
        for (std::size_t i = 0; i < aside; ++i) {
            step();
            ForceDelete(own.Side(earlier[i].number, u"old"));
        }
        step();
        ForceDelete(own.Journal());
    } catch (...) {
    }
    return 0;
}

void VolumeSet::Abort() {
    CloseVolume();
    // Each on its own: one that finds no memory to work with stays for the
    // next job, and the others still go.
    for (const auto& temp : temps_) {
        try {
            win::DeleteFileW(temp.c_str());
        } catch (...) {
        }
    }
    temps_.clear();
}

}  // namespace pxengine
