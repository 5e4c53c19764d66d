// Who made a file, as far as trusting it goes. In a folder that other users
// can write to (a shared or sticky folder), a file named as one of ours may
// have been planted. Owners tell that only where the file system keeps them:
// on FAT, exFAT, ntfs-3g without a user map, CIFS mounted with "uid=" and NFS
// that squashes users, every file shows the owner the mount gives, whoever
// wrote it. So a file is judged against the owner that a file this process
// creates in the same folder shows: a file of that owner, or of the system
// (root, uid 0, whose files no other user can plant), is of our kind. Where
// every file shows one owner this decides nothing, and what the file holds
// must.
#pragma once

#include <optional>
#include <string>

#include "PXWinTypes.h"

namespace win {

// Whether `owner`, shown by a file this process has just made, is the one the
// mount gives every file rather than the user this process runs as: the file
// system keeps no owners of its own there, nor modes, and the mount refuses
// any other user's change of a mode (a stick mounted for the desktop's user
// and opened to all), which changes nothing that another user could see.
bool IsMountsOwner(DWORD owner);

class OwnKind {
public:
    // `probe`: a free name in the folder for a file made new and removed at
    // once, of a naming scheme whose leftovers are removed (a kill between
    // the two leaves it).
    explicit OwnKind(std::u16string probe) : probe_(std::move(probe)) {}

    // TRUE when `path` (a symbolic link itself, never followed) is owned by
    // the system or by the owner of a file this process creates in the
    // folder (learnt on first use from the probe, made new through no link;
    // where it cannot be made, the user the process runs as). FALSE with 5
    // when another user owns it; with the errors of a path that does not
    // resolve (2 when it is missing).
    BOOL Holds(LPCWSTR path);

private:
    DWORD NewFileOwner();

    std::u16string probe_;
    std::optional<DWORD> owner_;
};

}  // namespace win
