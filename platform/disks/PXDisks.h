// Disks, partitions and volumes of the PC, answered from the machine map.
//
// Each drive of the map may carry an identity: `disk` (the disk's name),
// `partition` (its number on that disk) and `volume` (the volume's name);
// `disknumber` tells apart two disks that carry the same name (by default
// every disk name is one disk). A drive without `disk` and `volume` whose
// root folder lies on a host block device takes its identity from the
// host: the disk's kernel name (sysfs), the partition number (0 for a whole
// disk) and the file system's UUID (libblkid) as the volume name.
//
// Nothing is cached between objects: each CPXSystem and CPXDisk reads the
// map (and the host) afresh.
#pragma once

#include <string>
#include <vector>

#include "PXWinTypes.h"

constexpr DWORD PXDISK_NONE = 0xFFFFFFFF;

// What CPXSystem::GetDiskAt gives for one disk: 1472 bytes, the disk number
// at byte offset 20.
struct _Device_Prop {
    BYTE reserved1[20] = {};
    DWORD dwDiskNumber = PXDISK_NONE;
    BYTE reserved2[1448] = {};
};
static_assert(sizeof(_Device_Prop) == 1472);

class CPXVolume {
public:
    // The volume's name into `buffer` of `size` units, terminated; FALSE when
    // it has none or it does not fit (the buffer is then left empty).
    BOOL GetVolumeName(WCHAR* buffer, DWORD size) const;

    std::u16string strName;
};

class CPXPartition {
public:
    CPXVolume& GetVolume() { return volume_; }

    DWORD dwPartitionNumber = 0;

private:
    friend class CPXDisk;
    CPXVolume volume_;
};

class CPXDisk {
public:
    // Opens disk `number`; FALSE when there is no such disk.
    BOOL Open(DWORD number);
    // The disk's name into `buffer` of `size` units; FALSE when not open, the
    // disk has no name, or it does not fit.
    BOOL GetName(WCHAR* buffer, DWORD size) const;
    // Reads the disk's partitions; FALSE when not open.
    BOOL Enumerate();
    int GetPartitionCount() const { return static_cast<int>(partitions_.size()); }
    // Partition `index` of the last Enumerate; an empty partition (number 0,
    // no volume) outside the list.
    CPXPartition GetPartitionAt(int index) const;
    void Close();

private:
    bool open_ = false;
    DWORD number_ = PXDISK_NONE;
    std::u16string name_;
    std::vector<CPXPartition> partitions_;
};

class CPXSystem {
public:
    // The number of the disk that holds drive `letter`, or PXDISK_NONE.
    static DWORD GetDiskNumber(WCHAR letter);
    // The number of the partition that holds drive `letter`; 0 when it has none.
    static DWORD GetPartitionNumber(WCHAR letter);

    // Reads the list of disks; FALSE when the machine map cannot be read.
    BOOL EnumerateDisks();
    int GetDiskCount() const { return static_cast<int>(disks_.size()); }
    // Disk `index` of the last EnumerateDisks (disk number PXDISK_NONE
    // outside the list).
    _Device_Prop GetDiskAt(int index) const;

private:
    std::vector<DWORD> disks_;
};

// The error object of the disk library; it holds nothing here.
class CPXError {};
