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
                  const EntryTimes* times, Bytes& kept, Bytes& out) {
    const std::size_t nameLength = Get(e + 28, 2);
    const std::size_t extraLength = Get(e + 30, 2);
    const std::size_t commentLength = Get(e + 32, 2);
    // Uncompressed size, compressed size, offset: the order in which the
    // ZIP64 field holds those whose 32-bit field is full.
    std::uint64_t values[3] = {Get(e + 24, 4), Get(e + 20, 4), Get(e + 42, 4)};
    const unsigned char* extra = e + kEntryFixed + nameLength;
    kept.clear();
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

    unsigned wide = 0;  // values that need the ZIP64 field
    for (std::uint64_t value : values) wide += value >= kFull32;
    if (wide > 0) {
        Put(kept, kZip64Tag, 2);
        Put(kept, 8 * wide, 2);
        for (std::uint64_t value : values)
            if (value >= kFull32) Put(kept, value, 8);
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
    if (wide > 0 && Get(record + 6, 2) < kZip64Version) Set(record + 6, kZip64Version, 2);
    out.insert(out.end(), kept.begin(), kept.end());
    const unsigned char* comment = extra + extraLength;
    out.insert(out.end(), comment, comment + commentLength);
    return true;
}

// The end records of a stream: the ZIP end record, after the ZIP64 end
// record and its locator when the locator names the record right before it.
struct End {
    std::uint64_t entries = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;
    std::size_t length = 0;  // bytes of the end records
    bool zip64 = false;
};

// Reads the end records that close `data` (`size` bytes), which begins at
// offset `dataOffset` of the stream. False when they are not there.
bool ReadEnd(const unsigned char* data, std::size_t size, std::uint64_t dataOffset, End& out) {
    if (size < kEndSize) return false;
    const unsigned char* end = data + size - kEndSize;
    if (!Is(end, 5, 6) || Get(end + 20, 2) != 0) return false;
    out = End{Get(end + 10, 2), Get(end + 12, 4), Get(end + 16, 4), kEndSize, false};
    if (size >= kEndSize + kLocatorSize + kZip64EndSize) {
        const unsigned char* locator = end - kLocatorSize;
        const unsigned char* zip64End = locator - kZip64EndSize;
        const std::size_t zip64At = size - kEndSize - kLocatorSize - kZip64EndSize;
        if (Is(locator, 6, 7) && Get(locator + 8, 8) == dataOffset + zip64At &&
            Is(zip64End, 6, 6) && Get(zip64End + 4, 8) == kZip64EndSize - 12)
            out = End{Get(zip64End + 32, 8), Get(zip64End + 40, 8), Get(zip64End + 48, 8),
                      kEndSize + kLocatorSize + kZip64EndSize, true};
    }
    return true;
}

}  // namespace

ZipTailRebaser::ZipTailRebaser(std::uint64_t directoryOffset, std::uint64_t shift,
                               const std::vector<DirectoryEntry>& entries,
                               const std::vector<StreamCut>& cuts)
    : directoryOffset_(directoryOffset), shift_(shift), entries_(entries), cuts_(cuts) {
    for (const StreamCut& c : cuts)
        if (c.start > c.end || c.end > directoryOffset) failed_ = true;
}

bool ZipTailRebaser::Feed(const unsigned char* data, std::size_t size, Bytes& out) {
    if (failed_) return false;
    pending_.insert(pending_.end(), data, data + size);
    std::size_t at = 0;
    Bytes kept;
    while (!inEnd_ && pending_.size() - at >= 4) {
        const unsigned char* e = pending_.data() + at;
        if (!Is(e, 1, 2)) {
            inEnd_ = true;  // what follows the last record
            break;
        }
        if (pending_.size() - at < kEntryFixed) break;
        const std::size_t length = kEntryFixed + Get(e + 28, 2) + Get(e + 30, 2) + Get(e + 32, 2);
        if (pending_.size() - at < length) break;
        if (!entries_.empty() && count_ >= entries_.size()) {
            failed_ = true;
            return false;
        }
        const DirectoryEntry* entry = entries_.empty() ? nullptr : &entries_[count_];
        if (!entry || !entry->leftOut) {
            const std::size_t start = out.size();
            if (!RebaseRecord(e, shift_, cuts_,
                              entry && entry->times.known ? &entry->times : nullptr, kept, out)) {
                out.resize(start);
                failed_ = true;
                return false;
            }
            newSize_ += out.size() - start;
            ++kept_;
        }
        ++count_;
        directorySize_ += length;
        at += length;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    // The end records are short, and never followed by anything.
    if (inEnd_ && pending_.size() > kEndSize + kLocatorSize + kZip64EndSize) failed_ = true;
    return !failed_;
}

bool ZipTailRebaser::Finish(Bytes& out) {
    End end;
    if (failed_ ||
        !ReadEnd(pending_.data(), pending_.size(), directoryOffset_ + directorySize_, end) ||
        end.length != pending_.size() || end.entries != count_ ||
        end.directorySize != directorySize_ || end.directoryOffset != directoryOffset_ ||
        (!entries_.empty() && entries_.size() != count_)) {
        failed_ = true;
        return false;
    }
    const std::uint64_t newOffset = Placed(directoryOffset_, shift_, cuts_);
    if (end.zip64 || kept_ >= kFull16 || newSize_ >= kFull32 || newOffset >= kFull32) {
        PutSignature(out, 6, 6);
        Put(out, kZip64EndSize - 12, 8);
        Put(out, kZip64Version, 2);  // made by
        Put(out, kZip64Version, 2);  // needed
        Put(out, 0, 4);              // this disk
        Put(out, 0, 4);              // the directory's disk
        Put(out, kept_, 8);
        Put(out, kept_, 8);
        Put(out, newSize_, 8);
        Put(out, newOffset, 8);
        PutSignature(out, 6, 7);
        Put(out, 0, 4);
        Put(out, newOffset + newSize_, 8);
        Put(out, 1, 4);  // disks in all
    }
    PutSignature(out, 5, 6);
    Put(out, 0, 4);
    Put(out, std::min(kept_, kFull16), 2);
    Put(out, std::min(kept_, kFull16), 2);
    Put(out, std::min(newSize_, kFull32), 4);
    Put(out, std::min(newOffset, kFull32), 4);
    Put(out, 0, 2);
    return true;
}

bool RebaseZipTail(Bytes& tail, std::uint64_t tailStart, std::uint64_t shift,
                   const std::vector<DirectoryEntry>& given, const std::vector<StreamCut>& cuts) {
    End end;
    if (!ReadEnd(tail.data(), tail.size(), tailStart, end)) return false;
    const std::uint64_t directoryOffset = end.directoryOffset;
    if (directoryOffset < tailStart || directoryOffset - tailStart > tail.size() - end.length)
        return false;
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
    ZipTailRebaser rebaser(directoryOffset, shift, given, cuts);
    if (!rebaser.Feed(tail.data() + directoryStart, tail.size() - directoryStart, out) ||
        !rebaser.Finish(out))
        return false;
    tail.swap(out);
    return true;
}

}  // namespace pxengine
