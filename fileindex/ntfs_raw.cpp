// NTFS records read straight from the volume's sectors: the raw scan that
// also sees records no longer in use, and the extents of an entry's data
// decoded from its record's run lists.

#include <algorithm>
#include <cstring>
#include <memory>

#include "PXFileArray.h"
#include "fileindex/entry.h"
#include "fileindex/ntfs_record.h"
#include "win/errors.h"
#include "win/win.h"

using pxfa::At;
using pxfa::ntfs::Get;

namespace {

namespace ntfs = pxfa::ntfs;

// The raw scan reads this many bytes of the MFT at a time.
constexpr std::uint64_t kScanChunk = 1 << 20;

}  // namespace

int CPXFileArray::AddNTFSVolume2(LPCWSTR path, PXFA_CALLBACK cb, std::uint64_t context) try {
    if (!StartNtfsScan(path)) return 0;
    if (m_hVolume == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    auto closeVolume = [this] {
        win::CloseHandle(m_hVolume);
        m_hVolume = INVALID_HANDLE_VALUE;
        m_dwFileSystem = 0;
    };

    const ntfs::Geometry g = ntfs::ReadGeometry(m_bootSector, m_ntfsVolumeData);
    if (m_dwFileSystem != 1 || !g.valid) {
        closeVolume();
        SetLastError(ERROR_BAD_FORMAT);
        return 0;
    }
    std::vector<PXFA_RUN> extents;
    if (!LoadMftExtents(extents)) {
        closeVolume();
        SetLastError(ERROR_READ_FAULT);
        return 0;
    }
    m_ntfsRecord.assign(12 + std::size_t{g.recordSize}, 0);
    m_ntfsAuxRecord.assign(12 + std::size_t{g.recordSize}, 0);

    // A damaged $MFT may claim more records than the whole device holds: the
    // scan never goes past what could be on it.
    std::uint64_t count = g.validLength / g.recordSize;
    win::LARGE_INTEGER device{};
    if (win::GetFileSizeEx(m_hVolume, &device) && device.QuadPart >= 0) {
        count = std::min(count, static_cast<std::uint64_t>(device.QuadPart) / g.recordSize);
    }
    const std::uint64_t step = std::max<std::uint64_t>(count == 0 ? 0 : (count - 1) / 850, 1);
    m_recordMap.clear();
    const DWORD start = m_dwUsed;
    std::uint64_t counter = 0;

    // Records are read a chunk at a time, from the top of the MFT down.
    const std::uint64_t perChunk =
        std::max<std::uint64_t>(std::min(kScanChunk / g.recordSize, count), 1);
    std::vector<BYTE> chunk(static_cast<std::size_t>(perChunk * g.recordSize));
    std::uint64_t chunkFirst = 0, chunkCount = 0;
    for (std::uint64_t r = count == 0 ? 0 : count - 1; r >= 1; --r) {
        if (r < chunkFirst || r >= chunkFirst + chunkCount) {
            chunkFirst = r + 1 > perChunk ? r + 1 - perChunk : 0;
            chunkCount = r + 1 - chunkFirst;
            if (!ReadMftBytes(extents, chunkFirst * g.recordSize, chunk.data(),
                              static_cast<DWORD>(chunkCount * g.recordSize), nullptr)) {
                chunkCount = 0;  // read record by record instead
            }
        }
        const BYTE* record = nullptr;
        if (chunkCount != 0) {
            record = chunk.data() + (r - chunkFirst) * g.recordSize;
        } else if (ReadMftBytes(extents, r * g.recordSize, chunk.data(), g.recordSize, nullptr)) {
            record = chunk.data();
        }
        if (record) ProcessMFTEntry2(r, const_cast<BYTE*>(record));
        if (cb && r % step == 0) cb(0, context, ++counter, 0);
    }
    RelinkDatabase(start, cb, context);
    m_recordMap.clear();
    closeVolume();
    return 1;
} catch (...) {
    return win::FailedByException(0);
}

int CPXFileArray::ProcessMFTEntry2(std::uint64_t record, void* buffer) try {
    if (!buffer || std::memcmp(buffer, "FILE", 4) != 0) return 0;
    const ntfs::Geometry g = ntfs::ReadGeometry(m_bootSector, m_ntfsVolumeData);
    if (!g.valid) {
        SetLastError(ERROR_BAD_FORMAT);
        return 0;
    }
    // The record as the volume holds it: the update sequence is applied to
    // a copy, and a record whose strides do not check is not read.
    if (m_ntfsRecord.size() < 12 + std::size_t{g.recordSize}) {
        m_ntfsRecord.assign(12 + std::size_t{g.recordSize}, 0);
        m_ntfsAuxRecord.assign(12 + std::size_t{g.recordSize}, 0);
    }
    BYTE* copy = m_ntfsRecord.data() + 12;
    std::memcpy(copy, buffer, g.recordSize);
    if (!ntfs::ApplyFixups(copy, g.recordSize)) {
        SetLastError(ntfs::ERROR_FILE_CORRUPT);
        return 0;
    }
    return ProcessRecord(copy, g.recordSize, record, Get<WORD>(copy + ntfs::kFlags));
} catch (...) {
    return win::FailedByException(0);
}

// The extents of the MFT, from the run list of record 0's $DATA (every run).
bool CPXFileArray::LoadMftExtents(std::vector<PXFA_RUN>& extents) {
    const ntfs::Geometry g = ntfs::ReadGeometry(m_bootSector, m_ntfsVolumeData);
    if (!g.valid) return false;
    std::vector<BYTE> record(g.recordSize);
    if (!ReadVolumeBytes(g.mftStart, record.data(), g.recordSize) ||
        std::memcmp(record.data(), "FILE", 4) != 0 ||
        !ntfs::ApplyFixups(record.data(), g.recordSize)) {
        return false;
    }
    bool found = false;
    ntfs::ForEachAttribute(record.data(), g.recordSize, [&](DWORD at, DWORD type, DWORD length) {
        const BYTE* attr = record.data() + at;
        if (type != ntfs::kData || attr[8] == 0 || attr[9] != 0 || length < 64) return true;
        extents.clear();
        found = DecodeRuns(attr, length, Get<WORD>(attr + 32), extents) && !extents.empty() &&
                std::none_of(extents.begin(), extents.end(),
                             [](const PXFA_RUN& r) { return r.qwPosition == PXFA_RUN_SPARSE; });
        return false;
    });
    return found;
}

// Reads `size` bytes of the MFT from byte `offset`, following its extents;
// `position` receives the volume position of the first byte.
bool CPXFileArray::ReadMftBytes(const std::vector<PXFA_RUN>& extents, std::uint64_t offset,
                                BYTE* out, DWORD size, std::uint64_t* position) {
    std::uint64_t base = 0;
    bool first = true;
    for (const PXFA_RUN& run : extents) {
        if (size == 0) break;
        if (offset >= base + run.qwLength) {
            base += run.qwLength;
            continue;
        }
        const std::uint64_t within = offset - base;
        const auto n = static_cast<DWORD>(std::min<std::uint64_t>(size, run.qwLength - within));
        if (first && position) *position = run.qwPosition + within;
        first = false;
        if (!ReadVolumeBytes(run.qwPosition + within, out, n)) return false;
        out += n;
        size -= n;
        offset += n;
        base += run.qwLength;
    }
    return size == 0;
}

// Decodes a run list starting at byte `start` of an attribute of `length`
// bytes. Bounded: the list must end inside the attribute, fields are at most
// 8 bytes, clusters stay inside the volume and no product overflows. A run
// without an offset field is sparse.
bool CPXFileArray::DecodeRuns(const BYTE* attr, DWORD length, DWORD start,
                              std::vector<PXFA_RUN>& runs) {
    const ntfs::Geometry g = ntfs::ReadGeometry(m_bootSector, m_ntfsVolumeData);
    if (!g.valid) return false;
    std::int64_t lcn = 0;
    for (DWORD at = start; at < length;) {
        const BYTE header = attr[at];
        if (header == 0) return true;
        const unsigned lengthBytes = header & 0x0F;
        const unsigned offsetBytes = header >> 4;
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8 ||
            std::uint64_t{at} + 1 + lengthBytes + offsetBytes > length) {
            return false;
        }
        std::int64_t offset = 0;
        const std::uint64_t clusters = RunAnalysis(const_cast<BYTE*>(attr + at), &offset);
        PXFA_RUN run{};
        if (clusters == 0 || clusters > g.totalClusters ||
            __builtin_mul_overflow(clusters, g.clusterBytes, &run.qwLength)) {
            return false;
        }
        if (offsetBytes == 0) {
            run.qwPosition = PXFA_RUN_SPARSE;
        } else {
            if (__builtin_add_overflow(lcn, offset, &lcn) || lcn < 0 ||
                static_cast<std::uint64_t>(lcn) + clusters > g.totalClusters) {
                return false;
            }
            run.qwPosition = GetLCNOffset(static_cast<std::uint64_t>(lcn));
        }
        runs.push_back(run);
        at += 1 + lengthBytes + offsetBytes;
    }
    return false;  // no end marker inside the attribute
}

