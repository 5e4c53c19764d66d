/*
 * Names, reads back, lists and removes the side files an archive job keeps beside its volumes.
 * NewTag makes a job's tag and IsTag checks one. ParseSideFile reads a folded listed name, using
 * IsTag, ParseNumber and PlainComponent, and ListSideFiles gathers such names from a folder
 * listing. ListSideFilesOf keeps one archive's files. RemoveLeftoversOfOtherNames groups the
 * others by archive and removes them under each name's lock, deleting through ForceDelete only
 * files that Ours accepts.
 */
#include "side_files.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>

#include "win/lockfile.h"
#include "win/volume.h"
#include "win/win.h"

namespace pxengine {

namespace {

// A tag's time has at least this many hex digits (microseconds since 1970
// have 13 from 1978 on), so that no date or version number a user writes in
// a name ("2024-01-15", "1-2-3") reads as a tag.
constexpr std::size_t kTagTimeDigits = 12;

// Reads a folded name "~<archive>.<parts of its kind>" as volumes.h gives
// them, from its end: an archive's name may hold dots of its own.
bool ParseSideFile(std::u16string_view listed, SideFile& file) {
    if (listed.size() < 2 || listed[0] != u'~') return false;
    std::vector<std::u16string_view> parts;  // from the last
    std::u16string_view rest = listed.substr(1);
    // Splits off at most three dot-separated parts from the end, last first, so a dotted archive
    // name stays whole: "~a.b.3.<tag>.new" gives "new", the tag and "3", and leaves "a.b".
    for (std::size_t dot; parts.size() < 3 && (dot = rest.rfind(u'.')) != std::u16string_view::npos;
         rest.remove_suffix(rest.size() - dot))
        parts.push_back(rest.substr(dot + 1));
    std::size_t kindParts = 0;
    if (parts.size() == 3 && (parts[0] == u"new" || parts[0] == u"old") && IsTag(parts[1]) &&
        ParseNumber(parts[2], file.number)) {
        file.kind = parts[0] == u"new" ? SideFile::New : SideFile::Old;
        file.tag = parts[1];
        kindParts = 3;
    } else if (parts.size() >= 2 && (parts[0] == u"draft" || parts[0] == u"failed") &&
               IsTag(parts[1])) {
        file.kind = parts[0] == u"draft" ? SideFile::JournalDraft : SideFile::FailedMark;
        file.tag = parts[1];
        kindParts = 2;
    } else {
        return false;
    }
    // The archive's name is what lies before the kind's parts.
    std::u16string_view archive = listed.substr(1);
    // Each kind part goes with its leading dot; for "~x.7.<tag>.new", removing "new", the tag and
    // "7" leaves "x".
    for (std::size_t n = 0; n < kindParts; ++n) archive.remove_suffix(parts[n].size() + 1);
    // Rejects an empty archive name such as the one "~.<tag>.draft" leaves, and any name with
    // separators, wildcards or "..".
    if (!PlainComponent(archive)) return false;
    file.archive = archive;
    return true;
}

// The side files in `folder` whose names match `pattern` ("~<name>.*" or
// "~*"), regular files only; other names are left alone.
std::vector<SideFile> ListSideFiles(const std::u16string& folder, const std::u16string& pattern) {
    std::vector<SideFile> out;
    const std::u16string search = folder + u"\\" + pattern;
    WIN32_FIND_DATAW data;
    HANDLE find = win::FindFirstFileW(search.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return out;
    do {
        // Folders and reparse points are never parsed, so links are never taken as side files.
        if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        SideFile file;
        // The kind and archive are parsed from the folded name so they match regardless of case,
        // while `name` keeps the listed spelling that later deletes use.
        if (!ParseSideFile(Fold(data.cFileName), file)) continue;
        file.name = data.cFileName;
        out.push_back(std::move(file));
    } while (win::FindNextFileW(find, &data));
    win::FindClose(find);
    return out;
}

}  // namespace

std::u16string Number(std::uint64_t n, unsigned base, std::size_t least) {
    std::u16string digits;
    do {
        // Digits are prepended, least significant first, and zeros pad up to `least`: Number(255,
        // 16, 4) gives "00ff". The digit table holds sixteen entries, so `base` can be at most 16.
        digits.insert(digits.begin(), u"0123456789abcdef"[n % base]);
        n /= base;
    } while (n || digits.size() < least);
    return digits;
}

std::u16string NewTag() {
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The process id and the counter are decimal and the microsecond time is hex, as IsTag
    // expects.
    return Number(static_cast<unsigned>(::getpid())) + u"-" +
           Number(static_cast<std::uint64_t>(now), 16, kTagTimeDigits) + u"-" + Number(++counter);
}

bool IsTag(std::u16string_view text) {
    int part = 0;
    std::size_t length = 0;
    std::size_t timeDigits = 0;
    for (char16_t c : text) {
        if (c == u'-') {
            // A dash must follow a non-empty part, and a third dash fails.
            if (length == 0 || ++part > 2) return false;
            length = 0;
            continue;
        }
        const bool digit = c >= u'0' && c <= u'9';
        const bool hex = digit || (c >= u'a' && c <= u'f');
        // The middle part takes lowercase hex and the outer parts decimal, each at most 20
        // characters.
        if (!(part == 1 ? hex : digit) || ++length > 20) return false;
        if (part == 1) ++timeDigits;
    }
    return part == 2 && length > 0 && timeDigits >= kTagTimeDigits;
}

bool ParseNumber(std::u16string_view text, unsigned& out) {
    // At most nine digits keeps the value below 10^9, so the unsigned result cannot overflow.
    // Refusing a leading zero gives each number one spelling and never accepts 0.
    if (text.empty() || text.size() > 9 || text[0] == u'0') return false;
    out = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        out = out * 10 + (c - u'0');
    }
    return true;
}

bool PlainComponent(std::u16string_view text) {
    return !text.empty() && text.find_first_of(u"\\/:*?\"<>|") == std::u16string_view::npos &&
           text.find(u"..") == std::u16string_view::npos &&
           text.find(u'\0') == std::u16string_view::npos;
}

BOOL ForceDelete(const std::u16string& path) {
    if (win::DeleteFileW(path.c_str())) return TRUE;
    // Only access denied, as a read-only file gives, leads to the second attempt. Any other
    // failure keeps the delete's error.
    if (GetLastError() != ERROR_ACCESS_DENIED) return FALSE;
    HANDLE file =
        win::CreateFileW(path.c_str(), win::DELETE,
                         win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                         nullptr, win::OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    win::FILE_DISPOSITION_INFO_EX info{win::FILE_DISPOSITION_FLAG_DELETE |
                                       win::FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                       win::FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
    const BOOL removed =
        win::SetFileInformationByHandle(file, win::FileDispositionInfoEx, &info, sizeof info);
    // The error is saved across CloseHandle so the caller sees the disposition's own error.
    const DWORD error = GetLastError();
    win::CloseHandle(file);
    SetLastError(error);
    return removed;
}

bool Exists(const std::u16string& path) {
    return win::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Ours(win::OwnKind& kind, const std::u16string& path) {
    return kind.Holds(path.c_str()) != FALSE;
}

bool RemoveLeftover(win::OwnKind& kind, const std::u16string& path) {
    return Ours(kind, path) && ForceDelete(path);
}

std::vector<SideFile> ListSideFilesOf(const std::u16string& folder, const std::u16string& name) {
    // The pattern "~a.*" also matches "~a.b.<tag>.draft", whose archive is "a.b"; the filter drops
    // such names.
    std::vector<SideFile> out = ListSideFiles(folder, u"~" + name + u".*");
    const std::u16string archive = Fold(name);
    out.erase(std::remove_if(out.begin(), out.end(),
                             [&](const SideFile& file) { return file.archive != archive; }),
              out.end());
    return out;
}

void RemoveLeftoversOfOtherNames(const std::u16string& folder, const std::u16string& own,
                                 win::OwnKind& kind) {
    std::map<std::u16string, std::vector<SideFile>> byArchive;
    for (SideFile& file : ListSideFiles(folder, u"~*")) {
        if (file.archive != Fold(own)) byArchive[file.archive].push_back(std::move(file));
    }
    for (const auto& [archive, files] : byArchive) {
        const Names names{folder, archive, u"", u""};
        // A name with a journal is left untouched, because its commit is pending.
        if (Exists(names.Journal())) continue;
        const bool lockFileThere = Exists(names.Lock());
        win::LockFile lock;  // removes its file when it lets go
        // A wait of 0 gives up at once if the lock is held. The journal is checked again under the
        // lock, since a job may have written one in between.
        if (lock.Acquire(names.Lock(), 0) != 0 || Exists(names.Journal())) continue;
        bool removed = false;
        for (const SideFile& file : files)
            removed |= RemoveLeftover(kind, folder + u"\\" + file.name);
        // Releasing normally deletes the lock file. It is kept when nothing was removed and the
        // file existed before, since it may belong to another program.
        if (!removed && lockFileThere) lock.ReleaseKeepingFile();
    }
}

}  // namespace pxengine
