// The end of the ZIP stream as libarchive writes it on close (the last data
// bytes, the central directory, the end records), made right for an archive
// that does not begin the file: libarchive counts its offsets from its own
// first byte, but the self-extractor stub comes before it, and readers that
// trust the offsets (the ZIP64 locator above all) would miss every record by
// the stub's length. The central directory also gets what libarchive cannot
// write: each entry's full times. Entries can also be taken back out of an
// archive once written (a file found changed while it was read): their
// bytes are cut out of the volumes and their records out of the directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pxengine {

// One entry's times as FILETIME values (100 ns since 1601), for the NTFS
// extra field, whose 64 bits hold any of them; `known` false adds none.
struct EntryTimes {
    std::uint64_t written = 0;
    std::uint64_t accessed = 0;
    std::uint64_t created = 0;
    bool known = false;
};

// What the central directory says of one entry libarchive wrote.
struct DirectoryEntry {
    // One is held for every entry of the archive until it closes: the flag
    // below takes room the times leave over, 32 bytes an entry, not 40.
    [[no_unique_address]] EntryTimes times;
    bool leftOut = false;  // taken back: no record in the directory
};
static_assert(sizeof(DirectoryEntry) == 32);

// A range [start, end) of libarchive's stream taken back out of the
// volumes: what follows it lies that much earlier in the file.
struct StreamCut {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// Rebases the central directory and end records as they come, a piece at a
// time, so that no copy of the whole directory is ever held: the stream's
// bytes from offset `directoryOffset` (where its directory begins) to its end
// go through Feed in order, and the rebased form comes out of Feed and Finish
// (appended to `out`), as RebaseZipTail gives it. A stream whose tail is not
// such a directory and end records makes Feed or Finish return false; what
// they gave out before is then no archive's end.
class ZipTailRebaser {
public:
    ZipTailRebaser(std::uint64_t directoryOffset, std::uint64_t shift,
                   const std::vector<DirectoryEntry>& entries, const std::vector<StreamCut>& cuts);
    bool Feed(const unsigned char* data, std::size_t size, std::vector<unsigned char>& out);
    bool Finish(std::vector<unsigned char>& out);

private:
    std::uint64_t directoryOffset_;
    std::uint64_t shift_;
    const std::vector<DirectoryEntry>& entries_;
    const std::vector<StreamCut>& cuts_;
    std::vector<unsigned char> pending_;  // a record begun, or the end records
    bool inEnd_ = false;                  // the records are over: the end records come
    bool failed_ = false;
    std::uint64_t count_ = 0;          // records read
    std::uint64_t kept_ = 0;           // records given out
    std::uint64_t directorySize_ = 0;  // bytes of the records read
    std::uint64_t newSize_ = 0;        // bytes of the records given out
};

// Rewrites `tail`, the bytes libarchive's ZIP writer gave from offset
// `tailStart` of its stream to its end, for a stream that begins `shift`
// bytes into the file: every offset of the central directory and of the end
// records gains `shift` and loses the length of the `cuts` (in order, all
// before the tail) that come before it (an offset that no longer fits 32
// bits moves to the ZIP64 fields, with the ZIP64 end records written when
// needed). Entry i of the directory gets an NTFS time field from
// `entries[i].times` when they are known, and is left out when
// `entries[i].leftOut`; `entries` is empty or names every entry. False,
// `tail` unchanged, when the tail is not such a stream's end.
bool RebaseZipTail(std::vector<unsigned char>& tail, std::uint64_t tailStart, std::uint64_t shift,
                   const std::vector<DirectoryEntry>& entries, const std::vector<StreamCut>& cuts = {});

}  // namespace pxengine
