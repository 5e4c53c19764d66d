/*
 * Writes a Windows shell link file that points at a path on a lettered drive. Build assembles, all
 * little-endian, the fixed 0x4C-byte header, a LinkInfo block with the volume and the target's
 * narrow and Unicode paths, an optional relative path and the terminal block. Save writes these
 * bytes to a new temporary file beside the link and renames it into place, replacing only an
 * existing shell link. Failures return FALSE with the reason in the last error.
 */
#include "ShellLink.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "win/system.h"
#include "win/volume.h"
#include "win/win.h"

namespace {

// 4+16+4+4+24+4+4+4+2+2+4+4 bytes make 0x4C, and the value also opens every link file, which
// IsShellLinkFile checks.
constexpr DWORD kHeaderSize = 0x4C;
// 00021401-0000-0000-C000-000000000046, in its stored byte order.
constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

constexpr DWORD kHasLinkInfo = 0x00000002;
constexpr DWORD kHasRelativePath = 0x00000008;
constexpr DWORD kIsUnicode = 0x00000080;
constexpr DWORD kVolumeIdAndLocalBasePath = 0x00000001;
constexpr DWORD kShowNormal = 1;
// The LinkInfo header with the offsets of the Unicode local base path and
// common path suffix.
constexpr DWORD kLinkInfoHeaderSize = 0x24;
constexpr DWORD kVolumeIdHeaderSize = 0x10;

BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

// Little-endian: Put16(0x1234) appends 0x34, then 0x12.
void Put16(std::string& out, WORD v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void Put32(std::string& out, DWORD v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Overwrites four bytes already reserved, for sizes and offsets known only after what follows them
// is built.
void Set32(std::string& out, std::size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutFileTime(std::string& out, const FILETIME& t) {
    Put32(out, t.dwLowDateTime);
    Put32(out, t.dwHighDateTime);
}

void PutAnsi(std::string& out, const std::u16string& text) {
    out += win::WideToAnsi(text.data(), text.size());
    out.push_back(0);
}

void PutUnicode(std::string& out, const std::u16string& text, bool terminate) {
    for (char16_t c : text) Put16(out, c);
    if (terminate) Put16(out, 0);
}

// Only ASCII letters are folded, so names that differ in any other case count as different.
WCHAR Fold(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - 32) : c; }

// "X:\..." with a letter; the text is then a path on that drive.
bool IsDrivePath(const std::u16string& path) {
    return path.size() >= 3 && Fold(path[0]) >= u'A' && Fold(path[0]) <= u'Z' && path[1] == u':' &&
           path[2] == u'\\';
}

std::vector<std::u16string> Components(const std::u16string& path) {
    std::vector<std::u16string> parts;
    // Index 3 skips the "X:\" prefix, and empty parts from doubled backslashes are dropped:
    // "C:\A\\B" gives [A, B].
    std::size_t start = 3;
    while (start < path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool SameName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

// The target as seen from the folder of the link (".\Emergency",
// "..\..\Emergency"), or empty when they lie on different drives.
std::u16string RelativePath(const std::u16string& target, const std::u16string& linkPath) {
    // A different drive letter gives no relative path, and Build then leaves out both the
    // relative-path flag and the string.
    if (Fold(target[0]) != Fold(linkPath[0])) return {};
    const std::u16string folder = linkPath.substr(0, linkPath.find_last_of(u'\\'));
    const auto from = Components(folder + u"\\");
    const auto to = Components(target);
    // For target "C:\A\B\Emergency" and link "C:\A\X\l.lnk", the common part is [A], one level is
    // climbed and the result is "..\B\Emergency"; with the link in "C:\A" the result is
    // ".\B\Emergency".
    std::size_t common = 0;
    while (common < from.size() && common < to.size() && SameName(from[common], to[common])) ++common;
    std::u16string relative;
    for (std::size_t i = common; i < from.size(); ++i) relative += u"..\\";
    if (relative.empty()) relative = u".\\";
    for (std::size_t i = common; i < to.size(); ++i) {
        relative += to[i];
        if (i + 1 < to.size()) relative += u"\\";
    }
    // The trailing separator is dropped when the target is a folder on the link's own path: target
    // "C:\A" gives "." from "C:\A\l.lnk" and ".." from "C:\A\B\l.lnk".
    if (common == to.size() && relative.size() > 1) relative.pop_back();  // the folder itself
    return relative;
}

struct TargetData {
    DWORD attributes = 0;
    FILETIME creation{}, access{}, write{};
    DWORD size = 0;
};

// What the header says of the target; all zero when it does not exist.
TargetData ReadTarget(const std::u16string& target) {
    TargetData data;
    // Access 0 asks only for the file information, and backup semantics let a folder be opened as
    // well.
    const HANDLE h = win::CreateFileW(target.c_str(), 0,
                                      win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                                      nullptr, win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return data;
    win::BY_HANDLE_FILE_INFORMATION info{};
    if (win::GetFileInformationByHandle(h, &info)) {
        data.attributes = info.dwFileAttributes;
        data.creation = info.ftCreationTime;
        data.access = info.ftLastAccessTime;
        data.write = info.ftLastWriteTime;
        // The header field holds 32 bits, so only the low part of the size is kept.
        data.size = info.nFileSizeLow;
    }
    win::CloseHandle(h);
    return data;
}

std::string VolumeId(const std::u16string& target) {
    const WCHAR root[4] = {target[0], u':', u'\\', 0};
    WCHAR label[MAX_PATH + 1] = {};
    DWORD serial = 0;
    // An unreadable volume still yields a VolumeID, with serial 0 and an empty label.
    if (!win::GetVolumeInformationW(root, label, MAX_PATH + 1, &serial, nullptr, nullptr, nullptr, 0)) {
        label[0] = 0;
        serial = 0;
    }
    std::string id;
    Put32(id, 0);  // size, set below
    Put32(id, win::GetDriveTypeW(root));
    Put32(id, serial);
    // The label follows the 16-byte header at once, so the label "DATA" makes the block 21 bytes.
    Put32(id, kVolumeIdHeaderSize);
    PutAnsi(id, label);
    Set32(id, 0, static_cast<DWORD>(id.size()));
    return id;
}

std::string LinkInfo(const std::u16string& target) {
    const std::string volume = VolumeId(target);
    std::string info(kLinkInfoHeaderSize, '\0');
    const DWORD volumeOffset = kLinkInfoHeaderSize;
    info += volume;
    const DWORD baseOffset = static_cast<DWORD>(info.size());
    PutAnsi(info, target);
    const DWORD suffixOffset = static_cast<DWORD>(info.size());
    PutAnsi(info, u"");
    const DWORD baseUnicodeOffset = static_cast<DWORD>(info.size());
    PutUnicode(info, target, true);
    const DWORD suffixUnicodeOffset = static_cast<DWORD>(info.size());
    PutUnicode(info, u"", true);
    // Offsets count from the start of LinkInfo, so the volume always sits at 36, right after the
    // zero-filled header.
    Set32(info, 0, static_cast<DWORD>(info.size()));
    Set32(info, 4, kLinkInfoHeaderSize);
    Set32(info, 8, kVolumeIdAndLocalBasePath);
    Set32(info, 12, volumeOffset);
    Set32(info, 16, baseOffset);
    Set32(info, 20, 0);  // no network location
    Set32(info, 24, suffixOffset);
    Set32(info, 28, baseUnicodeOffset);
    Set32(info, 32, suffixUnicodeOffset);
    return info;
}

// A name for the new file beside the link; short, so that it fits wherever
// the link's own path does.
std::u16string TemporaryPath(const std::u16string& linkPath, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    // Mixing the process id, a per-process counter and the attempt makes names differ between
    // processes, between calls and between retries.
    const unsigned value = (static_cast<unsigned>(::getpid()) << 12) ^ (counter++ * 2654435761u) ^ attempt;
    std::u16string name = u"~lnk";
    for (int i = 7; i >= 0; --i) name.push_back(u"0123456789ABCDEF"[(value >> (4 * i)) & 0xF]);
    name += u".tmp";
    // Everything through the last backslash of the link path is kept, so the file lands in the
    // link's folder.
    return linkPath.substr(0, linkPath.find_last_of(u'\\') + 1) + name;
}

bool WriteAll(HANDLE h, const std::string& bytes) {
    DWORD written = 0;
    return win::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

}  // namespace

void CShellLink::SetPath(LPCWSTR target) { target_ = target ? target : u""; }

std::string CShellLink::Build(LPCWSTR linkPath) const {
    const std::u16string link = linkPath ? linkPath : u"";
    // Both paths must have the "X:\" form, which also lets RelativePath and VolumeId read the
    // first character; an empty result is how Save learns Build failed.
    if (!IsDrivePath(target_) || !IsDrivePath(link)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    const std::u16string relative = RelativePath(target_, link);
    const TargetData data = ReadTarget(target_);

    std::string out;
    Put32(out, kHeaderSize);
    out.append(reinterpret_cast<const char*>(kLinkClsid), sizeof kLinkClsid);
    Put32(out, kHasLinkInfo | kIsUnicode | (relative.empty() ? 0 : kHasRelativePath));
    Put32(out, data.attributes);
    PutFileTime(out, data.creation);
    PutFileTime(out, data.access);
    PutFileTime(out, data.write);
    Put32(out, data.size);
    Put32(out, 0);  // icon index
    Put32(out, kShowNormal);
    Put16(out, 0);  // hot key
    Put16(out, 0);  // reserved
    Put32(out, 0);
    Put32(out, 0);

    out += LinkInfo(target_);
    if (!relative.empty()) {
        // The count is in UTF-16 units, and the string follows with no terminator.
        Put16(out, static_cast<WORD>(relative.size()));
        PutUnicode(out, relative, false);
    }
    // Four zero bytes end the link, with no extra data blocks.
    Put32(out, 0);  // terminal block: no extra data
    return out;
}

BOOL CShellLink::IsShellLinkFile(LPCWSTR path) {
    const HANDLE h = win::CreateFileW(path, win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                      win::OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    unsigned char head[20] = {};
    DWORD read = 0;
    const BOOL ok = win::ReadFile(h, head, sizeof head, &read, nullptr);
    win::CloseHandle(h);
    // The first 20 bytes must be 0x4C as a little-endian 32-bit value, followed by the link class
    // identifier.
    return ok && read == sizeof head && head[0] == kHeaderSize && head[1] == 0 && head[2] == 0 &&
           head[3] == 0 && std::memcmp(head + 4, kLinkClsid, sizeof kLinkClsid) == 0;
}

BOOL CShellLink::Save(LPCWSTR linkPath) {
    const std::string bytes = Build(linkPath);
    if (bytes.empty()) return FALSE;

    bool replace = false;
    const DWORD existing = win::GetFileAttributesW(linkPath);
    if (existing != INVALID_FILE_ATTRIBUTES) {
        // A folder, or any file that is not a shell link, is never overwritten.
        if (existing & FILE_ATTRIBUTE_DIRECTORY) return Fail(ERROR_ACCESS_DENIED);
        if (!IsShellLinkFile(linkPath)) return Fail(ERROR_FILE_EXISTS);
        replace = true;
    } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
        return FALSE;  // the folder is missing, or the path is not valid
    }

    std::u16string temporary;
    HANDLE h = INVALID_HANDLE_VALUE;
    // Up to 16 names are tried, and only a name already taken moves on to the next; any other
    // failure ends Save at once.
    for (unsigned attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = TemporaryPath(linkPath, attempt);
        h = win::CreateFileW(temporary.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return FALSE;
    }
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    const bool written = WriteAll(h, bytes);
    // The write error is taken before CloseHandle, which could change the last error.
    DWORD error = written ? ERROR_SUCCESS : ::GetLastError();
    win::CloseHandle(h);
    if (written) {
        const BOOL moved = replace ? win::MoveFileExW(temporary.c_str(), linkPath, win::MOVEFILE_REPLACE_EXISTING)
                                   : win::MoveFileW(temporary.c_str(), linkPath);
        if (moved) return TRUE;
        error = ::GetLastError();
    }
    // The temporary file is removed after any failure, and the error saved above is what the
    // caller sees.
    win::DeleteFileW(temporary.c_str());
    return Fail(error);
}
