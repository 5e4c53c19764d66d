// A shell link (".lnk" file) in the published Shell Link binary format:
// the header with the ShellLink class identifier, a LinkInfo structure that
// names the target by its volume (drive type, serial number, label) and its
// local base path, the relative path from the link's folder in Unicode, and
// the terminal block. Explorer and the shell resolve such a link without an
// item-ID list, through the LinkInfo.
//
// Used the way the shell's link object is: SetPath, then Save.
#pragma once

#include <string>

#include "PXWinTypes.h"

class CShellLink {
public:
    // The target: a Windows path on a drive ("X:\folder"). It need not exist;
    // when it does, its attributes, times and size go into the header.
    void SetPath(LPCWSTR target);

    // Writes the link at `linkPath`: into a new file in the same folder, then
    // moved into place in one step, so that no half-written link is ever
    // seen. An existing file at `linkPath` is replaced only when it is itself
    // a shell link. TRUE when the link was saved. FALSE with the last-error
    // code: 123 (no target set, or a target or link path that is not a path
    // on a drive), 80 (a file that is not a shell link is in the way),
    // 5 (a folder is in the way), or the error of creating, writing or
    // moving the file; nothing is left behind on failure.
    BOOL Save(LPCWSTR linkPath);

    // The bytes Save writes for a link at `linkPath`, or empty (with 123)
    // when the target or `linkPath` is not a path on a drive.
    std::string Build(LPCWSTR linkPath) const;

    // TRUE when the file at `path` begins with a shell link header.
    static BOOL IsShellLinkFile(LPCWSTR path);

private:
    std::u16string target_;
};
