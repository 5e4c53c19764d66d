// The list of files a backup takes, held in few bytes a file: a listed file
// keeps its folder's path (shared by every file listed from that folder) and
// its own name (in blocks of names the list owns), not its whole path. A
// list of a million files is kept through the whole backup, beside the
// archive's directory, and the paths alone would be most of its memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pxengine {

// A file of the list, with the size the listing gave it; or a folder of a
// walked filter with nothing below it taken, kept as a folder entry so that
// it comes back on restore. Valid as long as the list that made it.
struct ListedFile {
    const std::u16string* parent = nullptr;  // the folder's path, with its "\" (empty for none)
    const char16_t* name = nullptr;          // the item's own name, 0-terminated
    std::uint64_t size = 0;
    std::uint16_t nameLength = 0;
    bool folder = false;

    // The folder's path, ending in "\" ("" when the path names no folder).
    std::u16string_view Parent() const { return *parent; }
    std::u16string_view Name() const { return {name, nameLength}; }
    // The whole path, made on each call.
    std::u16string Path() const;
};

class FileList {
public:
    FileList() = default;
    FileList(FileList&& other) noexcept { *this = std::move(other); }
    FileList& operator=(FileList&& other) noexcept;
    // Copies would point into the original's folders and names.
    FileList(const FileList&) = delete;
    FileList& operator=(const FileList&) = delete;

    // Appends `path` (split at its last "\"), its folder shared with the
    // item appended before it when they are in one folder.
    void Add(std::u16string_view path, std::uint64_t size, bool folder);
    // Gives back the room the list's growth left over.
    void Fit() { files_.shrink_to_fit(); }
    void Clear();

    const std::vector<ListedFile>& Files() const { return files_; }
    std::size_t size() const { return files_.size(); }
    bool empty() const { return files_.empty(); }
    const ListedFile& operator[](std::size_t at) const { return files_[at]; }
    std::vector<ListedFile>::const_iterator begin() const { return files_.begin(); }
    std::vector<ListedFile>::const_iterator end() const { return files_.end(); }

private:
    const char16_t* KeepName(std::u16string_view name);

    std::vector<ListedFile> files_;
    std::deque<std::u16string> folders_;  // a deque: its elements never move
    std::vector<std::unique_ptr<char16_t[]>> blocks_;
    char16_t* next_ = nullptr;   // the first free unit of the last block
    std::size_t blockFree_ = 0;  // units left in the last block
};

}  // namespace pxengine
