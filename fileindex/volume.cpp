// Raw access to a volume: opening it by drive letter, detecting its file
// system from the boot sector, and reading sectors and FAT clusters.

#include <cstring>

#include "PXFileArray.h"
#include "fileindex/fat_geometry.h"
#include "win/errors.h"
#include "win/ioctl.h"
#include "win/win.h"

namespace {

bool BytesEqual(const BYTE* at, const char* text, std::size_t n) {
    return std::memcmp(at, text, n) == 0;
}

}  // namespace

// Returns 1 with m_dwFileSystem set to 12, 16 or 32 for FAT and 1 for NTFS; returns 0 with the
// handle closed and the last error set on any failure.
int CPXFileArray::OpenDrive(WCHAR letter) try {
    const WCHAR device[] = {u'/', u'/', u'.', u'/', letter, u':', 0};
    m_hVolume = win::CreateFileW(device, win::GENERIC_READ,
                                 win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                 win::OPEN_EXISTING,
                                 win::FILE_FLAG_NO_BUFFERING | win::FILE_FLAG_BACKUP_SEMANTICS,
                                 nullptr);
    if (m_hVolume == INVALID_HANDLE_VALUE) return 0;

    // The error is taken before CloseHandle runs, so the caller sees the failing call's error, not
    // what closing left behind.
    auto fail = [this](DWORD error) {
        win::CloseHandle(m_hVolume);
        m_hVolume = INVALID_HANDLE_VALUE;
        SetLastError(error);
        return 0;
    };

    m_dwFileSystem = 0;
    DWORD read = 0;
    if (win::SetFilePointer(m_hVolume, 0, nullptr, win::FILE_BEGIN) ==
            win::INVALID_SET_FILE_POINTER ||
        !win::ReadFile(m_hVolume, m_bootSector, sizeof m_bootSector, &read, nullptr)) {
        return fail(GetLastError());
    }
    // The whole boot sector must be present, because detection reads fields as far as offset 87.
    if (read < sizeof m_bootSector) return fail(GetLastError());

    const BYTE* boot = m_bootSector;
    // The tests run in order and a later match overrides an earlier one: a sector with FAT32 text
    // at 82 wins over FAT12/16 text at 54, and NTFS text at 3 wins over all.
    if (BytesEqual(boot + 54, "FAT12", 5)) m_dwFileSystem = 12;
    if (BytesEqual(boot + 54, "FAT16", 5)) m_dwFileSystem = 16;
    if (BytesEqual(boot + 82, "FAT32", 5)) m_dwFileSystem = 32;
    if (BytesEqual(boot + 3, "NTFS    ", 8)) {
        m_dwFileSystem = 1;
        DWORD returned = 0;
        if (!win::DeviceIoControl(m_hVolume, win::FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0,
                                  m_ntfsVolumeData, sizeof m_ntfsVolumeData, &returned,
                                  nullptr)) {
            return fail(GetLastError());
        }
    }
    // A recovery partition may carry no type text: its FAT count decides.
    if (m_dwFileSystem == 0 && BytesEqual(boot + 3, "RECOVERY", 8)) {
        // Offset 16 holds the FAT count: a nonzero count makes the volume FAT32, and zero makes it
        // NTFS.
        m_dwFileSystem = boot[16] != 0 ? 32 : 1;
        // Its NTFS volume data is not asked for; what an earlier volume left
        // must not pass for this one's.
        if (m_dwFileSystem == 1) std::memset(m_ntfsVolumeData, 0, sizeof m_ntfsVolumeData);
    }
    if (m_dwFileSystem == 0) return fail(ERROR_BAD_FORMAT);
    // Success clears the last error, so an error left by an earlier step cannot be read as this
    // call's.
    SetLastError(ERROR_SUCCESS);
    return 1;
} catch (...) {
    return win::FailedByException(0);
}

// Does nothing when no volume is open; clearing m_dwFileSystem makes GetFatSystem report 0
// afterwards.
void CPXFileArray::CloseDrive(void) try {
    if (m_hVolume == INVALID_HANDLE_VALUE) return;
    win::CloseHandle(m_hVolume);
    m_hVolume = INVALID_HANDLE_VALUE;
    m_dwFileSystem = 0;
} catch (...) {
    win::SetLastErrorFromException();
}

int CPXFileArray::GetFatSystem(void) { return static_cast<int>(m_dwFileSystem); }

int CPXFileArray::ReadLogicalSector(LONGLONG sector, void* buffer, DWORD size) try {
    // Bytes per sector, from boot-sector offset 11; for example, sector 100 at 512 bytes gives
    // position 51200.
    const LONGLONG bytesPerSector = pxfa::Load<WORD>(m_bootSector + 11);
    LONGLONG position = 0;
    // A sector number from a damaged volume must not wrap the position.
    if (sector < 0 || __builtin_mul_overflow(sector, bytesPerSector, &position)) return 0;
    // INVALID_SET_FILE_POINTER is also a valid low part of a large position, so only a nonzero
    // last error counts as failure.
    LONG high = static_cast<LONG>(position >> 32);
    if (win::SetFilePointer(m_hVolume, static_cast<LONG>(position & 0xFFFFFFFF), &high,
                            win::FILE_BEGIN) == win::INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS) {
        return 0;
    }
    DWORD read = 0;
    // Only a read of exactly `size` bytes counts as success.
    return win::ReadFile(m_hVolume, buffer, size, &read, nullptr) && read == size ? 1 : 0;
} catch (...) {
    return win::FailedByException(0);
}

// Cluster 0 reads the root directory start; any other value is a cluster number used as given and
// must lie in the data area.
int CPXFileArray::ReadCluster12(LONGLONG cluster, void* buffer, DWORD size) try {
    const pxfa::FatGeometry g = pxfa::ReadFatGeometry(m_bootSector, false);
    if (!g.valid) return 0;
    if (cluster == 0) return ReadLogicalSector(static_cast<LONGLONG>(g.rootStart), buffer, size);
    if (cluster < 0 || !g.IsDataCluster(static_cast<ULONGLONG>(cluster))) return 0;
    return ReadLogicalSector(static_cast<LONGLONG>(g.ClusterSector(cluster)), buffer, size);
} catch (...) {
    return win::FailedByException(0);
}

// Index 0 reads the root directory; other indices are shifted by 2 to cluster numbers, so index 5
// reads cluster 7.
int CPXFileArray::ReadCluster16(LONGLONG index, void* buffer, DWORD size) try {
    const pxfa::FatGeometry g = pxfa::ReadFatGeometry(m_bootSector, false);
    if (!g.valid) return 0;
    if (index == 0) return ReadLogicalSector(static_cast<LONGLONG>(g.rootStart), buffer, size);
    if (index < 0 || !g.IsDataCluster(static_cast<ULONGLONG>(index) + 2)) return 0;
    return ReadLogicalSector(static_cast<LONGLONG>(g.ClusterSector(index + 2)), buffer, size);
} catch (...) {
    return win::FailedByException(0);
}

// No root case here: index 0 is cluster 2, read with the FAT32 layout of the boot sector.
int CPXFileArray::ReadCluster32(LONGLONG index, void* buffer, DWORD size) try {
    const pxfa::FatGeometry g = pxfa::ReadFatGeometry(m_bootSector, true);
    if (!g.valid || index < 0 || !g.IsDataCluster(static_cast<ULONGLONG>(index) + 2)) return 0;
    return ReadLogicalSector(static_cast<LONGLONG>(g.ClusterSector(index + 2)), buffer, size);
} catch (...) {
    return win::FailedByException(0);
}
