#include "zip_tail.h"

#include <algorithm>

namespace pxengine {

namespace {

constexpr std::uint64_t kFull16 = 0xFFFF;
constexpr std::uint64_t kFull32 = 0xFFFFFFFF;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kEntryFixed = 46;
constexpr std::uint64_t kZip64Tag = 0x0001;
constexpr std::uint64_t kNtfsTag = 0x000A;
constexpr std::uint64_t kZip64Version = 45;

using Bytes = std::vector<unsigned char>;

// Little-endian fields, as every ZIP number is.
std::uint64_t Get(const unsigned char* p, unsigned width) {
    std::uint64_t value = 0;
    for (unsigned i = width; i-- > 0;) value = value << 8 | p[i];
    return value;
}
void Set(unsigned char* p, std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}
void Put(Bytes& out, std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
// "PK" and the record's two kind bytes.
bool Is(const unsigned char* p, unsigned char a, unsigned char b) {
    return p[0] == 'P' && p[1] == 'K' && p[2] == a && p[3] == b;
}
void PutSignature(Bytes& out, unsigned char a, unsigned char b) {
    out.insert(out.end(), {'P', 'K', a, b});
}

// The NTFS extra field: 4 reserved bytes, then attribute 1 (times) of 24
// bytes: last written, last accessed, created.
void PutNtfsTimes(Bytes& out, const EntryTimes& times) {
    Put(out, kNtfsTag, 2);
    Put(out, 32, 2);
    Put(out, 0, 4);
    Put(out, 1, 2);
    Put(out, 24, 2);
    Put(out, times.written, 8);
    Put(out, times.accessed, 8);
    Put(out, times.created, 8);
}

// Where byte `offset` of libarchive's stream lies in the file.
std::uint64_t Placed(std::uint64_t offset, std::uint64_t shift, const std::vector<StreamCut>& cuts) {
    std::uint64_t cut = 0;
    for (const StreamCut& c : cuts)
        if (c.end <= offset) cut += c.end - c.start;
    return offset + shift - cut;
}

// Copies the directory record at `e` (whole, checked by the caller) to
// `out` with its local header offset placed in the file and `times` added.
// False for extra fields that do not hold together.
bool RebaseRecord(const unsigned char* e, std::uint64_t shift, const std::vector<StreamCut>& cuts,
                  const EntryTimes* times, Bytes& out) {
    const std::size_t nameLength = Get(e + 28, 2);
    const std::size_t extraLength = Get(e + 30, 2);
    const std::size_t commentLength = Get(e + 32, 2);
    // Uncompressed size, compressed size, offset: the order in which the
    // ZIP64 field holds those whose 32-bit field is full.
    std::uint64_t values[3] = {Get(e + 24, 4), Get(e + 20, 4), Get(e + 42, 4)};
    const unsigned char* extra = e + kEntryFixed + nameLength;
    Bytes kept;
    for (std::size_t at = 0; at < extraLength;) {
        if (extraLength - at < 4) return false;
        const std::uint64_t tag = Get(extra + at, 2);
        const std::size_t blockLength = 4 + Get(extra + at + 2, 2);
        if (extraLength - at < blockLength) return false;
        if (tag == kZip64Tag) {
            std::size_t field = 4;
            for (auto& value : values) {
                // A value of exactly 0xFFFFFFFF may be left out of the field.
                if (value != kFull32 || blockLength - field < 8) continue;
                value = Get(extra + at + field, 8);
                field += 8;
            }
        } else if (!(tag == kNtfsTag && times)) {
            kept.insert(kept.end(), extra + at, extra + at + blockLength);
        }
        at += blockLength;
    }
    values[2] = Placed(values[2], shift, cuts);

    Bytes wide;
    for (std::uint64_t value : values)
        if (value >= kFull32) Put(wide, value, 8);
    if (!wide.empty()) {
        Put(kept, kZip64Tag, 2);
        Put(kept, wide.size(), 2);
        kept.insert(kept.end(), wide.begin(), wide.end());
    }
    if (times) PutNtfsTimes(kept, *times);
    if (kept.size() > kFull16) return false;

    const std::size_t start = out.size();
    out.insert(out.end(), e, e + kEntryFixed + nameLength);
    unsigned char* record = out.data() + start;
    Set(record + 20, std::min(values[1], kFull32), 4);
    Set(record + 24, std::min(values[0], kFull32), 4);
    Set(record + 42, std::min(values[2], kFull32), 4);
    Set(record + 30, kept.size(), 2);
    if (!wide.empty() && Get(record + 6, 2) < kZip64Version) Set(record + 6, kZip64Version, 2);
    out.insert(out.end(), kept.begin(), kept.end());
    const unsigned char* comment = extra + extraLength;
    out.insert(out.end(), comment, comment + commentLength);
    return true;
}

}  // namespace

bool RebaseZipTail(Bytes& tail, std::uint64_t tailStart, std::uint64_t shift,
                   const std::vector<DirectoryEntry>& given, const std::vector<StreamCut>& cuts) {
    const std::size_t size = tail.size();
    if (size < kEndSize) return false;
    const unsigned char* end = tail.data() + size - kEndSize;
    if (!Is(end, 5, 6) || Get(end + 20, 2) != 0) return false;
    std::uint64_t entries = Get(end + 10, 2);
    std::uint64_t directorySize = Get(end + 12, 4);
    std::uint64_t directoryOffset = Get(end + 16, 4);
    std::size_t recordsStart = size - kEndSize;
    bool hadZip64 = false;
    if (size >= kEndSize + kLocatorSize + kZip64EndSize) {
        // The ZIP64 end records, when the locator names the record right
        // before it.
        const unsigned char* locator = end - kLocatorSize;
        const unsigned char* zip64End = locator - kZip64EndSize;
        const std::size_t zip64At = size - kEndSize - kLocatorSize - kZip64EndSize;
        if (Is(locator, 6, 7) && Get(locator + 8, 8) == tailStart + zip64At && Is(zip64End, 6, 6) &&
            Get(zip64End + 4, 8) == kZip64EndSize - 12) {
            entries = Get(zip64End + 32, 8);
            directorySize = Get(zip64End + 40, 8);
            directoryOffset = Get(zip64End + 48, 8);
            recordsStart = zip64At;
            hadZip64 = true;
        }
    }
    if (directoryOffset < tailStart || directoryOffset - tailStart > recordsStart ||
        recordsStart - (directoryOffset - tailStart) != directorySize)
        return false;
    if (!given.empty() && given.size() != entries) return false;
    for (const StreamCut& c : cuts)
        if (c.start > c.end || c.end > directoryOffset) return false;
    const std::size_t directoryStart = static_cast<std::size_t>(directoryOffset - tailStart);

    // The data bytes before the directory, but those of cuts that reach
    // into the tail (still in libarchive's buffer when they were cut).
    Bytes out;
    std::size_t copied = 0;
    for (const StreamCut& c : cuts) {
        if (c.end <= tailStart) continue;
        const std::size_t from = static_cast<std::size_t>(std::max(c.start, tailStart) - tailStart);
        const std::size_t to = static_cast<std::size_t>(c.end - tailStart);
        if (from < copied) return false;  // cuts out of order
        out.insert(out.end(), tail.begin() + static_cast<std::ptrdiff_t>(copied),
                   tail.begin() + static_cast<std::ptrdiff_t>(from));
        copied = to;
    }
    out.insert(out.end(), tail.begin() + static_cast<std::ptrdiff_t>(copied),
               tail.begin() + static_cast<std::ptrdiff_t>(directoryStart));
    const std::size_t directoryAt = out.size();  // where the directory begins in `out`
    out.reserve(size + size / 4 + given.size() * 36);
    std::uint64_t count = 0;  // records read
    std::uint64_t kept = 0;   // records written
    for (std::size_t at = directoryStart; at < recordsStart;) {
        const unsigned char* e = tail.data() + at;
        if (recordsStart - at < kEntryFixed || !Is(e, 1, 2)) return false;
        const std::size_t length = kEntryFixed + Get(e + 28, 2) + Get(e + 30, 2) + Get(e + 32, 2);
        if (recordsStart - at < length || count >= entries) return false;
        const DirectoryEntry* entry = given.empty() ? nullptr : &given[count];
        if (!entry || !entry->leftOut) {
            if (!RebaseRecord(e, shift, cuts, entry && entry->times.known ? &entry->times : nullptr, out))
                return false;
            ++kept;
        }
        ++count;
        at += length;
    }
    if (count != entries) return false;

    const std::uint64_t newOffset = Placed(directoryOffset, shift, cuts);
    const std::uint64_t newSize = out.size() - directoryAt;
    if (hadZip64 || kept >= kFull16 || newSize >= kFull32 || newOffset >= kFull32) {
        PutSignature(out, 6, 6);
        Put(out, kZip64EndSize - 12, 8);
        Put(out, kZip64Version, 2);  // made by
        Put(out, kZip64Version, 2);  // needed
        Put(out, 0, 4);              // this disk
        Put(out, 0, 4);              // the directory's disk
        Put(out, kept, 8);
        Put(out, kept, 8);
        Put(out, newSize, 8);
        Put(out, newOffset, 8);
        PutSignature(out, 6, 7);
        Put(out, 0, 4);
        Put(out, newOffset + newSize, 8);
        Put(out, 1, 4);  // disks in all
    }
    PutSignature(out, 5, 6);
    Put(out, 0, 4);
    Put(out, std::min(kept, kFull16), 2);
    Put(out, std::min(kept, kFull16), 2);
    Put(out, std::min(newSize, kFull32), 4);
    Put(out, std::min(newOffset, kFull32), 4);
    Put(out, 0, 2);
    tail.swap(out);
    return true;
}

}  // namespace pxengine
