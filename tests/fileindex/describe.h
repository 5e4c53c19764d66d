// Builds indexes from file descriptions only, so that nothing is read from
// the disk.
#pragma once

#include <cstring>
#include <string>

#include "PXFileArray.h"

namespace halvard::testing {

inline _tagPXFA_FILEINFO Info(const std::u16string& path, DWORD attributes = FILE_ATTRIBUTE_ARCHIVE,
                              ULONGLONG size = 0, ULONGLONG lastWrite = 0) {
    _tagPXFA_FILEINFO info{};
    info.dwFileAttributes = attributes;
    info.qwFileSize = size;
    info.qwLastWriteTime = lastWrite;
    std::memcpy(info.cFileName, path.c_str(), 2 * (path.size() + 1));
    return info;
}

// Adds `path`; every folder on the way is described first. A path ending in
// "\" is added as a folder.
inline DWORD Describe(CPXFileArray& a, std::u16string path, ULONGLONG size = 0,
                      ULONGLONG lastWrite = 0, BYTE udLen = 0) {
    bool folder = !path.empty() && path.back() == u'\\';
    if (folder) path.pop_back();
    for (std::size_t cut = path.find(u'\\'); cut != std::u16string::npos; cut = path.find(u'\\', cut + 1)) {
        _tagPXFA_FILEINFO f = Info(path.substr(0, cut), FILE_ATTRIBUTE_DIRECTORY);
        if (!a.Add(nullptr, &f, 0, 0, nullptr)) return 0;
    }
    _tagPXFA_FILEINFO info =
        Info(path, folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE, size, lastWrite);
    return a.Add(nullptr, &info, 0, udLen, nullptr);
}

}  // namespace halvard::testing
