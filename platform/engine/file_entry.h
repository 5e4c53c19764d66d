// One listed item written as an entry of the archive: the file as listed
// (as_listed.h) read and stored, deflated or not, and read again while it
// changes under the read. The job's loop (job.cpp) takes back an entry
// whose file changed and has it written again.
#pragma once

#include <archive.h>

#include <atomic>

#include "as_listed.h"
#include "deflate_trial.h"
#include "job.h"
#include "job_events.h"
#include "selection.h"
#include "zip_tail.h"

namespace pxengine {

// Files are read in chunks of this size; one of at most a chunk is read
// whole before its entry is begun.
constexpr DWORD kReadChunk = 1 << 20;
// How many times a file found changed after its read is read again.
constexpr int kRereads = 2;

inline bool Cancelled(const JobContext& context) {
    return context.cancel &&
           std::atomic_ref<BOOL>(*context.cancel).load(std::memory_order_relaxed) != 0;
}

// Changed: the file's entry is written, but the file changed (or shrank)
// while it was read, so the entry holds no version the file ever had.
enum class FileOutcome { Written, Skipped, Changed, Failed };

// Writes one listed folder as a folder entry ("C/Users/alice/Empty/").
FileOutcome WriteFolder(struct archive* a, const ListedFile& listed, AsListed& items,
                        Events& events, EntryTimes& times, DWORD& error);

// Writes one listed file as an entry. A file that cannot be opened as
// listed (as_listed.h) is skipped before anything is written, and so
// is a file of one chunk or less that changes at each read. A larger one
// that changes or shrinks while it is read has its entry finished with
// zeros and is Changed, for the caller to take back and report (`readError`
// says why); one that cannot be read to its end keeps its entry, filled
// with zeros from there, and is reported as skipped.
FileOutcome WriteOne(struct archive* a, const ListedFile& listed, AsListed& items,
                     const JobContext& context, Events& events, EntryTimes& times,
                     unsigned char* buffer, DeflateTrial& trial, DWORD& error, DWORD& readError);

}  // namespace pxengine
