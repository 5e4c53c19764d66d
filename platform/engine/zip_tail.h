// The end of the ZIP stream as libarchive writes it on close (the last data
// bytes, the central directory, the end records), made right for an archive
// that does not begin the file: libarchive counts its offsets from its own
// first byte, but the self-extractor stub comes before it, and readers that
// trust the offsets (the ZIP64 locator above all) would miss every record by
// the stub's length. The central directory also gets what libarchive cannot
// write: each entry's full times.
#pragma once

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

// Rewrites `tail`, the bytes libarchive's ZIP writer gave from offset
// `tailStart` of its stream to its end, for a stream that begins `shift`
// bytes into the file: every offset of the central directory and of the end
// records gains `shift` (an offset that no longer fits 32 bits moves to the
// ZIP64 fields, with the ZIP64 end records written when needed), and entry
// i of the directory gets an NTFS time field from `times[i]` when there is
// one. False, `tail` unchanged, when the tail is not such a stream's end.
bool RebaseZipTail(std::vector<unsigned char>& tail, std::uint64_t tailStart, std::uint64_t shift,
                   const std::vector<EntryTimes>& times);

}  // namespace pxengine
