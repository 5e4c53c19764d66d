// The volumes of one archive job: a byte stream cut into files of a fixed
// size, written under temporary names and put in place only when the whole
// job succeeded.
//
// One job at a time works on a folder and archive name: it holds the lock
// file "~<name>.lock" beside the volumes for its whole length. Its commit
// survives the death of the process at any instant: before any volume of
// an earlier archive is touched, a journal "~<name>.journal" names the new
// set, and the next job on that folder and name first finishes that commit
// (when some new volume is in place already) or undoes it (when none is, or
// when its job failed and said so), then removes what dead jobs left. Files
// of a job carry its tag (process id, start time, count), in names that no
// volume or "<name>.*" pattern takes:
//   ~<name>.<n>.<tag>.new   volume n of the new set, not yet in place
//   ~<name>.<n>.<tag>.old   volume n of the earlier set, moved aside
//   ~<name>.<tag>.draft     the journal being written
//   ~<name>.<tag>.failed    made before a failed commit is reported: the
//                           next job undoes it rather than finish it
// Each kind ends in a word of its own after a fixed number of parts, so that
// no file of archive "PC.2024-01-15" reads as one of archive "PC" or the other
// way round. (Drafts were once "~<name>.<tag>.journal", the journal's name of
// archive "<name>.<tag>": such files are left alone.)
// A job also removes what dead jobs of other archive names left in the
// folder, each name under that name's lock, for a name that is never used
// again would leave them for ever; a lock file goes only with such leftovers
// (a lone "~<x>.lock" may be another program's).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PXWinTypes.h"
#include "win/lockfile.h"

namespace pxengine {

// Windows error of a write that failed (a disk full, a volume that cannot be put in place).
constexpr DWORD kWriteFault = 29;

// How long a job waits for another job of the same folder and archive name.
constexpr DWORD kArchiveLockWaitMs = 30000;

class VolumeSet {
public:
    // Volume i is named "<folder>\<name>.<i><extension>": ".exe" for volume
    // 1, "." + `laterExtension` after it. Trailing backslashes of `folder`
    // are dropped.
    VolumeSet(std::u16string_view folder, std::u16string_view name, std::u16string_view laterExtension,
              std::uint64_t volumeSize);
    // Removes what Commit has not put in place, and lets the lock go.
    ~VolumeSet();
    VolumeSet(const VolumeSet&) = delete;
    VolumeSet& operator=(const VolumeSet&) = delete;

    // Takes the archive's lock, waiting up to `waitMs` while another job
    // holds it, then finishes or undoes the commit of a job that died and
    // removes the files of dead jobs (those it cannot remove stay). 0, or
    // ERROR_LOCK_VIOLATION (33) when another job still holds the lock
    // (nothing written), ERROR_INVALID_DATA (13) for a journal that cannot
    // be read (nothing changed), ERROR_ACCESS_DENIED (5) for a journal, or
    // a file of its commit, that another user owns, or a lock file that
    // this job may not open (nothing changed; NotOurs names it), or the
    // Windows error of a file of that commit that could not be created,
    // moved or removed.
    // Files that dead jobs left are ours to act on only when they are of
    // the owner that this job's own new files in the folder show, or of the
    // system (win/fileowner.h); another user's stay. Where the file system
    // shows one owner for every file, the journal's content decides alone.
    // Must succeed before anything is written. `waiting` is called while
    // another job holds the lock, as LockFile::Acquire says (false ends the
    // wait with ERROR_CANCELLED).
    DWORD Open(DWORD waitMs, const std::function<bool()>& waiting = {});
    // Appends bytes, starting a new volume whenever one is full. 0, or the
    // Windows error of creating or writing a volume.
    DWORD Write(const void* data, std::size_t size);
    // Appends the bytes of a file (the self-extractor), streamed. 0, or the
    // Windows error of reading it or of writing.
    DWORD WriteFileContents(LPCWSTR path);
    // Takes back what was appended after its first `total` bytes: the
    // volumes begun after the one that holds byte `total` - 1 are removed,
    // that one is cut there, and the next Write goes on from there. 0, or
    // the Windows error.
    DWORD CutTo(std::uint64_t total);
    // Closes the last volume, flushes every volume to disk and puts them in
    // place, replacing the volumes of an earlier archive of the same name and
    // removing those of it that lie beyond the new last volume. On failure
    // nothing of the earlier archive is lost and the new volumes are removed.
    // 0 or the Windows error.
    DWORD Commit();
    // Closes and removes every volume written (the earlier archive stays).
    void Abort();

    // The file whose owner made Open fail with ERROR_ACCESS_DENIED; empty
    // otherwise.
    const std::u16string& NotOurs() const { return notOurs_; }

    unsigned VolumesWritten() const { return static_cast<unsigned>(temps_.size()); }
    // Bytes appended so far, over every volume.
    std::uint64_t BytesWritten() const { return bytesWritten_; }
    std::u16string FinalName(unsigned number) const;

private:
    DWORD StartVolume();
    DWORD CloseVolume();
    // A volume of an earlier archive of this name: its number and its name
    // as the folder lists it.
    struct EarlierVolume {
        unsigned number;
        std::u16string name;
    };
    // The volumes of an earlier archive of this name, in the folder, by
    // number. ERROR_ALREADY_EXISTS (183) when a name that a commit of
    // `count` volumes puts in place, or may have to put back, is also
    // taken by something else that Windows would find under it: a second
    // name differing only in case, a folder or a link.
    DWORD ExistingVolumes(unsigned count, std::vector<EarlierVolume>& out) const;
    // Writes the journal of a commit of `count` volumes under its draft name.
    DWORD WriteJournalDraft(unsigned count);
    // Undoes this job's commit after `placed` new volumes went in place and
    // the first `aside` of the earlier volumes went aside. False when a file
    // could not be moved back: the journal then stays for the next job.
    bool RollBack(unsigned placed, const std::vector<EarlierVolume>& earlier, std::size_t aside);
    DWORD Recover();
    // Records `path` as another user's file that Recover will not act on:
    // ERROR_ACCESS_DENIED.
    DWORD Refuse(const std::u16string& path);

    std::u16string folder_;
    std::u16string name_;
    std::u16string laterExtension_;
    std::uint64_t volumeSize_;
    std::u16string tag_;
    std::vector<std::u16string> temps_;  // temporary name of each volume started
    HANDLE current_ = INVALID_HANDLE_VALUE;
    std::uint64_t currentBytes_ = 0;
    std::uint64_t bytesWritten_ = 0;
    bool committed_ = false;
    bool keepForNextJob_ = false;  // a commit half undone: the journal and its files stay
    win::LockFile lock_;
    std::u16string notOurs_;
};

// How long a job waits for the lock: kArchiveLockWaitMs, or what a test set.
DWORD ArchiveLockWait();
// Tests: the wait for the lock (0 restores kArchiveLockWaitMs).
void SetArchiveLockWaitForTesting(DWORD ms);

// Tests: `hook` is called with the number of each step of a commit (from 1),
// right before the step renames or removes a file. Null removes it.
void SetCommitStepHookForTesting(void (*hook)(unsigned step));

}  // namespace pxengine
