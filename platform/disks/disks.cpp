/*
 * Builds a table from drive letter to disk identity afresh on every query, by walking the machine
 * map's drives. Drives naming a disk or volume take their identity from the map. The others,
 * unless remote, are looked up on the host through stat, sysfs and libblkid. CPXSystem reduces the
 * table to one letter's identity or to the sorted list of distinct disk numbers. CPXDisk::Open
 * finds a disk's name in it, and Enumerate collects that disk's partitions. Public methods that
 * build the table catch any exception and report failure or the empty value.
 */
#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "disks/PXDisks.h"
#include "win/machine.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;

struct Identity {
    DWORD disk = PXDISK_NONE;  // disk number
    std::u16string diskName;
    DWORD partition = 0;
    std::u16string volume;
};

// Host disks get numbers of their own, above those the map can give.
constexpr DWORD kHostDiskBase = 0x40000000;

// The identity of a drive whose root lies on a host block device.
std::optional<Identity> HostIdentity(const std::string& root,
                                     std::map<std::string, DWORD>& hostDisks) {
    // Device major number 0 marks file systems with no block device behind them, such as tmpfs;
    // those drives get no identity.
    struct stat st {};
    if (root.empty() || ::stat(root.c_str(), &st) != 0 || major(st.st_dev) == 0)
        return std::nullopt;
    const std::string dev =
        std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::error_code ec;
    // Resolves the sysfs link to the device's own directory. For a partition that directory lies
    // inside its disk's directory, which is why the parent names the disk.
    const fs::path sys = fs::canonical("/sys/dev/block/" + dev, ec);
    if (ec) return std::nullopt;
    Identity id;
    std::string diskName = sys.filename().string();
    const std::string deviceName = diskName;
    // Only partitions have this file. A whole disk keeps partition 0 and its own name.
    if (std::ifstream part(sys / "partition"); part) {
        unsigned long n = 0;
        if (part >> n) id.partition = static_cast<DWORD>(n);
        diskName = sys.parent_path().filename().string();  // a partition lies below its disk
    }
    // The UUID is read from the device itself, the partition rather than its disk; without one,
    // the volume name stays empty.
    const std::string devnode = "/dev/" + deviceName;
    if (char* uuid = blkid_get_tag_value(nullptr, "UUID", devnode.c_str())) {
        id.volume = win::Utf8ToUtf16(uuid);
        std::free(uuid);
    }
    id.diskName = win::Utf8ToUtf16(diskName);
    // A disk name seen before keeps its number. New names get the base plus the count so far:
    // 0x40000000 for the first, 0x40000001 for the next.
    const auto [it, added] =
        hostDisks.emplace(diskName, kHostDiskBase + static_cast<DWORD>(hostDisks.size()));
    id.disk = it->second;
    return id;
}

// Every drive's identity, by letter; disks numbered as the header says.
std::map<WCHAR, Identity> Identities() {
    std::map<WCHAR, Identity> out;
    const win::MachineMap& map = win::Machine();
    std::map<std::u16string, DWORD> byName;
    DWORD next = 0;
    // Numbers given in the map are kept; names without one get the next
    // number that no drive of the map claims.
    auto taken = [&](DWORD n) {
        // Checks the explicit numbers of all map drives, not only those already visited, so an
        // automatic number never collides with one given later in the map.
        for (const auto& [letter, d] : map.drives)
            if (d.diskNumber == n) return true;
        for (const auto& [name, number] : byName)
            if (number == n) return true;
        return false;
    };
    // Shared across drives so that two letters on one host disk get the same number.
    std::map<std::string, DWORD> hostDisks;
    for (const auto& [letter, d] : map.drives) {
        if (d.disk.empty() && d.volume.empty()) {
            if (d.type != win::DriveType::Remote)
                if (auto host = HostIdentity(d.root, hostDisks)) out[letter] = *host;
            continue;
        }
        Identity id;
        id.diskName = d.disk;
        id.partition = d.partition;
        id.volume = d.volume;
        // For example, C: with diskNumber 0 and D: and E: both naming disk "backup": 0 is taken,
        // so D: gets 1 and E: reuses 1 by name.
        if (d.diskNumber != PXDISK_NONE) {
            id.disk = d.diskNumber;
        } else if (auto it = byName.find(d.disk); it != byName.end()) {
            id.disk = it->second;
        } else {
            while (taken(next)) ++next;
            id.disk = byName[d.disk] = next;
        }
        out[letter] = id;
    }
    return out;
}

