// The access control of files, as far as the host keeps it: a file's
// security descriptor here stands for its host mode bits (read, write and
// run for the owner, the group and others), which play the part of its
// DACL. Enough to copy one file's access to another, as a file put in the
// place of another must keep it, and to make a file its owner's alone.
#pragma once

#include "PXWinTypes.h"

namespace win {

constexpr DWORD DACL_SECURITY_INFORMATION = 0x4;

struct SECURITY_DESCRIPTOR {
    DWORD Revision;  // 1
    DWORD Mode;      // the host mode bits (0777 at most)
};

// The DACL of `path` (a symbolic link itself is not followed) into `sd`.
// FALSE and 87 for other information than DACL_SECURITY_INFORMATION or a
// null `sd`, 122 (with *needed set) when `length` is too small, and the
// errors of a path that does not resolve.
BOOL GetFileSecurityW(LPCWSTR path, DWORD information, SECURITY_DESCRIPTOR* sd, DWORD length,
                      DWORD* needed);

// Gives `path` the DACL of `sd`. FALSE and 87 for other information, a null
// or malformed descriptor; 5 for a symbolic link; 50 where the file system
// keeps no access of its own files (FAT through FUSE).
BOOL SetFileSecurityW(LPCWSTR path, DWORD information, const SECURITY_DESCRIPTOR* sd);

// Gives `path`, a file this process has just made, the DACL of `sd` where
// its file system keeps one: TRUE also where it keeps none, since every file
// there shows the access its mount gives, and a file of ours has none to
// keep private: where it has no call to change one (50 above), and where the
// mount refuses the change (5) to a user other than the owner it gives every
// file (IsMountsOwner: a stick mounted for the desktop's user and opened to
// all). FALSE with the errors of SetFileSecurityW otherwise.
BOOL SetFileSecurityWhereKept(LPCWSTR path, const SECURITY_DESCRIPTOR* sd);

// A protected DACL that grants the file's owner alone access, to read and
// write it (the files it is for are never run).
SECURITY_DESCRIPTOR OwnerOnlySecurityDescriptor();

}  // namespace win
