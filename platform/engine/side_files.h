// The files an archive job keeps beside its volumes, by their names: a
// job's tag, the names it gives its volumes, journal and marks (volumes.h
// lists them), the reading of such a name back, and the removal of what
// dead jobs of other archive names left in the folder. The commit that
// moves these files, and its recovery, are volumes.cpp's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "PXWinTypes.h"
#include "selection.h"
#include "win/fileowner.h"

namespace pxengine {

std::u16string Number(std::uint64_t n, unsigned base = 10, std::size_t least = 1);

// This job's tag: the process, when it started the job, and a count for
// jobs of one process that start at once.
std::u16string NewTag();

// "<digits>-<hex digits>-<digits>", as NewTag makes them.
bool IsTag(std::u16string_view text);

// Parses "<digits>" of at most 9 digits, without leading zeros.
bool ParseNumber(std::u16string_view text, unsigned& out);

// A name or extension that stays one plain component of the folder.
bool PlainComponent(std::u16string_view text);

// Removes a file, a read-only one too. The read-only attribute is ignored
// rather than cleared: it belongs to the file, not to this name, and other
// names of the file (a snapshot made of hard links) keep it.
BOOL ForceDelete(const std::u16string& path);

bool Exists(const std::u16string& path);

// Whether a file at one of our names is one that the engine's jobs could
// have written (win/fileowner.h says whose that is). In a folder others can
// write to, another user's file there was planted.
bool Ours(win::OwnKind& kind, const std::u16string& path);

// Removes a leftover of a dead job; another user's file at such a name is
// not ours to remove. True when removed.
bool RemoveLeftover(win::OwnKind& kind, const std::u16string& path);

// A file a job of the archive left beside its volumes, by its name. Lock
// files are none: any program may name its own "~<x>.lock".
struct SideFile {
    enum Kind { New, Old, JournalDraft, FailedMark } kind;
    unsigned number = 0;  // New and Old
    std::u16string tag;
    std::u16string archive;  // the archive's name, A-Z folded
    std::u16string name;     // as listed
};

// The side files that jobs of archive `name` leave in `folder` (not its lock).
std::vector<SideFile> ListSideFilesOf(const std::u16string& folder, const std::u16string& name);

// The names of one job's files, from the folder, the archive name as the
// job gave it, the later volumes' extension and the job's tag.
struct Names {
    std::u16string folder, name, extension, tag;

    std::u16string Final(unsigned n) const {
        return folder + u"\\" + name + u"." + Number(n) + (n == 1 ? u".exe" : u"." + extension);
    }
    std::u16string Side(unsigned n, std::u16string_view kind) const {
        return folder + u"\\~" + name + u"." + Number(n) + u"." + tag + u"." + std::u16string(kind);
    }
    // Lock and journal go by the name without regard to case, as the
    // folder's names are found.
    std::u16string Lock() const { return folder + u"\\~" + Fold(name) + u".lock"; }
    std::u16string Journal() const { return folder + u"\\~" + Fold(name) + u".journal"; }
    std::u16string JournalDraft() const { return folder + u"\\~" + name + u"." + tag + u".draft"; }
    // Beside the journal once its run has failed: the commit is to be undone.
    std::u16string FailedMark() const { return folder + u"\\~" + name + u"." + tag + u".failed"; }
};

// What dead jobs of other archive names left in `folder`: a name used once
// (one of its date and time, or an archive the user renamed) never runs
// again to remove its own. Each name's files are touched only while its
// lock is held here, so a live job's never are; a name with a journal is
// left whole to its own next job, which finishes or undoes that commit.
// A name's lock file goes only with leftovers of that name removed here: a
// lone "~<x>.lock" may be another program's, and one that any process holds
// by a lock of any kind is not taken (win/lockfile.h).
// Nothing here makes this job fail.
void RemoveLeftoversOfOtherNames(const std::u16string& folder, const std::u16string& own,
                                 win::OwnKind& kind);

}  // namespace pxengine
