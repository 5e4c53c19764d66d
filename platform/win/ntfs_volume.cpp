/*
 * Reads the metadata of an NTFS volume straight from a Device. Open runs Load, which checks the
 * boot sector, derives the sector, cluster and record sizes, bootstraps the $MFT's run list from
 * record 0 (following its attribute list into extension records), and reads the MFT bitmap and the
 * free-cluster count. Every later MFT read goes through ReadMft, which maps MFT byte offsets to
 * volume clusters by extents_. ReadMft then reads through ReadCached, which serves bytes from a
 * few device chunks and refills the least recently used one first. VolumeData and FileRecord
 * answer from what Load kept, setting the last error when they fail.
 */
#include "ntfs_volume.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>

namespace win::ntfs {

namespace {

// A file reference keeps the record number in its low 48 bits; the mask drops the 16 bits above.
constexpr std::uint64_t kRecordMask = 0x0000FFFFFFFFFFFFULL;
// The lcn of an extent with no clusters on disk, whose bytes read as zeros.
constexpr std::uint64_t kSparse = ~0ULL;
// Attribute type codes: attribute list, data and bitmap, then the marker that ends a record's
// attributes.
constexpr DWORD kAttrList = 0x20;
constexpr DWORD kData = 0x80;
constexpr DWORD kBitmap = 0xB0;
constexpr DWORD kEnd = 0xFFFFFFFF;
// Attribute values read whole (lists, bitmaps) are small on any real volume;
// a larger claim is damage, not a reason to allocate.
constexpr std::uint64_t kMaxValue = 64ULL << 20;

// Copies through memcpy, so no alignment is needed; the byte order is the host's.
template <typename T>
T Get(const BYTE* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void Put(BYTE* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// For the BOOL entry points: sets the last error and returns FALSE.
BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

// One attribute of a record, its header checked to lie inside the record.
struct Attr {
    // The header's offset from the start of the record, and the length of the whole attribute.
    std::size_t offset;
    DWORD type;
    DWORD length;
    bool nonResident;
    BYTE nameLength;
};

// Calls `fn` for each attribute of a fixed-up record. false when the list
// is malformed (a header or length that leaves the bytes in use, no end).
template <typename Fn>
bool ForEachAttribute(const BYTE* record, std::size_t size, Fn fn) {
    // Bounded by the bytes in use (offset 24) as well as the buffer, so a damaged used size cannot
    // reach past the buffer. The first attribute's offset is at 20.
    const std::size_t limit = std::min<std::size_t>(Get<DWORD>(record + 24), size);
    std::size_t at = Get<WORD>(record + 20);
    while (at + 4 <= limit) {
        const DWORD type = Get<DWORD>(record + at);
        if (type == kEnd) return true;
        if (at + 16 > limit) return false;
        const DWORD length = Get<DWORD>(record + at + 4);
        // A length below 16, not a multiple of 8, or past limit is refused. Each step therefore
        // advances at least 16 bytes and stays inside.
        if (length < 16 || length % 8 != 0 || length > limit - at) return false;
        const Attr a{at, type, length, record[at + 8] != 0, record[at + 9]};
        // Each form must hold its own header: 24 bytes resident, 64 not.
        if (length < (a.nonResident ? 64u : 24u)) return false;
        // A false from fn also ends the walk with false, so a callback reports its own failure
        // this way.
        if (!fn(a)) return false;
        at += length;
    }
    // Reaching limit without the end marker counts as malformed.
    return false;
}

}  // namespace

// Undoes the update sequence. The last two bytes of each 512-byte stride must equal the number at
// `offset`, and are replaced by the saved pairs that follow it. For a 1024-byte record, count must
// be 3: bytes 510-511 and 1022-1023 are checked and restored from offset + 2 and offset + 4. A
// mismatch returns false with the record partly restored.
bool ApplyFixups(BYTE* record, std::size_t size) {
    if (size < 512 || size % 512 != 0) return false;
    const WORD offset = Get<WORD>(record + 4);
    const WORD count = Get<WORD>(record + 6);
    // The count words must fit in the record, starting at an even offset.
    if (count != size / 512 + 1 || offset % 2 != 0 || std::size_t{offset} + 2u * count > size) {
        return false;
    }
    const WORD number = Get<WORD>(record + offset);
    for (std::size_t i = 1; i < count; ++i) {
        BYTE* end = record + i * 512 - 2;
        if (Get<WORD>(end) != number) return false;
        std::memcpy(end, record + offset + 2 * i, 2);
    }
    return true;
}

// Returns null, with `error` set by Load, when the volume is refused; the device then goes with
// the Volume.
std::unique_ptr<Volume> Volume::Open(std::unique_ptr<Device> device, DWORD& error) {
    std::unique_ptr<Volume> v(new Volume());
    v->device_ = std::move(device);
    if (!v->Load(error)) return nullptr;
    return v;
}

// Bounded by the volume's own size (sectors times sector size) before anything is read.
bool Volume::ReadCached(std::uint64_t position, BYTE* out, std::size_t size) {
    const std::uint64_t volumeBytes = totalSectors_ * bytesPerSector_;
    if (position > volumeBytes || size > volumeBytes - position) return false;
    while (size > 0) {
        const std::uint64_t start = position / kChunkSize * kChunkSize;
        Chunk* chunk = nullptr;
        for (Chunk& c : chunks_) {
            if (c.start == start) chunk = &c;
        }
        // On a miss, the chunk with the lowest lastUse is refilled.
        if (!chunk) {
            chunk = &chunks_[0];
            for (Chunk& c : chunks_) {
                if (c.lastUse < chunk->lastUse) chunk = &c;
            }
            // A chunk holds no more than the volume and its device have from
            // its start: a small volume costs only its own size.
            const std::uint64_t end = std::min(volumeBytes, deviceBytes_);
            const std::size_t want = static_cast<std::size_t>(
                start < end ? std::min<std::uint64_t>(kChunkSize, end - start) : 0);
            if (chunk->bytes.size() < want) chunk->bytes.resize(want);
            // While it is refilled, the chunk claims no start: ~0 is never an aligned start inside
            // a volume of at most 2^48 sectors of 4096 bytes.
            chunk->start = ~0ULL;
            // Read may return fewer bytes. length keeps what arrived, and a position past it fails
            // below rather than returning stale bytes.
            chunk->length = device_->Read(start, chunk->bytes.data(), want);
            chunk->start = start;
        }
        // A counter, not a time: each access stamps the chunk, and the oldest stamp is replaced
        // first.
        chunk->lastUse = ++clock_;
        const std::size_t from = static_cast<std::size_t>(position - start);
        if (from >= chunk->length) return false;
        const std::size_t n = std::min(size, chunk->length - from);
        std::memcpy(out, chunk->bytes.data() + from, n);
        out += n;
        size -= n;
        position += n;
    }
    return true;
}

// offset is a byte position in the MFT. upper_bound finds the first extent starting past its VCN,
// and the one before holds it. With 4096-byte clusters and extent {vcn 0, lcn 100, 4 clusters},
// offset 5000 is VCN 1 and is read from byte 100 * 4096 + 5000, with 11384 bytes left in the
// extent. A longer read continues in the next extent.
bool Volume::ReadMft(std::uint64_t offset, BYTE* out, std::size_t size) {
    while (size > 0) {
        const std::uint64_t vcn = offset / bytesPerCluster_;
        auto it = std::upper_bound(extents_.begin(), extents_.end(), vcn,
                                   [](std::uint64_t v, const Extent& e) { return v < e.vcn; });
        if (it == extents_.begin()) return false;
        --it;
        // A VCN in a gap, past the last extent or in a sparse run maps to no MFT bytes.
        if (vcn - it->vcn >= it->clusters || it->lcn == kSparse) return false;
        const std::uint64_t within = offset - it->vcn * bytesPerCluster_;
        const std::uint64_t left = it->clusters * bytesPerCluster_ - within;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
        if (!ReadCached(it->lcn * bytesPerCluster_ + within, out, n)) return false;
        out += n;
        size -= n;
        offset += n;
    }
    return true;
}

// Decodes the mapping pairs from the offset stored at attr + 32. A header's low nibble is the byte
// count of the run length, and its high nibble that of a signed LCN delta from the previous run.
// Header 0x21 with bytes 18 34 56 is a run of 24 clusters at the previous LCN + 0x5634. With no
// delta bytes the run is sparse. Runs are appended to out from firstVcn.
bool Volume::DecodeRuns(const BYTE* attr, std::size_t length, std::uint64_t firstVcn,
                        std::vector<Extent>& out) {
    std::size_t at = Get<WORD>(attr + 32);
    std::uint64_t vcn = firstVcn;
    std::int64_t lcn = 0;
    while (at < length) {
        const BYTE header = attr[at];
        if (header == 0) return true;
        const unsigned lengthBytes = header & 0x0F;
        const unsigned offsetBytes = header >> 4;
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8 ||
            at + 1 + lengthBytes + offsetBytes > length) {
            return false;
        }
        std::uint64_t clusters = 0;
        for (unsigned i = 0; i < lengthBytes; ++i) {
            clusters |= std::uint64_t{attr[at + 1 + i]} << (8 * i);
        }
        std::int64_t delta = 0;
        if (offsetBytes > 0) {
            std::uint64_t raw = 0;
            for (unsigned i = 0; i < offsetBytes; ++i) {
                raw |= std::uint64_t{attr[at + 1 + lengthBytes + i]} << (8 * i);
            }
            // A set top bit makes the delta negative: a single byte 0xFF is -1.
            if (offsetBytes < 8 && (raw >> (8 * offsetBytes - 1)) & 1) {
                raw |= ~0ULL << (8 * offsetBytes);  // sign extension
            }
            delta = static_cast<std::int64_t>(raw);
        }
        std::uint64_t end;
        // Each run must be nonempty, no longer than the volume, and must not overflow the VCN.
        if (clusters == 0 || clusters > totalClusters_ ||
            __builtin_add_overflow(vcn, clusters, &end)) {
            return false;
        }
        if (offsetBytes == 0) {
            out.push_back({vcn, kSparse, clusters});
        } else {
            // The running LCN must stay at 0 or above, and the run must end inside the volume.
            if (__builtin_add_overflow(lcn, delta, &lcn) || lcn < 0 ||
                static_cast<std::uint64_t>(lcn) + clusters > totalClusters_) {
                return false;
            }
            out.push_back({vcn, static_cast<std::uint64_t>(lcn), clusters});
        }
        vcn = end;
        at += 1 + lengthBytes + offsetBytes;
    }
    return false;  // no end marker inside the attribute
}

// Reads a whole attribute value of up to limit bytes. A resident value's length (at 16) and offset
// (at 20) must fit inside the attribute. A non-resident value is read only when its segment starts
// at VCN 0 (offset 16); its size is at 48.
bool Volume::ReadValue(const BYTE* record, std::size_t offset, std::uint64_t limit,
                       std::vector<BYTE>& out) {
    const BYTE* attr = record + offset;
    const DWORD length = Get<DWORD>(attr + 4);
    if (!attr[8]) {
        const DWORD valueLength = Get<DWORD>(attr + 16);
        const WORD valueOffset = Get<WORD>(attr + 20);
        if (valueOffset > length || valueLength > length - valueOffset || valueLength > limit) {
            return false;
        }
        out.assign(attr + valueOffset, attr + valueOffset + valueLength);
        return true;
    }
    const std::uint64_t dataSize = Get<std::uint64_t>(attr + 48);
    if (dataSize > limit || Get<std::uint64_t>(attr + 16) != 0) return false;
    std::vector<Extent> runs;
    if (!DecodeRuns(attr, length, 0, runs)) return false;
    // Zero-filled first, so sparse runs need no device read. The last run is cut at dataSize.
    out.assign(static_cast<std::size_t>(dataSize), 0);
    std::uint64_t done = 0;
    for (const Extent& e : runs) {
        if (done >= dataSize) break;
        const std::uint64_t n = std::min(e.clusters * bytesPerCluster_, dataSize - done);
        if (e.lcn != kSparse &&
            !ReadCached(e.lcn * bytesPerCluster_, out.data() + done, static_cast<std::size_t>(n))) {
            return false;
        }
        done += n;
    }
    // Runs that map fewer bytes than dataSize fail.
    return done == dataSize;
}

// error moves with the checks: ERROR_READ_FAULT for an unreadable boot sector,
// ERROR_INVALID_FUNCTION when the name at 3 is not "NTFS    ", and ERROR_FILE_CORRUPT for every
// later check. Only success sets ERROR_SUCCESS.
bool Volume::Load(DWORD& error) {
    deviceBytes_ = device_->Size();
    if (device_->Read(0, boot_, 512) != 512) {
        error = ERROR_READ_FAULT;
        return false;
    }
    error = ERROR_INVALID_FUNCTION;
    if (std::memcmp(boot_ + 3, "NTFS    ", 8) != 0) return false;

    error = ERROR_FILE_CORRUPT;
    bytesPerSector_ = Get<WORD>(boot_ + 11);
    // Sector size: a power of two from 256 to 4096.
    if (bytesPerSector_ < 256 || bytesPerSector_ > 4096 || !std::has_single_bit(bytesPerSector_)) {
        return false;
    }
    const BYTE spc = boot_[13];
    // Above 0x80 the byte is a negative power of two: 2^(256 - v) sectors.
    const std::uint64_t sectorsPerCluster =
        spc > 0x80 ? (256 - spc <= 20 ? 1ULL << (256 - spc) : 0) : spc;
    // A byte of 8 gives 8 sectors; 0xF4 gives 2^(256 - 244) = 4096, and exponents above 20 give 0,
    // which fails here. Clusters above 2 MiB are refused.
    if (sectorsPerCluster == 0 || !std::has_single_bit(sectorsPerCluster) ||
        sectorsPerCluster * bytesPerSector_ > (2u << 20)) {
        return false;
    }
    bytesPerCluster_ = static_cast<DWORD>(sectorsPerCluster * bytesPerSector_);
    totalSectors_ = Get<std::uint64_t>(boot_ + 40);
    // Capping the volume at 2^48 sectors keeps every byte position below 2^64.
    if (totalSectors_ > (1ULL << 48)) return false;
    totalClusters_ = totalSectors_ / sectorsPerCluster;
    mftLcn_ = Get<std::uint64_t>(boot_ + 48);
    mft2Lcn_ = Get<std::uint64_t>(boot_ + 56);
    if (totalClusters_ == 0 || mftLcn_ >= totalClusters_ || mft2Lcn_ >= totalClusters_)
        return false;
    // A negative clusters-per-record byte gives the record size as 2^-v bytes.
    const auto cpr = static_cast<std::int8_t>(boot_[64]);
    // A byte 0xF6 (-10) gives 1024 bytes; 1 with 4096-byte clusters gives 4096. Sizes outside 512
    // to 65536, or not a power of two, fail.
    std::uint64_t recordSize = cpr > 0 ? std::uint64_t(cpr) * bytesPerCluster_
                                       : (cpr < 0 && -cpr <= 16 ? 1ULL << -cpr : 0);
    if (recordSize < 512 || recordSize > 65536 || !std::has_single_bit(recordSize)) return false;
    recordSize_ = static_cast<DWORD>(recordSize);
    serial_ = Get<std::uint64_t>(boot_ + 72);

    // Record 0 lies at the MFT's first cluster; its $DATA then says where
    // the rest of the MFT is.
    extents_ = {{0, mftLcn_, (recordSize_ + bytesPerCluster_ - 1) / bytesPerCluster_}};
    // The first map covers just the clusters of record 0: one cluster for 1024-byte records and
    // 4096-byte clusters.
    if (mftLcn_ + extents_[0].clusters > totalClusters_) return false;
    std::vector<BYTE> base(recordSize_);
    // Reads through the current extents_; the record must begin with "FILE" and pass its fixups.
    auto readRecord = [&](std::uint64_t number, std::vector<BYTE>& into) {
        into.resize(recordSize_);
        return ReadMft(number * recordSize_, into.data(), recordSize_) &&
               std::memcmp(into.data(), "FILE", 4) == 0 && ApplyFixups(into.data(), recordSize_);
    };
    if (!readRecord(0, base)) return false;

    // The attributes of the $MFT, from record 0 and, for a large MFT, the
    // extension records its attribute list names.
    std::vector<std::vector<BYTE>> records{base};
    std::vector<std::pair<std::size_t, std::size_t>> data, bitmap;  // (record, attribute)
    std::vector<BYTE> list;
    bool hasList = false;
    // Looks only at unnamed attributes. It notes where each non-resident $DATA and each $BITMAP
    // lies, and reads the attribute list from record 0 only. A list that cannot be read fails the
    // walk.
    auto collect = [&](std::size_t index) {
        const std::vector<BYTE>& r = records[index];
        return ForEachAttribute(r.data(), r.size(), [&](const Attr& a) {
            if (a.nameLength != 0) return true;
            if (a.type == kData && a.nonResident) data.emplace_back(index, a.offset);
            if (a.type == kBitmap) bitmap.emplace_back(index, a.offset);
            if (a.type == kAttrList && index == 0) {
                if (!ReadValue(r.data(), a.offset, HeldValue(1 << 20), list)) return false;
                hasList = true;
            }
            return true;
        });
    };
    if (!collect(0) || data.empty()) return false;
    {
        // The segment in record 0 must start at VCN 0. Its runs replace the bootstrap map, so that
        // extension records farther into the MFT can be read.
        const BYTE* first = records[0].data() + data[0].second;
        if (Get<std::uint64_t>(first + 16) != 0) return false;
        extents_.clear();
        if (!DecodeRuns(first, Get<DWORD>(first + 4), 0, extents_)) return false;
    }
    if (hasList) {
        // Each extension record once, in the order the list names them.
        std::vector<std::uint64_t> others;
        std::unordered_set<std::uint64_t> named;
        // An entry has its type at 0, its length at 4 and its reference at 16. A length below 24
        // or past the list fails, which also keeps the loop moving. Reference 0 is record 0,
        // already held.
        for (std::size_t at = 0; at + 24 <= list.size();) {
            const WORD length = Get<WORD>(list.data() + at + 4);
            if (length < 24 || length > list.size() - at) return false;
            const DWORD type = Get<DWORD>(list.data() + at);
            const std::uint64_t ref = Get<std::uint64_t>(list.data() + at + 16) & kRecordMask;
            if ((type == kData || type == kBitmap) && ref != 0 && named.insert(ref).second) {
                others.push_back(ref);
            }
            at += length;
        }
        for (std::uint64_t ref : others) {
            std::vector<BYTE> ext;
            // An extension record must name record 0 as its base (offset 32).
            if (!readRecord(ref, ext) || (Get<std::uint64_t>(ext.data() + 32) & kRecordMask) != 0) {
                return false;
            }
            records.push_back(std::move(ext));
            if (!collect(records.size() - 1)) return false;
        }
    }

    // Every segment of $DATA, in VCN order, each starting where the one
    // before ended.
    std::sort(data.begin(), data.end(), [&](const auto& a, const auto& b) {
        // Sorted by each segment's lowest VCN (offset 16).
        return Get<std::uint64_t>(records[a.first].data() + a.second + 16) <
               Get<std::uint64_t>(records[b.first].data() + b.second + 16);
    });
    const BYTE* first = records[data[0].first].data() + data[0].second;
    // The data size (48) and initialized size (56) are taken from the segment starting at VCN 0.
    const std::uint64_t dataSize = Get<std::uint64_t>(first + 48);
    const std::uint64_t initialized = Get<std::uint64_t>(first + 56);
    extents_.clear();
    for (const auto& [index, offset] : data) {
        const BYTE* attr = records[index].data() + offset;
        const std::uint64_t lowest = Get<std::uint64_t>(attr + 16);
        const std::uint64_t next =
            extents_.empty() ? 0 : extents_.back().vcn + extents_.back().clusters;
        // Each segment must start where the last one ended; a gap or an overlap fails.
        if (lowest != next || !DecodeRuns(attr, Get<DWORD>(attr + 4), lowest, extents_))
            return false;
    }
    // A run list that decodes to no run maps no record, not even record 0.
    if (extents_.empty()) return false;
    for (const Extent& e : extents_) {
        if (e.lcn == kSparse) return false;  // the MFT is never sparse
    }
    const std::uint64_t mapped =
        (extents_.back().vcn + extents_.back().clusters) * bytesPerCluster_;
    // Only bytes that are initialized, within the data size and mapped count. For example, 262144
    // such bytes of 1024-byte records give 256 records.
    validLength_ = std::min({initialized, dataSize, mapped});
    recordCount_ = validLength_ / recordSize_;
    // A count above the 48-bit mask could not be named by a file reference.
    if (recordCount_ == 0 || recordCount_ > kRecordMask) return false;
    // A damaged $MFT may claim more records than the device holds: none of
    // those can be in use, so the bitmap read covers the records held only.
    recordsHeld_ = std::min(recordCount_, deviceBytes_ / recordSize_);

    if (bitmap.empty()) return false;
    const auto& [bIndex, bOffset] = bitmap[0];
    // The limit is one bit per held record plus 64 KiB, then HeldValue's caps.
    if (!ReadValue(records[bIndex].data(), bOffset, HeldValue((recordsHeld_ + 7) / 8 + 65536),
                   bitmap_)) {
        return false;
    }

    // Free clusters, from the volume's $Bitmap (record 6); 0 when unreadable.
    std::vector<BYTE> rec6, clusters;
    if (readRecord(6, rec6)) {
        // Failures here are ignored because the callback always answers true; free clusters is set
        // only when bytes were read.
        ForEachAttribute(rec6.data(), rec6.size(), [&](const Attr& a) {
            if (a.type == kData && a.nameLength == 0) {
                ReadValue(rec6.data(), a.offset, HeldValue(totalClusters_ / 8 + 65536), clusters);
            }
            return true;
        });
        std::uint64_t used = 0;
        for (std::uint64_t c = 0; c < totalClusters_ && c / 8 < clusters.size(); c += 8) {
            const BYTE bits = clusters[c / 8];
            // The last byte counts only bits of clusters that exist: with 10 clusters, byte 1
            // counts its low 2 bits.
            const std::uint64_t valid = std::min<std::uint64_t>(8, totalClusters_ - c);
            used += std::popcount(static_cast<unsigned>(bits & ((1u << valid) - 1)));
        }
        if (!clusters.empty()) freeClusters_ = totalClusters_ - used;
    }
    error = ERROR_SUCCESS;
    return true;
}

// No value read whole may claim more than kMaxValue or the device's size.
std::uint64_t Volume::HeldValue(std::uint64_t limit) const {
    return std::min({limit, kMaxValue, deviceBytes_});
}

// Records beyond the bitmap count as not in use.
bool Volume::InUse(std::uint64_t record) const {
    return record / 8 < bitmap_.size() && (bitmap_[record / 8] >> (record % 8)) & 1;
}

// returned is 0 on failure and 96 on success.
BOOL Volume::VolumeData(void* out, DWORD outSize, LPDWORD returned) {
    if (returned) *returned = 0;
    if (!out || outSize < 96) return Fail(ERROR_INSUFFICIENT_BUFFER);
    BYTE d[96] = {};
    Put<std::uint64_t>(d + 0, serial_);
    Put<std::uint64_t>(d + 8, totalSectors_);
    Put<std::uint64_t>(d + 16, totalClusters_);
    Put<std::uint64_t>(d + 24, freeClusters_);
    Put<DWORD>(d + 40, bytesPerSector_);
    Put<DWORD>(d + 44, bytesPerCluster_);
    Put<DWORD>(d + 48, recordSize_);
    // Integer division: 0 when a record is smaller than a cluster, as with 1024 / 4096.
    Put<DWORD>(d + 52, recordSize_ / bytesPerCluster_);
    Put<std::uint64_t>(d + 56, validLength_);
    Put<std::uint64_t>(d + 64, mftLcn_);
    Put<std::uint64_t>(d + 72, mft2Lcn_);
    // The MFT zone (80, 88) is the driver's allocation policy, not kept on
    // disk: reported as empty.
    std::memcpy(out, d, 96);
    if (returned) *returned = 96;
    return TRUE;
}

// in holds a file reference. The answer is the highest in-use record at or below its number: 8
// bytes of record number, 4 bytes of size, then the fixed-up record.
BOOL Volume::FileRecord(const void* in, DWORD inSize, void* out, DWORD outSize, LPDWORD returned) {
    if (returned) *returned = 0;
    if (!in || inSize < 8) return Fail(ERROR_INVALID_PARAMETER);
    if (!out || outSize < 12 || outSize - 12 < recordSize_) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::uint64_t r = Get<std::uint64_t>(static_cast<const BYTE*>(in)) & kRecordMask;
    if (r >= recordCount_ || recordsHeld_ == 0) return Fail(ERROR_INVALID_PARAMETER);
    r = std::min(r, recordsHeld_ - 1);  // no record past the device's end is in use

    // The highest record in use at or below r: whole zero bytes of the
    // bitmap are skipped at once, and records past its end (none in use)
    // in one step, however many a damaged MFT claims.
    for (;;) {
        // If r = 21 is not in use, the scan steps down to 16. There byte = 2: if bitmap_[1]
        // (records 8 to 15) is nonzero, the scan resumes at 15. Otherwise bitmap_[0] is tried, and
        // when no nonzero byte remains the call fails.
        if (InUse(r)) break;
        if (r % 8 != 0) {
            --r;
            continue;
        }
        // A record past the bitmap's end starts the byte scan at its last byte.
        std::uint64_t byte = std::min<std::uint64_t>(r / 8, bitmap_.size());
        while (byte > 0 && bitmap_[byte - 1] == 0) --byte;
        if (byte == 0) return Fail(ERROR_INVALID_PARAMETER);
        r = byte * 8 - 1;
    }

    BYTE* o = static_cast<BYTE*>(out);
    BYTE* record = o + 12;
    if (!ReadMft(r * recordSize_, record, recordSize_)) return Fail(ERROR_READ_FAULT);
    if (std::memcmp(record, "FILE", 4) != 0 || !ApplyFixups(record, recordSize_)) {
        return Fail(ERROR_FILE_CORRUPT);
    }
    // The number written is the record found, which may be lower than the one asked for.
    Put<std::uint64_t>(o, r);
    Put<DWORD>(o + 8, recordSize_);
    if (returned) *returned = 12 + recordSize_;
    return TRUE;
}

}  // namespace win::ntfs
