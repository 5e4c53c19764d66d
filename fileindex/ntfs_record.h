// NTFS on-disk structures as the readers use them: field access on records
// that came from the volume (outside input), update-sequence fixups and the
// volume geometry kept by OpenDrive.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "PXWinTypes.h"
#include "win/ntfs_volume.h"

namespace pxfa::ntfs {

constexpr std::uint64_t kRecordMask = 0x0000FFFFFFFFFFFFULL;  // the record number of a reference
constexpr unsigned kSequenceShift = 48;  // a reference's high 16 bits: the record's sequence number
constexpr DWORD kStandardInformation = 0x10;
constexpr DWORD kAttributeList = 0x20;
constexpr DWORD kFileName = 0x30;
constexpr DWORD kData = 0x80;
constexpr DWORD kEndOfAttributes = 0xFFFFFFFF;
constexpr DWORD kRootRecord = 5;
constexpr DWORD ERROR_FILE_CORRUPT = 1392;

// Offsets in a file record header.
constexpr std::size_t kSequence = 16;
constexpr std::size_t kLinkCount = 18;
constexpr std::size_t kFirstAttribute = 20;
constexpr std::size_t kFlags = 22;
constexpr std::size_t kBytesInUse = 24;
constexpr std::size_t kBytesAllocated = 28;
constexpr std::size_t kBaseReference = 32;
constexpr std::size_t kHeaderSize = 48;

// The smallest $FILE_NAME value: 66 bytes before the name.
constexpr std::size_t kFileNameHeader = 66;

template <typename T>
T Get(const BYTE* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The update-sequence fixups, applied as the volume's own reader does.
using win::ntfs::ApplyFixups;

// The value of a resident attribute of `length` bytes at `attr`, when it
// lies inside the attribute; null otherwise.
inline const BYTE* ResidentValue(const BYTE* attr, DWORD length, DWORD& valueLength) {
    if (length < 24 || attr[8] != 0) return nullptr;
    valueLength = Get<DWORD>(attr + 16);
    const WORD offset = Get<WORD>(attr + 20);
    if (offset > length || valueLength > length - offset) return nullptr;
    return attr + offset;
}

// Calls fn(offset, type, length) for each attribute of a record of `size`
// bytes (at least a header's 48) from its first attribute, while fn returns
// true. The walk ends at the end marker, at an attribute of length 0 and at
// one that leaves the bytes in use: every attribute handed to fn lies whole
// inside the record.
template <typename Fn>
void ForEachAttribute(const BYTE* record, DWORD size, Fn fn) {
    const DWORD limit = std::min(Get<DWORD>(record + kBytesInUse), size);
    for (DWORD at = Get<WORD>(record + kFirstAttribute); at + 16 <= limit;) {
        const DWORD type = Get<DWORD>(record + at);
        const DWORD length = Get<DWORD>(record + at + 4);
        if (type == kEndOfAttributes || length == 0 || length > limit - at) return;
        if (!fn(at, type, length)) return;
        at += length;
    }
}

// The size of a $DATA attribute of `length` bytes at `attr`: its value's
// length when resident (`value` not null), its data size when not; 0 when
// its header is too short to tell.
inline std::uint64_t DataSize(const BYTE* attr, DWORD length, const BYTE* value,
                              DWORD valueLength) {
    if (value) return valueLength;
    return attr[8] != 0 && length >= 56 ? Get<std::uint64_t>(attr + 48) : 0;
}

// Geometry of an NTFS volume from the boot sector and the NTFS volume data
// that OpenDrive keeps; `valid` is false when either is not sound.
struct Geometry {
    bool valid = false;
    DWORD recordSize = 0;
    std::uint64_t clusterBytes = 0;
    std::uint64_t totalClusters = 0;
    std::uint64_t mftStart = 0;     // byte position of the MFT's first cluster
    std::uint64_t validLength = 0;  // bytes of the MFT in use
};

inline Geometry ReadGeometry(const BYTE* boot, const BYTE* volumeData) {
    Geometry g;
    const DWORD bytesPerSector = Get<WORD>(boot + 11);
    const BYTE spc = boot[13];
    // Above 0x80 the byte is a negative power of two: 2^(256 - v) sectors.
    const std::uint64_t sectors = spc > 0x80 ? (256 - spc <= 20 ? 1ULL << (256 - spc) : 0) : spc;
    const bool powerOfTwo = sectors != 0 && (sectors & (sectors - 1)) == 0;
    if (bytesPerSector < 256 || bytesPerSector > 4096 || (bytesPerSector & (bytesPerSector - 1)) ||
        !powerOfTwo || sectors * bytesPerSector > (2u << 20)) {
        return g;
    }
    g.clusterBytes = sectors * bytesPerSector;
    g.recordSize = Get<DWORD>(volumeData + 48);
    if (g.recordSize < 512 || g.recordSize > 65536 || (g.recordSize & (g.recordSize - 1))) return g;
    g.totalClusters = Get<std::uint64_t>(volumeData + 16);
    if (g.totalClusters == 0) g.totalClusters = Get<std::uint64_t>(boot + 40) / sectors;
    const std::uint64_t mftLcn = Get<std::uint64_t>(volumeData + 64);
    if (g.totalClusters == 0 || g.totalClusters > (1ULL << 48) || mftLcn >= g.totalClusters) {
        return g;
    }
    g.mftStart = mftLcn * g.clusterBytes;
    g.validLength = Get<std::uint64_t>(volumeData + 56);
    g.valid = true;
    return g;
}

}  // namespace pxfa::ntfs
