// The FAT reader, entry side: turning the named items of a directory into
// entries of the index, checked against the mounted file system, and the
// walk through the file system that takes over when the two disagree.

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "PXFileArray.h"
#include "fileindex/child_index.h"
#include "fileindex/entry.h"
#include "win/errors.h"
#include "win/times.h"
#include "win/win.h"

using pxfa::Load;

namespace {

constexpr BYTE kVolumeLabel = 0x08;

// A DOS date and time from the volume, in local time, as UTC. A value that
// is not a real date or time leaves the time 0.
FILETIME LocalDosTime(WORD date, WORD time) {
    FILETIME local{}, utc{};
    if (win::DosDateTimeToFileTime(date, time, &local)) win::LocalFileTimeToFileTime(&local, &utc);
    return utc;
}

// A DOS date as midnight UTC; 0 when it is not a real date.
FILETIME DosDateAsUtc(WORD date) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>((date >> 9) + 1980);
    st.wMonth = (date >> 5) & 0x0F;
    st.wDay = date & 0x1F;
    FILETIME ft{};
    win::SystemTimeToFileTime(&st, &ft);
    return ft;
}

bool IsDotName(const WCHAR* name) {
    return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

// Writes `dir` "\" `name` into a description's path; false when it would
// not fit in 260 characters with its terminator.
bool SetPath(_tagPXFA_FILEINFO& info, const WCHAR* dir, std::size_t dirLength, const WCHAR* name) {
    const std::size_t nameLength = win::wcslen(name);
    if (dirLength + 1 + nameLength >= MAX_PATH) return false;
    std::memcpy(info.cFileName, dir, 2 * dirLength);
    info.cFileName[dirLength] = u'\\';
    std::memcpy(info.cFileName + dirLength + 1, name, 2 * nameLength);
    info.cFileName[dirLength + 1 + nameLength] = 0;
    return true;
}

std::u16string Folded(const WCHAR* name) {
    std::u16string out(name);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return out;
}

// The existence test of a directory's items through the file system. The
// folder is listed once and the listing answers for every item that it
// holds (names compared without regard to case, as paths resolve); an item
// it does not hold is asked for by its path, so that the answer stays the
// file system's own.
class ExistenceTest {
public:
    explicit ExistenceTest(const WCHAR* dir) : dir_(dir) {}

    bool Exists(const WCHAR* path, const WCHAR* name) {
        if (!listed_) List();
        if (names_.count(Folded(name))) return true;
        return win::PathFileExistsW(path) != FALSE;
    }

private:
    // Names only: the items' data would cost a call per item.
    void List() {
        listed_ = true;
        std::vector<std::u16string> names;
        if (!win::ListFolderNames((std::u16string(dir_) + u"\\*").c_str(), names)) return;
        names_.reserve(names.size());
        for (const std::u16string& name : names) names_.insert(Folded(name.c_str()));
    }

    const WCHAR* dir_;
    bool listed_ = false;
    std::unordered_set<std::u16string> names_;
};

}  // namespace

