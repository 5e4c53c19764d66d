// Drive identity of a destination: a drive letter to (disk name, partition
// number, volume name) and back.
#include "PXProfilManager.h"
#include "disks/PXDisks.h"
#include "support/PX_LOG.h"
#include "win/win.h"

namespace {

constexpr DWORD kNameUnits = 260;
constexpr char16_t kLetters[] = u"CDEFGHIJKLMNOPQRSTUVWXYZ";

// The name of disk `number`, or "" when it does not open or has none.
CString DiskName(DWORD number) {
    if (number == PXDISK_NONE) return CString();
    CPXDisk disk;
    if (!disk.Open(number)) return CString();
    WCHAR buffer[kNameUnits] = {};
    CString name;
    if (disk.GetName(buffer, kNameUnits)) name = buffer;
    disk.Close();
    return name;
}

// The volume name of partition `part` of disk `number` itself.
CString VolumeOnDisk(DWORD number, DWORD part) {
    if (number == PXDISK_NONE) return CString();
    CPXDisk disk;
    if (!disk.Open(number) || !disk.Enumerate()) return CString();
    CString volume;
    for (int j = 0; j < disk.GetPartitionCount(); ++j) {
        CPXPartition partition = disk.GetPartitionAt(j);
        if (partition.dwPartitionNumber != part) continue;
        WCHAR buffer[kNameUnits] = {};
        partition.GetVolume().GetVolumeName(buffer, kNameUnits);
        volume = buffer;
        break;
    }
    disk.Close();
    return volume;
}

struct LetterIdentity {
    CString disk;
    DWORD partition = 0;
    CString volume;
};

// The identity of one letter, the volume name taken from the letter's own
// disk: two disks of the same name never lend each other their volumes.
LetterIdentity IdentityOf(WCHAR letter) {
    LetterIdentity id;
    const DWORD number = CPXSystem::GetDiskNumber(letter);
    id.partition = CPXSystem::GetPartitionNumber(letter);
    if (number == PXDISK_NONE) return id;
    id.disk = DiskName(number);
    id.volume = VolumeOnDisk(number, id.partition);
    return id;
}

}  // namespace

BOOL CPXProfilManager::GetPhysicalPropertyofDrive(CString drive, CString& diskName,
                                                  DWORD& partition, CString& volumeName) {
    PXLog.Enter(u"Halvard - BOOL GetPhysicalPropertyofDrive()");
    diskName.Empty();
    volumeName.Empty();
    partition = 0;
    if (!drive.IsEmpty()) {
        const LetterIdentity id = IdentityOf(drive.GetAt(0));
        diskName = id.disk;
        partition = id.partition;
        volumeName = id.volume;
    }
    PXLog.Info(
        u"GetVolumeFromDiskPartition strLocationDiskName %s nLocationPart %d strVolumeName %s",
        diskName, partition, volumeName);
    return PXLog.Return(!diskName.IsEmpty() && !volumeName.IsEmpty() ? TRUE : FALSE);
}

BOOL CPXProfilManager::GetVolumeFromDiskPartition(CString strLocationDiskName, DWORD nLocationPart,
                                                  CString& strVolumeName) {
    strVolumeName.Empty();
    CPXSystem system;
    [[maybe_unused]] CPXError error;
    if (!system.EnumerateDisks() || system.GetDiskCount() < 1) return FALSE;
    bool found = false;
    for (int i = 0; i < system.GetDiskCount() && !found; ++i) {
        CPXDisk disk;
        if (!disk.Open(system.GetDiskAt(i).dwDiskNumber)) continue;
        WCHAR name[kNameUnits] = {};
        if (disk.GetName(name, kNameUnits) && win::_wcsicmp(name, strLocationDiskName) == 0 &&
            disk.Enumerate()) {
            for (int j = 0; j < disk.GetPartitionCount() && !found; ++j) {
                CPXPartition partition = disk.GetPartitionAt(j);
                if (partition.dwPartitionNumber != nLocationPart) continue;
                found = true;
                WCHAR volume[kNameUnits] = {};
                partition.GetVolume().GetVolumeName(volume, kNameUnits);
                if (volume[0]) strVolumeName = volume;
            }
        }
        disk.Close();
    }
    return strVolumeName.IsEmpty() ? FALSE : TRUE;
}

BOOL CPXProfilManager::GetLetter(CString diskName, DWORD partition, CString volumeName,
                                 CString& letter) {
    PXLog.Enter(u"Halvard - BOOL GetLetter()");
    // An identity without names says nothing about a drive: it matches none.
    if (diskName.IsEmpty() && volumeName.IsEmpty()) return PXLog.Return(FALSE);
    for (const char16_t* l = kLetters; *l; ++l) {
        const LetterIdentity id = IdentityOf(*l);
        if (id.disk == diskName && id.partition == partition && id.volume == volumeName) {
            letter = CString(*l, 1);
            return PXLog.Return(TRUE);
        }
    }
    return PXLog.Return(FALSE);
}