std::uint64_t CPXFileArray::RunAnalysis(BYTE* run, std::int64_t* offset) {
    const unsigned lengthBytes = run[0] & 0x0F;
    const unsigned offsetBytes = run[0] >> 4;
    *offset = 0;
    if (lengthBytes > 8 || offsetBytes > 8) return 0;
    std::uint64_t length = 0;
    for (unsigned i = 0; i < lengthBytes; ++i) length |= std::uint64_t{run[1 + i]} << (8 * i);
    if (offsetBytes > 0) {
        std::uint64_t raw = 0;
        for (unsigned i = 0; i < offsetBytes; ++i) {
            raw |= std::uint64_t{run[1 + lengthBytes + i]} << (8 * i);
        }
        if (offsetBytes < 8 && ((raw >> (8 * offsetBytes - 1)) & 1)) {
            raw |= ~0ULL << (8 * offsetBytes);  // the field is signed
        }
        *offset = static_cast<std::int64_t>(raw);
    }
    return length;
}

std::uint64_t CPXFileArray::GetLCNOffset(std::uint64_t lcn) {
    const ntfs::Geometry g = ntfs::ReadGeometry(m_bootSector, m_ntfsVolumeData);
    std::uint64_t position = 0;
    if (!g.valid || __builtin_mul_overflow(lcn, g.clusterBytes, &position)) return 0;
    return position;
}

