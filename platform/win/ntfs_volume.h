// Internal: the NTFS driver's side of the control calls. It reads an NTFS
// volume from its device the way the file system would (boot sector, the
// master file table's runs and bitmap, update-sequence fixups) and answers
// FSCTL_GET_NTFS_VOLUME_DATA and FSCTL_GET_NTFS_FILE_RECORD.
//
// The device's bytes are outside input: every structure is checked before it
// is used and every read is bounded by the volume's size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "PXWinTypes.h"

namespace win::ntfs {

// ERROR_FILE_CORRUPT: a structure of the volume is damaged.
constexpr DWORD ERROR_FILE_CORRUPT = 1392;

// Applies the update-sequence fixups of a multi-sector record in place: the
// last two bytes of every 512-byte stride must hold the sequence number and
// get back the bytes saved in the array. false when the header's array does
// not fit the record or a stride does not end with the number.
bool ApplyFixups(BYTE* record, std::size_t size);

// The bytes of a volume.
class Device {
public:
    virtual ~Device() = default;
    // Reads up to `size` bytes at `position` (from the volume's start); the
    // count read, short at the end of the device or on an error.
    virtual std::size_t Read(std::uint64_t position, void* buffer, std::size_t size) = 0;
    // The bytes the device really holds from the volume's start; ~0 when it
    // cannot be told. Every size the volume claims is bounded by it.
    virtual std::uint64_t Size() = 0;
};

// One extent of the $MFT: `clusters` clusters from cluster `lcn`.
struct Extent {
    std::uint64_t vcn;
    std::uint64_t lcn;
    std::uint64_t clusters;
};

class Volume {
public:
    // Reads the boot sector and record 0 of the volume. Null with the error:
    // 1 (not NTFS), 30 (a read failed or fell short), 1392 (the MFT is
    // damaged).
    static std::unique_ptr<Volume> Open(std::unique_ptr<Device> device, DWORD& error);

    // FSCTL_GET_NTFS_VOLUME_DATA: the 96-byte NTFS_VOLUME_DATA_BUFFER.
    // FALSE with 122 when `outSize` is below 96.
    BOOL VolumeData(void* out, DWORD outSize, LPDWORD returned);

    // FSCTL_GET_NTFS_FILE_RECORD: `in` holds the 8-byte file reference
    // (masked to its 48-bit record number). Answers the highest in-use
    // record at or below it: NTFS_FILE_RECORD_OUTPUT_BUFFER (the record's
    // number, its length, then the record with its fixups applied).
    // FALSE with 87 (input shorter than 8 bytes, a number past the end or
    // no record in use at or below it), 122 (`out` shorter than 12 bytes and
    // a record), 30 (a read failed), 1392 (the record fails its checks).
    BOOL FileRecord(const void* in, DWORD inSize, void* out, DWORD outSize, LPDWORD returned);

    DWORD RecordSize() const { return recordSize_; }
    std::uint64_t RecordCount() const { return recordCount_; }

private:
    Volume() = default;
    bool Load(DWORD& error);
    bool ReadCached(std::uint64_t position, BYTE* out, std::size_t size);
    bool ReadMft(std::uint64_t offset, BYTE* out, std::size_t size);
    bool ReadValue(const BYTE* record, std::size_t attribute, std::uint64_t limit,
                   std::vector<BYTE>& out);
    bool DecodeRuns(const BYTE* attr, std::size_t length, std::uint64_t firstVcn,
                    std::vector<Extent>& out);
    bool InUse(std::uint64_t record) const;
    // The largest value read whole: `limit`, and never more than 64 MiB or
    // the device's own size (a value larger than its device is damage).
    std::uint64_t HeldValue(std::uint64_t limit) const;

    std::unique_ptr<Device> device_;
    BYTE boot_[512] = {};
    DWORD bytesPerSector_ = 0;
    DWORD bytesPerCluster_ = 0;
    DWORD recordSize_ = 0;
    std::uint64_t totalSectors_ = 0;
    std::uint64_t totalClusters_ = 0;
    std::uint64_t mftLcn_ = 0;
    std::uint64_t mft2Lcn_ = 0;
    std::uint64_t validLength_ = 0;
    std::uint64_t recordCount_ = 0;   // the records the $MFT claims
    std::uint64_t deviceBytes_ = 0;   // what the device really holds
    std::uint64_t recordsHeld_ = 0;   // the records that fit on the device
    std::uint64_t serial_ = 0;
    std::uint64_t freeClusters_ = 0;
    std::vector<Extent> extents_;  // the $MFT's runs, in VCN order, without holes
    std::vector<BYTE> bitmap_;     // the $MFT's $BITMAP: bit r set for a record in use

    // Chunks of the volume recently read: the scan walks the MFT downward, so
    // a few chunks serve thousands of consecutive requests.
    struct Chunk {
        std::uint64_t start = ~0ULL;
        std::size_t length = 0;
        std::uint64_t lastUse = 0;
        std::vector<BYTE> bytes;
    };
    static constexpr std::size_t kChunkSize = 256 * 1024;
    Chunk chunks_[4];
    std::uint64_t clock_ = 0;
};

}  // namespace win::ntfs