void CPXFileArray::BuildDirectory(FileList& list, WCHAR* path) try {
    if (m_dwFatFallback) return;
    std::size_t pathLength = 0;
    while (pathLength < MAX_PATH && path[pathLength] != 0) ++pathLength;
    if (pathLength >= MAX_PATH) return;

    ExistenceTest test(path);
    // The folder's entry is found once and its children indexed: each item
    // then costs one lookup, where resolving its full path would walk from
    // the root past every sibling on the way.
    const DWORD folder =
        ResolvePath(path, pathLength, nullptr, PXFA_ADD_LOOKUP_ONLY, 0, nullptr, SIZE_MAX);
    pxfa::ChildIndex children(folder);
    const auto enter = [&](_tagPXFA_FILEINFO& info, const WCHAR* name) {
        if (!folder) {
            GetDirectoryEntry(u"", &info, 0, 0, nullptr);
            return;
        }
        const std::size_t length = win::wcslen(name);
        const DWORD crc = pxfa::NameCRC(name, length);
        if (!children.Find(m_pBlock, name, length, crc, false))
            CreateDescribedEntry(info, name, length, folder, 0, nullptr);
    };
    for (FatEntry& item : list.itemList) {
        // "." and ".." name the folder and its parent; any other name that
        // begins with a dot (.profile, ._x) is an item like the others.
        if (item.name[0] == 0 || item.dwDeleted || IsDotName(item.name) || item.slots.empty()) {
            continue;
        }
        _tagPXFA_FILEINFO info{};
        // A path that would reach 260 characters is left out: it cannot be
        // entered, and its absence says nothing about the volume.
        if (!SetPath(info, path, pathLength, item.name)) continue;

        const BYTE* slot = item.slots.back().data();
        const BYTE attributes = item.bAttributes;
        info.dwFileAttributes = attributes;
        info.ftCreationTime = LocalDosTime(Load<WORD>(slot + 16), Load<WORD>(slot + 14));
        info.ftLastAccessTime = DosDateAsUtc(Load<WORD>(slot + 18));
        info.ftLastWriteTime = LocalDosTime(Load<WORD>(slot + 24), Load<WORD>(slot + 22));
        info.qwLastWriteTime = pxfa::Pack(info.ftLastWriteTime);
        info.qwFileSize = Load<DWORD>(slot + 28);

        if (attributes & kVolumeLabel) continue;
        const bool exists = test.Exists(info.cFileName, item.name);
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            if (exists) enter(info, item.name);
            continue;
        }
        if (exists) {
            enter(info, item.name);
            const DWORD first = (DWORD{Load<WORD>(slot + 20)} << 16) + Load<WORD>(slot + 26);
            // Once the walk through the file system has run, reading further
            // directories raw would add nothing.
            if (first != 0 && !m_dwFatFallback) ReadDir(first, info.cFileName);
            continue;
        }
        // The file system does not show this directory: the raw reading is
        // given up for a walk of the whole drive, once.
        if (m_dwFatFallback) continue;
        info.cFileName[2] = 0;
        FatAlternativeMethod(info.cFileName);
        m_dwFatFallback = 1;
        return;
    }
} catch (...) {
    win::SetLastErrorFromException();
}

void CPXFileArray::FatAlternativeMethod(const WCHAR* path) try {
    _tagPXFA_FILEINFO info{};
    std::size_t pathLength = 0;
    while (pathLength < MAX_PATH && path[pathLength] != 0) ++pathLength;
    if (pathLength + 4 >= MAX_PATH) return;
    std::u16string pattern(path, pathLength);
    pattern += u"\\*.*";

    WIN32_FIND_DATAW data{};
    HANDLE find = win::FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    // The folder's own entry, from its path (the drive's root entry, or the
    // entry this walk made for it one level up); every item is entered below
    // it under the name the listing gave.
    const DWORD folder = ResolvePath(path, pathLength, nullptr, 0, 0, nullptr, SIZE_MAX);
    if (!folder) {
        win::FindClose(find);
        return;
    }
    do {
        info.dwFileAttributes = data.dwFileAttributes;
        info.ftCreationTime = data.ftCreationTime;
        info.ftLastAccessTime = data.ftLastAccessTime;
        info.ftLastWriteTime = data.ftLastWriteTime;
        info.qwLastWriteTime = pxfa::Pack(data.ftLastWriteTime);
        info.qwFileSize = (ULONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
        const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (isFolder && IsDotName(data.cFileName)) continue;
        // An item whose path would not fit is left out (and, for a folder,
        // its contents with it).
        if (!SetPath(info, path, pathLength, data.cFileName)) continue;
        const DWORD entry = ResolveComponent(data.cFileName, win::wcslen(data.cFileName), folder,
                                             true, false, &info, 0, 0, nullptr);
        // A symbolic link is entered as the link and never followed: it
        // could lead back to an ancestor and make the walk endless.
        if (isFolder && entry && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            FatAlternativeMethod(info.cFileName);
        }
    } while (win::FindNextFileW(find, &data));
    win::FindClose(find);
} catch (...) {
    win::SetLastErrorFromException();
}

void CPXFileArray::BuildSystemTime(WORD time, WORD date, SYSTEMTIME& st) try {
    st.wYear = static_cast<WORD>((date >> 9) + 1980);
    st.wMonth = (date >> 5) & 0x0F;
    st.wDayOfWeek = 0;
    st.wDay = date & 0x1F;
    st.wHour = time >> 11;
    st.wMinute = (time >> 5) & 0x3F;
    st.wSecond = static_cast<WORD>((time & 0x1F) * 2);
    st.wMilliseconds = 0;
} catch (...) {
    win::SetLastErrorFromException();
}