int CPXFileArray::FindRuns(void* attribute, std::vector<PXFA_RUN>& runs) try {
    const auto* attr = static_cast<const BYTE*>(attribute);
    const ntfs::Geometry g = ntfs::ReadGeometry(m_bootSector, m_ntfsVolumeData);
    // The attribute's own length bounds the walk, and no attribute is larger
    // than a record.
    const DWORD length = attr ? std::min(Get<DWORD>(attr + 4), g.recordSize) : 0;
    std::vector<PXFA_RUN> decoded;
    const DWORD start = length >= 34 ? (attr[8] ? Get<WORD>(attr + 32) : Get<WORD>(attr + 20)) : 0;
    if (!g.valid || length < 34 || !DecodeRuns(attr, length, start, decoded)) {
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    runs.insert(runs.end(), decoded.begin(), decoded.end());
    return runs.empty() ? 0 : 1;
} catch (...) {
    return win::FailedByException(0);
}

// Reads the MFT record of an entry (fixups applied); `position` receives its
// byte position on the volume.
bool CPXFileArray::ReadEntryRecord(DWORD index, std::vector<BYTE>& record,
                                   std::uint64_t& position) {
    if (m_hVolume == INVALID_HANDLE_VALUE && !OpenDrive(m_wcDrive)) return false;
    if (!IsValidEntry(index)) return false;
    const ntfs::Geometry g = ntfs::ReadGeometry(m_bootSector, m_ntfsVolumeData);
    std::vector<PXFA_RUN> extents;
    if (!g.valid || !LoadMftExtents(extents)) {
        SetLastError(ERROR_BAD_FORMAT);
        return false;
    }
    const std::uint64_t number = At(m_pBlock, index).mftRecord();
    record.assign(g.recordSize, 0);
    if (!ReadMftBytes(extents, number * g.recordSize, record.data(), g.recordSize, &position)) {
        return false;
    }
    if (std::memcmp(record.data(), "FILE", 4) != 0 ||
        !ntfs::ApplyFixups(record.data(), g.recordSize)) {
        SetLastError(ntfs::ERROR_FILE_CORRUPT);
        return false;
    }
    return true;
}

// Appends the extents of the $DATA attribute at `at` (`length` bytes) of an
// entry's record that lies at `position` on the volume: the bytes of its
// value inside the record when resident, its run list otherwise. false when
// the attribute is malformed.
bool CPXFileArray::AppendDataRuns(const std::vector<BYTE>& record, DWORD at, DWORD length,
                                  std::uint64_t position, std::vector<PXFA_RUN>& runs) {
    const BYTE* attr = record.data() + at;
    DWORD valueLength = 0;
    if (const BYTE* value = ntfs::ResidentValue(attr, length, valueLength)) {
        runs.push_back({valueLength, position + static_cast<std::uint64_t>(value - record.data())});
        return true;
    }
    return attr[8] != 0 && length >= 64 && DecodeRuns(attr, length, Get<WORD>(attr + 32), runs);
}

std::uint64_t CPXFileArray::GetRunList(DWORD index, std::vector<PXFA_RUN>& runs) try {
    std::vector<BYTE> record;
    std::uint64_t position = 0;
    if (!ReadEntryRecord(index, record, position)) return 0;
    const std::size_t before = runs.size();
    bool sound = true;
    ntfs::ForEachAttribute(record.data(), static_cast<DWORD>(record.size()),
                           [&](DWORD at, DWORD type, DWORD length) {
                               if (type == ntfs::kData) {
                                   sound = AppendDataRuns(record, at, length, position, runs);
                               }
                               return sound;
                           });
    if (!sound) {
        runs.resize(before);
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    return runs.size();
} catch (...) {
    return win::FailedByException(std::uint64_t{0});
}

void* CPXFileArray::FindEntryData(DWORD index, DWORD n) try {
    std::vector<BYTE> record;
    std::uint64_t position = 0;
    if (!ReadEntryRecord(index, record, position)) return nullptr;
    std::unique_ptr<PXFA_ENTRYDATA> data;
    DWORD seen = 0;
    ntfs::ForEachAttribute(record.data(), static_cast<DWORD>(record.size()),
                           [&](DWORD at, DWORD type, DWORD length) {
                               if (type != ntfs::kData || seen++ != n) return true;
                               data = std::make_unique<PXFA_ENTRYDATA>();
                               if (!AppendDataRuns(record, at, length, position, data->runs)) {
                                   data.reset();
                                   SetLastError(ERROR_INVALID_DATA);
                               }
                               return false;
                           });
    return data.release();
} catch (...) {
    return win::FailedByException<void*>(nullptr);
}

int CPXFileArray::ReadEntryData(void*, void*, DWORD) { return 1; }
