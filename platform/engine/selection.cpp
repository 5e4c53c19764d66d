#include "selection.h"

#include <algorithm>
#include <unordered_map>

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

class Builder {
public:
    Builder(const Exclusions& exclusions, std::vector<ListedFile>& out, std::uint64_t notBefore)
        : exclusions_(exclusions), out_(out), notBefore_(notBefore) {}

    // Walks `root` once for every filter rooted there: a file is taken when
    // `all` is set or its extension is one of `extensions`.
    void WalkFolder(const std::u16string& root, bool all, const std::unordered_set<std::u16string>& extensions) {
        const std::u16string rootNoSep = root.substr(0, root.size() - 1);
        if (exclusions_.UnderExcludedFolder(Fold(rootNoSep))) return;
        // A root that is a symbolic link is not followed; a drive root ("C:\")
        // answers as a folder.
        const DWORD attributes = win::GetFileAttributesW(rootNoSep.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return;

        std::vector<std::u16string> pending{root};
        std::vector<std::u16string> subfolders;
        while (!pending.empty()) {
            const std::u16string folder = std::move(pending.back());
            pending.pop_back();
            subfolders.clear();
            WIN32_FIND_DATAW data;
            const std::u16string pattern = folder + u"*";
            HANDLE find = win::FindFirstFileW(pattern.c_str(), &data);
            if (find == INVALID_HANDLE_VALUE) continue;
            do {
                const std::u16string_view name(data.cFileName);
                if (name == u"." || name == u"..") continue;
                // Links are neither followed nor backed up.
                if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
                std::u16string full = folder;
                full += name;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    if (!exclusions_.UnderExcludedFolder(Fold(full))) subfolders.push_back(full + kSep);
                    continue;
                }
                if (!all && !extensions.count(LastExtension(name))) continue;
                if (WrittenBefore(data)) continue;
                const std::uint64_t size =
                    (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
                Take(std::move(full), size, /*checkFolders=*/false);
            } while (win::FindNextFileW(find, &data));
            win::FindClose(find);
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
        const DWORD attributes = win::GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            return;
        HANDLE find = win::FindFirstFileW(path.c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) return;
        win::FindClose(find);
        if (WrittenBefore(data)) return;
        const std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
        Take(std::move(path), size, /*checkFolders=*/true);
    }

private:
    // Whether the file was last written before the reference time (none: 0).
    bool WrittenBefore(const WIN32_FIND_DATAW& data) const {
        const std::uint64_t written =
            (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
        return notBefore_ != 0 && written < notBefore_;
    }

    void Take(std::u16string path, std::uint64_t size, bool checkFolders) {
        std::u16string folded = Fold(path);
        if (exclusions_.ExcludesFileItself(folded)) return;
        if (checkFolders && exclusions_.UnderExcludedFolder(folded)) return;
        if (!seen_.insert(std::move(folded)).second) return;
        out_.push_back({std::move(path), size});
    }

    const Exclusions& exclusions_;
    std::vector<ListedFile>& out_;
    std::uint64_t notBefore_;
    std::unordered_set<std::u16string> seen_;
};

}  // namespace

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

std::vector<ListedFile> BuildFileList(const std::vector<Filter>& filters,
                                      const std::vector<std::u16string>& singleFiles,
                                      const Exclusions& exclusions, std::u16string_view basePath,
                                      std::uint64_t notBefore) {
    std::vector<ListedFile> out;
    Builder builder(exclusions, out, notBefore);
    // Folder filters of one root are walked together: a category is one
    // filter per extension, all at the base path, and a drive is walked once
    // for all of them.
    struct Walk {
        std::u16string root;
        bool all = false;
        std::unordered_set<std::u16string> extensions;
    };
    std::vector<Walk> walks;
    std::unordered_map<std::u16string, std::size_t> walkOf;  // folded root -> index in walks
    std::vector<std::u16string> files;
    for (const auto& filter : filters) {
        if (filter.kind == 4) {
            std::u16string folder = FolderOfFilter(filter.path, basePath);
            if (folder.empty()) continue;
            const auto [it, added] = walkOf.emplace(Fold(folder), walks.size());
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
    return out;
}

}  // namespace pxengine