std::optional<Identity> IdentityOf(WCHAR letter) {
    try {
        // Folds 'a'..'z' to 'A'..'Z' by subtracting 32 ('c', 0x63, becomes 'C', 0x43).
        if (letter >= u'a' && letter <= u'z') letter = static_cast<WCHAR>(letter - 32);
        const auto all = Identities();
        const auto it = all.find(letter);
        if (it == all.end()) return std::nullopt;
        return it->second;
    } catch (...) {
        return std::nullopt;
    }
}

// The buffer is emptied first, so every failure after the null check leaves an empty string.
// Success needs room for the terminator: "sda" needs size 4.
BOOL CopyOut(const std::u16string& text, WCHAR* buffer, DWORD size) {
    if (!buffer || size == 0) return FALSE;
    buffer[0] = 0;
    if (text.empty() || text.size() >= size) return FALSE;
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return TRUE;
}

}  // namespace

BOOL CPXVolume::GetVolumeName(WCHAR* buffer, DWORD size) const {
    return CopyOut(strName, buffer, size);
}

// Closing first means a failed Open leaves the object closed. The name comes from the first
// letter, in letter order, that lies on the disk.
BOOL CPXDisk::Open(DWORD number) {
    Close();
    if (number == PXDISK_NONE) return FALSE;
    try {
        for (const auto& [letter, id] : Identities()) {
            if (id.disk != number) continue;
            open_ = true;
            number_ = number;
            name_ = id.diskName;
            return TRUE;
        }
    } catch (...) {
    }
    return FALSE;
}

BOOL CPXDisk::GetName(WCHAR* buffer, DWORD size) const {
    if (!open_) return FALSE;
    return CopyOut(name_, buffer, size);
}

// Partitions come in the order of their first drive letter, and earlier results are discarded.
BOOL CPXDisk::Enumerate() {
    if (!open_) return FALSE;
    partitions_.clear();
    try {
        for (const auto& [letter, id] : Identities()) {
            if (id.disk != number_) continue;
            // A copy: clang does not let a lambda capture a structured binding.
            const auto partition = id.partition;
            // Two letters on the same partition number add only one entry, whose volume name comes
            // from the first of them.
            const bool known = std::any_of(
                partitions_.begin(), partitions_.end(),
                [&](const CPXPartition& p) { return p.dwPartitionNumber == partition; });
            if (known) continue;  // one partition seen through two letters
            CPXPartition p;
            p.dwPartitionNumber = id.partition;
            p.volume_.strName = id.volume;
            partitions_.push_back(p);
        }
        return TRUE;
    } catch (...) {
        partitions_.clear();
        return FALSE;
    }
}

CPXPartition CPXDisk::GetPartitionAt(int index) const {
    // Out of range gives a default partition, number 0 with an empty volume name.
    if (index < 0 || index >= GetPartitionCount()) return CPXPartition();
    return partitions_[static_cast<std::size_t>(index)];
}

void CPXDisk::Close() {
    open_ = false;
    number_ = PXDISK_NONE;
    name_.clear();
    partitions_.clear();
}

// A letter with no identity, or a failed lookup, gives PXDISK_NONE; GetPartitionNumber gives 0 in
// that case.
DWORD CPXSystem::GetDiskNumber(WCHAR letter) {
    const auto id = IdentityOf(letter);
    return id ? id->disk : PXDISK_NONE;
}

DWORD CPXSystem::GetPartitionNumber(WCHAR letter) {
    const auto id = IdentityOf(letter);
    return id ? id->partition : 0;
}

// Keeps each disk number once and sorts them. Host numbers from 0x40000000 follow any map numbers
// below that.
BOOL CPXSystem::EnumerateDisks() {
    disks_.clear();
    try {
        for (const auto& [letter, id] : Identities())
            if (std::find(disks_.begin(), disks_.end(), id.disk) == disks_.end())
                disks_.push_back(id.disk);
        std::sort(disks_.begin(), disks_.end());
        return TRUE;
    } catch (...) {
        disks_.clear();
        return FALSE;
    }
}

// Outside the list only the disk number carries meaning, left at PXDISK_NONE; the reserved bytes
// stay zero either way.
_Device_Prop CPXSystem::GetDiskAt(int index) const {
    _Device_Prop prop;
    if (index >= 0 && index < GetDiskCount())
        prop.dwDiskNumber = disks_[static_cast<std::size_t>(index)];
    return prop;
}
