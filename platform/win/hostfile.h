// Internal: Windows file data (attributes, times, size, index) from host data.
#pragma once

#include <cstdint>
#include <string_view>

#include "PXWinTypes.h"

namespace win {

struct HostFileData {
    DWORD attributes = 0;
    FILETIME creation{};  // birth time where the host keeps one, else the modification time
    FILETIME lastAccess{};
    FILETIME lastWrite{};
    std::uint64_t size = 0;   // 0 for folders and links
    std::uint64_t index = 0;  // inode number
    std::uint64_t device = 0;  // host device of the file system holding it
    DWORD links = 0;
    bool isFolder = false;
    bool isLink = false;
    bool isFile = false;  // a regular file
};

// Data of `path` relative to `dirFd` (AT_FDCWD for a host path, "" with an
// open descriptor). Links are not followed. `name` is the file's name, which
// decides the hidden attribute. A link gets 0x400, plus 0x10 when
// `linkToFolder`. FALSE with errno on failure.
bool StatHost(int dirFd, const char* path, std::string_view name, bool linkToFolder,
              HostFileData& out);

}  // namespace win
