// The geometry of a FAT volume, read from its boot sector and checked before
// anything else is read: a boot sector is outside input, and every position
// the FAT reader computes comes from it.
#pragma once

#include "PXWinTypes.h"
#include "fileindex/entry.h"

namespace pxfa {

struct FatGeometry {
    bool valid = false;
    ULONGLONG bytesPerSector = 0;
    ULONGLONG sectorsPerCluster = 0;
    ULONGLONG reservedSectors = 0;   // first sector of the first FAT
    ULONGLONG sectorsPerFat = 0;
    ULONGLONG rootStart = 0;         // FAT12/16: the fixed root region, in sectors
    ULONGLONG rootLength = 0;
    ULONGLONG dataStart = 0;         // first sector of data cluster 2
    ULONGLONG clusterCount = 0;      // data clusters: 2 .. clusterCount + 1
    DWORD rootCluster = 0;           // FAT32

    ULONGLONG ClusterBytes() const { return sectorsPerCluster * bytesPerSector; }
    ULONGLONG FatBytes() const { return sectorsPerFat * bytesPerSector; }
    bool IsDataCluster(ULONGLONG c) const { return c >= 2 && c - 2 < clusterCount; }
    // First sector of data cluster c (IsDataCluster(c)).
    ULONGLONG ClusterSector(ULONGLONG c) const { return dataStart + (c - 2) * sectorsPerCluster; }
};

// The geometry in the FAT12/16 layout (fixed root region, FAT size at
// offset 22) or the FAT32 layout (FAT size at 36, root cluster at 44).
// `valid` only when bytes per sector is a power of two from 512 to 4096,
// sectors per cluster a power of two, there is at least one FAT of a size
// above 0, the volume's sector count leaves room for at least one data
// cluster, and (FAT32) the root cluster lies within the volume.
inline FatGeometry ReadFatGeometry(const BYTE* boot, bool fat32) {
    FatGeometry g;
    const WORD bps = Load<WORD>(boot + 11);
    const BYTE spc = boot[13];
    const WORD reserved = Load<WORD>(boot + 14);
    const BYTE fats = boot[16];
    const WORD rootEntries = Load<WORD>(boot + 17);
    const WORD total16 = Load<WORD>(boot + 19);
    const DWORD total32 = Load<DWORD>(boot + 32);
    const DWORD fatSize = fat32 ? Load<DWORD>(boot + 36) : Load<WORD>(boot + 22);

    if (bps < 512 || bps > 4096 || (bps & (bps - 1)) != 0) return g;
    if (spc == 0 || (spc & (spc - 1)) != 0) return g;
    if (fats == 0 || fatSize == 0) return g;

    g.bytesPerSector = bps;
    g.sectorsPerCluster = spc;
    g.reservedSectors = reserved;
    g.sectorsPerFat = fatSize;
    const ULONGLONG fatEnd = reserved + ULONGLONG{fats} * fatSize;
    if (fat32) {
        g.dataStart = fatEnd;
        g.rootCluster = Load<DWORD>(boot + 44);
    } else {
        g.rootStart = fatEnd;
        g.rootLength = ((ULONGLONG{rootEntries} * 32 + bps - 1) / bps) & 0xFFFF;
        g.dataStart = g.rootStart + g.rootLength;
    }
    const ULONGLONG total = total16 ? total16 : total32;
    if (total <= g.dataStart) return g;
    g.clusterCount = (total - g.dataStart) / spc;
    if (g.clusterCount == 0) return g;
    if (fat32 && !g.IsDataCluster(g.rootCluster)) return g;
    g.valid = true;
    return g;
}

}  // namespace pxfa
