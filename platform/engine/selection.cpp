#include "selection.h"

#include <algorithm>
#include <unordered_map>

#include "index_set.h"
#include "win/win.h"

namespace pxengine {

namespace {

constexpr char16_t kSep = u'\\';

char16_t FoldUnit(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

std::u16string Slashes(std::u16string_view text) {
    std::u16string out(text);
    std::replace(out.begin(), out.end(), u'/', kSep);
    return out;
}

void StripTrailingSeparators(std::u16string& text) {
    while (!text.empty() && text.back() == kSep) text.pop_back();
}

// A folder path ending with one backslash: "D:" is the root "D:\"; an empty
// path stands for the base path. "" when neither gives a folder.
std::u16string FolderOfFilter(std::u16string_view path, std::u16string_view basePath) {
    std::u16string folder = Slashes(path.empty() ? basePath : path);
    if (folder.empty()) return folder;
    StripTrailingSeparators(folder);
    folder += kSep;
    return folder;
}

// The volume and file index of what `path` names, through an open handle.
struct Identity {
    DWORD volume = 0;
    std::uint64_t index = 0;
    bool operator==(const Identity&) const = default;
};

bool IdentityOf(const std::u16string& path, Identity& identity) {
    HANDLE handle = win::CreateFileW(LongForm(path).c_str(), 0,
                                     win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE, nullptr,
                                     win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    win::BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = win::GetFileInformationByHandle(handle, &info);
    win::CloseHandle(handle);
    if (!ok) return false;
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

// Starts a listing of the one item `path` names ("C:\\...\\name", no
// wildcard), at the entry of exactly that name when there is one: the
// listing matches names without regard to case, and may list several.
// Without one, at the entry that the lookup without regard to case takes.
HANDLE FindExactly(const std::u16string& path, WIN32_FIND_DATAW& data) {
    HANDLE find = win::FindFirstFileW(LongForm(path).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return find;
    const std::u16string_view name = std::u16string_view(path).substr(path.find_last_of(kSep) + 1);
    if (name == data.cFileName) return find;
    // A listing gives the identity of the entry it handed out last: a miss
    // starts over at the first one.
    WIN32_FIND_DATAW next;
    while (win::FindNextFileW(find, &next)) {
        if (name == next.cFileName) {
            data = next;
            return find;
        }
    }
    win::FindClose(find);
    return win::FindFirstFileW(LongForm(path).c_str(), &data);
}

// "C:\\..." with "." and ".." applied as the lookup of a path applies them
// (".." never above the drive's root); "C:" for the root itself. Any other
// text unchanged.
std::u16string Lexical(const std::u16string& text) {
    if (text.size() < 3 || text[1] != u':' || text[2] != kSep) return text;
    const std::size_t first = 2;
    std::vector<std::u16string> parts;
    for (std::size_t start = first; start < text.size();) {
        const std::size_t end = std::min(text.find(kSep, start + 1), text.size());
        std::u16string part = text.substr(start + 1, end - start - 1);
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(std::move(part));
        }
        start = end;
    }
    std::u16string out = text.substr(0, first);
    for (const auto& part : parts) out += kSep + part;
    return out;
}

// `path` with "." and ".." applied and each component spelt as the folder
// holding it names it (the exact name when there is one, else the one the
// lookup without regard to case takes), so that the job finds each file
// again by its exact name and one file chosen twice is one entry. What
// cannot be looked up, and a component with a wildcard, stay as given.
std::u16string AsNamed(const std::u16string& given) {
    if (given.find_first_of(u"*?") != std::u16string::npos) return given;
    const std::u16string path = Lexical(given);
    std::size_t start = path.find(kSep);
    if (start == std::u16string::npos) return path;
    std::u16string out = path.substr(0, start + 1);
    while (start + 1 < path.size()) {
        const std::size_t end = std::min(path.find(kSep, start + 1), path.size());
        const std::u16string component = path.substr(start + 1, end - start - 1);
        WIN32_FIND_DATAW data;
        HANDLE find = FindExactly(out + component, data);
        if (find == INVALID_HANDLE_VALUE) return out + path.substr(start + 1);
        win::FindClose(find);
        out += data.cFileName;
        if (end < path.size()) out += kSep;
        start = end;
    }
    return out;
}

// Whether `name` is a name of folder `folder` ("...\\") as it is spelt,
// not only without regard to case.
bool IsNameOf(const std::u16string& folder, const std::u16string& name) {
    std::vector<std::u16string> names;
    if (!win::ListFolderNames(LongForm(folder + name).c_str(), names)) return false;
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether paths `a` and `b`, equal but for A-Z case, reach one name of one
// file: wherever two of their components differ in case, one of the two is
// no name of its folder as spelt (a spelling that the lookup without regard
// to case takes to the other), and they lead to the same file.
bool SameEntry(const std::u16string& a, const std::u16string& b) {
    for (std::size_t start = a.find(kSep); start != std::u16string::npos && start + 1 < a.size();) {
        const std::size_t end = std::min(a.find(kSep, start + 1), a.size());
        const std::u16string componentA = a.substr(start + 1, end - start - 1);
        const std::u16string componentB = b.substr(start + 1, end - start - 1);
        if (componentA != componentB) {
            const std::u16string folder = a.substr(0, start + 1);
            if (IsNameOf(folder, componentA) && IsNameOf(folder, componentB)) return false;
        }
        start = end;
    }
    Identity identityA, identityB;
    return IdentityOf(a, identityA) && IdentityOf(b, identityB) && identityA == identityB;
}

class Builder {
public:
    Builder(const Exclusions& exclusions, FileList& out, std::uint64_t notBefore,
            std::vector<Unlisted>* unlisted)
        : exclusions_(exclusions), out_(out), notBefore_(notBefore), unlisted_(unlisted) {}

    // Walks `root` once for every filter rooted there: a file is taken when
    // `all` is set or its extension is one of `extensions`. With `all`, a
    // folder that holds nothing at all is listed as a folder.
    void WalkFolder(const std::u16string& chosen, bool all,
                    const std::unordered_set<std::u16string>& extensions) {
        const std::u16string rootNoSep = AsNamed(chosen.substr(0, chosen.size() - 1));
        const std::u16string root = rootNoSep + kSep;
        if (exclusions_.UnderExcludedFolder(Fold(rootNoSep))) return;
        // A root that is a symbolic link is not followed; a drive root ("C:\")
        // answers as a folder. One that is not there (a typo, a folder
        // removed, a drive unplugged) is reported like one that cannot be
        // read: the user chose it and gets nothing of it.
        const DWORD attributes = win::GetFileAttributesW(LongForm(rootNoSep).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            Report(rootNoSep, GetLastError());
            return;
        }
        // A chosen link is not followed, and the user hears of it.
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            Report(rootNoSep, ERROR_CANT_ACCESS_FILE);
            return;
        }
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return;

        std::vector<std::u16string> pending{root};
        std::vector<std::u16string> subfolders;
        while (!pending.empty()) {
            const std::u16string folder = std::move(pending.back());
            pending.pop_back();
            subfolders.clear();
            WIN32_FIND_DATAW data;
            const std::u16string pattern = LongForm(folder + u"*");
            HANDLE find = win::FindFirstFileW(pattern.c_str(), &data);
            bool empty = true;
            if (find == INVALID_HANDLE_VALUE) {
                // Only a root lists nothing at all when it is empty.
                const DWORD error = GetLastError();
                if (error != ERROR_FILE_NOT_FOUND) {
                    Report(folder.substr(0, folder.size() - 1), error);
                    continue;
                }
            } else {
                do {
                    const std::u16string_view name(data.cFileName);
                    if (name == u"." || name == u"..") continue;
                    empty = false;
                    std::u16string full = folder;
                    full += name;
                    // Links are neither followed nor backed up; the trace
                    // log names them.
                    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                        if (Wanted(full, name,
                                   (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, all,
                                   extensions))
                            Note(std::move(full));
                        continue;
                    }
                    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                        if (!exclusions_.UnderExcludedFolder(Fold(full))) subfolders.push_back(full + kSep);
                        continue;
                    }
                    if (!all && !extensions.count(LastExtension(name))) continue;
                    if (WrittenBefore(data)) continue;
                    const std::uint64_t size =
                        (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
                    Take(std::move(full), size, /*checkFolders=*/false, /*folder=*/false);
                } while (win::FindNextFileW(find, &data));
                // What the listing named but could not look at is left out,
                // and reported: never taken for an empty folder.
                std::vector<win::LeftOutName> unexamined;
                win::FindUnexaminedNames(find, unexamined);
                if (ReportNames(folder, unexamined, all, extensions)) empty = false;
            }
            // Names Windows cannot hold, read with the listing's own (a root
            // that lists nothing is read for them alone).
            std::vector<win::LeftOutName> invalid;
            const bool read = find != INVALID_HANDLE_VALUE
                                  ? win::FindLeftOutNames(find, invalid)
                                  : win::ListLeftOutNames(pattern.c_str(), invalid);
            if (find != INVALID_HANDLE_VALUE) win::FindClose(find);
            if (read && ReportNames(folder, invalid, all, extensions)) empty = false;
            if (empty && all) Take(folder.substr(0, folder.size() - 1), 0, /*checkFolders=*/false, /*folder=*/true);
            // Depth first, in listing order.
            for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
                pending.push_back(std::move(*it));
        }
    }

    void AddSingle(std::u16string path) {
        path = Slashes(path);
        if (path.empty() || path.back() == kSep) return;
        WIN32_FIND_DATAW data;
        // The exact path as a pattern: no wildcard gets through (the listing
        // refuses them in a folder part and the attributes below tell).
        if (path.find_first_of(u"*?") != std::u16string::npos) return;
        const std::u16string longPath = LongForm(path);
        const DWORD attributes = win::GetFileAttributesW(longPath.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            // A chosen file that is not there, or cannot be reached, is
            // reported, unless the exclusions would have left it out anyway.
            const DWORD error = GetLastError();
            const std::u16string plain = Lexical(path);
            const std::u16string folded = Fold(plain);
            if (!exclusions_.ExcludesFileItself(folded) && !exclusions_.UnderExcludedFolder(folded))
                Report(plain, error);
            return;
        }
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            Report(path, ERROR_CANT_ACCESS_FILE);  // a chosen link is not followed
            return;
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return;
        path = AsNamed(path);
        HANDLE find = FindExactly(path, data);
        if (find == INVALID_HANDLE_VALUE) {
            Report(path, GetLastError());
            return;
        }
        win::FindClose(find);
        if (WrittenBefore(data)) return;
        const std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
        Take(std::move(path), size, /*checkFolders=*/true, /*folder=*/false);
    }

private:
    // Whether the file was last written before the reference time (none: 0).
    bool WrittenBefore(const WIN32_FIND_DATAW& data) const {
        const std::uint64_t written =
            (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
        return notBefore_ != 0 && written < notBefore_;
    }

    void Take(std::u16string path, std::uint64_t size, bool checkFolders, bool folder) {
        std::u16string folded = Fold(path);
        if (!folder) {
            if (exclusions_.ExcludesFileItself(folded)) return;
            if (checkFolders && exclusions_.UnderExcludedFolder(folded)) return;
        }
        // Paths equal but for A-Z case name one file on Windows, but may name
        // two on a host that tells case apart: a path met twice is taken
        // once, two names are two entries even of one file (hard links).
        const std::uint64_t hash = std::hash<std::u16string>{}(folded);
        const auto met = [&](std::size_t earlier) {
            const ListedFile& listed = out_[earlier];
            if (listed.Parent().size() + listed.nameLength != path.size()) return false;
            const std::u16string other = listed.Path();
            return Fold(other) == folded && (other == path || SameEntry(path, other));
        };
        if (seen_.Any(hash, met)) return;
        seen_.Add(hash, out_.size());
        out_.Add(path, size, folder);
    }

    // Whether a walk with these filters would take the item `full` (a
    // folder, or a file named `name`) were it readable.
    bool Wanted(const std::u16string& full, std::u16string_view name, bool isFolder, bool all,
                const std::unordered_set<std::u16string>& extensions) const {
        const std::u16string folded = Fold(full);
        if (isFolder) return !exclusions_.UnderExcludedFolder(folded);
        if (!all && !extensions.count(LastExtension(name))) return false;
        return !exclusions_.ExcludesFileItself(folded);
    }

    // The items of `folder` that its listing left out (a name Windows cannot
    // hold, an item that could not be looked at) are reported, each with its
    // error, unless the filters or exclusions would not have taken them
    // anyway. TRUE when there are any.
    bool ReportNames(const std::u16string& folder, const std::vector<win::LeftOutName>& names,
                     bool all, const std::unordered_set<std::u16string>& extensions) {
        for (const auto& item : names) {
            const std::u16string full = folder + item.name;
            if (Wanted(full, item.name, item.folder, all, extensions)) Report(full, item.error);
        }
        return !names.empty();
    }

    // Each item is told once, however often the selection meets it (a
    // folder chosen inside another, a root spelt twice, a file chosen
    // inside a walked folder). A link that a walk passed over and that is
    // chosen as well is reported in place of the note.
    void Report(const std::u16string& path, DWORD error) {
        if (!unlisted_) return;
        const auto [it, added] = told_.emplace(path, unlisted_->size());
        if (added)
            unlisted_->push_back({path, error});
        else if ((*unlisted_)[it->second].noteOnly)
            (*unlisted_)[it->second] = {path, error};
    }

    // An item passed over on purpose, named for the caller's trace log.
    void Note(std::u16string path) {
        if (!unlisted_ || !told_.emplace(path, unlisted_->size()).second) return;
        unlisted_->push_back({std::move(path), 0, /*noteOnly=*/true});
    }

    const Exclusions& exclusions_;
    FileList& out_;
    std::uint64_t notBefore_;
    std::vector<Unlisted>* unlisted_;
    IndexSet seen_;  // positions in out_, by the hash of their folded paths
    // Paths reported or noted so far -> index in unlisted_.
    std::unordered_map<std::u16string, std::size_t> told_;
};

}  // namespace

std::u16string LongForm(std::u16string_view path) {
    const char16_t letter = path.size() >= 3 ? FoldUnit(path[0]) : 0;
    if (letter >= u'a' && letter <= u'z' && path[1] == u':' && path[2] == kSep) {
        std::u16string out = u"\\\\?\\";
        out += path;
        return out;
    }
    return std::u16string(path);
}

std::u16string Fold(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) c = FoldUnit(c);
    return out;
}

std::u16string NormalizeExtension(std::u16string_view extension) {
    std::size_t start = 0;
    while (start < extension.size() && (extension[start] == u'*' || extension[start] == u'.')) ++start;
    return Fold(extension.substr(start));
}

std::u16string LastExtension(std::u16string_view path) {
    const std::size_t sep = path.find_last_of(u"\\/");
    const std::u16string_view name = sep == std::u16string_view::npos ? path : path.substr(sep + 1);
    const std::size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos) return {};
    return Fold(name.substr(dot + 1));
}

void Exclusions::SetFolders(const std::vector<std::u16string>& folders) {
    folders_.clear();
    folderSet_.clear();
    for (const auto& entry : folders) {
        std::u16string folded = Fold(Slashes(entry));
        StripTrailingSeparators(folded);
        if (folded.empty() || !folderSet_.insert(folded).second) continue;
        folders_.push_back(std::move(folded));
    }
}

void Exclusions::SetFiles(const std::vector<std::u16string>& files) {
    files_.clear();
    for (const auto& entry : files) {
        if (!entry.empty()) files_.insert(Fold(Slashes(entry)));
    }
}

void Exclusions::SetExtensions(const std::vector<std::u16string>& extensions) {
    extensions_.clear();
    for (const auto& entry : extensions) {
        std::u16string normal = NormalizeExtension(entry);
        if (!normal.empty()) extensions_.insert(std::move(normal));
    }
}

bool Exclusions::UnderExcludedFolder(std::u16string_view foldedPath) const {
    for (const auto& folder : folders_) {
        if (foldedPath.size() < folder.size() || foldedPath.substr(0, folder.size()) != folder) continue;
        if (foldedPath.size() == folder.size() || foldedPath[folder.size()] == kSep) return true;
    }
    return false;
}

bool Exclusions::ExcludesFileItself(std::u16string_view foldedPath) const {
    const std::u16string key(foldedPath);
    if (files_.count(key) || folderSet_.count(key)) return true;
    return !extensions_.empty() && extensions_.count(LastExtension(foldedPath)) != 0;
}

FileList BuildFileList(const std::vector<Filter>& filters,
                       const std::vector<std::u16string>& singleFiles, const Exclusions& exclusions,
                       std::u16string_view basePath, std::uint64_t notBefore,
                       std::vector<Unlisted>* unlisted) {
    FileList out;
    if (unlisted) unlisted->clear();
    Builder builder(exclusions, out, notBefore, unlisted);
    // Folder filters of one root are walked together: a category is one
    // filter per extension, all at the base path, and a drive is walked once
    // for all of them.
    struct Walk {
        std::u16string root;
        bool all = false;
        std::unordered_set<std::u16string> extensions;
    };
    std::vector<Walk> walks;
    // Roots are told apart by their exact text: "Docs" and "docs" may be two
    // folders (a root spelt twice is walked twice, and its files taken once).
    std::unordered_map<std::u16string, std::size_t> walkOf;  // root -> index in walks
    std::vector<std::u16string> files;
    for (const auto& filter : filters) {
        if (filter.kind == 4) {
            std::u16string folder = FolderOfFilter(filter.path, basePath);
            if (folder.empty()) continue;
            const auto [it, added] = walkOf.emplace(folder, walks.size());
            if (added) walks.push_back({std::move(folder), false, {}});
            Walk& walk = walks[it->second];
            const std::u16string extension = NormalizeExtension(filter.extension);
            if (extension.empty()) walk.all = true;
            else walk.extensions.insert(extension);
        } else if (filter.kind == 0) {
            if (filter.file.empty()) {
                files.push_back(filter.path);
            } else {
                const std::u16string folder = FolderOfFilter(filter.path, basePath);
                if (!folder.empty()) files.push_back(folder + filter.file);
            }
        }
    }
    for (const auto& walk : walks) builder.WalkFolder(walk.root, walk.all, walk.extensions);
    for (const auto& file : files) builder.AddSingle(file);
    for (const auto& file : singleFiles) builder.AddSingle(file);
    // The list is kept through the whole backup, beside the archive's
    // directory: the room its growth left over would be held all along.
    out.Fit();
    return out;
}

namespace {

// "<name>.<n>.exe" or "<name>.<n>.<extension>", A-Z folded.
bool IsVolumeName(std::u16string_view file, const std::u16string& name, const std::u16string& extension) {
    const std::u16string folded = Fold(file);
    if (folded.size() <= name.size() + 1 || folded.compare(0, name.size(), name) != 0 || folded[name.size()] != u'.')
        return false;
    std::size_t pos = name.size() + 1;
    const std::size_t digits = pos;
    while (pos < folded.size() && folded[pos] >= u'0' && folded[pos] <= u'9') ++pos;
    if (pos == digits || pos >= folded.size() || folded[pos] != u'.') return false;
    const std::u16string_view rest = std::u16string_view(folded).substr(pos + 1);
    return rest == u"exe" || rest == extension;
}

// The job's own side files: "~<name>." and anything after, A-Z folded.
bool IsSideFileName(std::u16string_view file, const std::u16string& name) {
    const std::u16string folded = Fold(file);
    return folded.size() > name.size() + 2 && folded[0] == u'~' && folded.compare(1, name.size(), name) == 0 &&
           folded[name.size() + 1] == u'.';
}

}  // namespace

std::vector<const ListedFile*> OutsideStorage(const std::vector<ListedFile>& files,
                                              std::u16string_view storage, std::u16string_view name,
                                              std::u16string_view extension) {
    std::vector<const ListedFile*> out;
    out.reserve(files.size());
    std::u16string base = Slashes(storage);
    StripTrailingSeparators(base);
    if (base.empty()) {
        for (const auto& file : files) out.push_back(&file);
        return out;
    }
    const bool root = base.size() == 2 && base[1] == u':';
    const std::u16string foldedBase = Fold(base);
    const std::u16string foldedName = Fold(name);
    const std::u16string foldedExtension = NormalizeExtension(extension);
    Identity baseIdentity;
    const bool known = IdentityOf(root ? base + kSep : base, baseIdentity);
    std::unordered_map<std::u16string, bool>
        sameFolder;  // leading part as spelt -> names the storage folder
    for (const auto& file : files) {
        const std::u16string path = file.Path();
        const bool under = path.size() > base.size() && path[base.size()] == kSep &&
                           Fold(std::u16string_view(path).substr(0, base.size())) == foldedBase;
        if (under && root) {
            const std::u16string_view rest = std::u16string_view(path).substr(base.size() + 1);
            if (rest.find(kSep) == std::u16string_view::npos && !file.folder &&
                (IsVolumeName(rest, foldedName, foldedExtension) || IsSideFileName(rest, foldedName)))
                continue;
        } else if (under || (path.size() == base.size() && Fold(path) == foldedBase)) {
            const std::u16string lead = path.substr(0, base.size());
            auto it = sameFolder.find(lead);
            if (it == sameFolder.end()) {
                bool same = lead == base;
                Identity identity;
                if (!same && known && IdentityOf(lead, identity)) same = identity == baseIdentity;
                it = sameFolder.emplace(lead, same).first;
            }
            if (it->second) continue;
        }
        out.push_back(&file);
    }
    return out;
}

}  // namespace pxengine
