/*
 * Stores listed items compactly. Add splits each path at its last backslash, keeps the folder part
 * in a deque of strings that never move, and copies the name into blocks the list owns through
 * KeepName. Each ListedFile points at both, and Path joins them again on each call.
 */
#include "file_list.h"

#include <algorithm>
#include <new>
#include <utility>

namespace pxengine {

namespace {

// Units of one block of names: many names a block, and one block at most
// left partly empty.
constexpr std::size_t kBlockUnits = 32768;

}  // namespace

std::u16string ListedFile::Path() const {
    std::u16string path;
    path.reserve(parent->size() + nameLength);
    path += *parent;
    path += Name();
    return path;
}

void FileList::Add(std::u16string_view path, std::uint64_t size, bool folder) {
    const std::size_t cut = path.rfind(u'\\');
    const std::u16string_view parent =
        cut == std::u16string_view::npos ? u"" : path.substr(0, cut + 1);
    const std::u16string_view name = path.substr(parent.size());
    // Names are at most a path's length, far below a length's 16 bits.
    if (name.size() > UINT16_MAX) throw std::bad_alloc();
    // Only the item just before is compared, so "C:\a\x", "C:\b\y", "C:\a\z" keeps three folder
    // strings.
    if (folders_.empty() || folders_.back() != parent) folders_.emplace_back(parent);
    ListedFile file;
    file.parent = &folders_.back();
    file.name = KeepName(name);
    file.size = size;
    file.nameLength = static_cast<std::uint16_t>(name.size());
    file.folder = folder;
    files_.push_back(file);
}

const char16_t* FileList::KeepName(std::u16string_view name) {
    const std::size_t units = name.size() + 1;
    // A name too long for a block's default size gets a block of exactly its own size, and the old
    // block's free tail is left unused.
    if (units > blockFree_) {
        const std::size_t blockUnits = std::max(kBlockUnits, units);
        blocks_.push_back(std::make_unique_for_overwrite<char16_t[]>(blockUnits));
        next_ = blocks_.back().get();
        blockFree_ = blockUnits;
    }
    char16_t* kept = next_;
    std::copy(name.begin(), name.end(), kept);
    // The terminator is counted in `units`, so `name` stays a 0-terminated string.
    kept[name.size()] = 0;
    next_ += units;
    blockFree_ -= units;
    return kept;
}

FileList& FileList::operator=(FileList&& other) noexcept {
    files_ = std::move(other.files_);
    folders_ = std::move(other.folders_);
    blocks_ = std::move(other.blocks_);
    // The moved-from list gets no free room, so an Add on it starts a new block.
    next_ = std::exchange(other.next_, nullptr);
    blockFree_ = std::exchange(other.blockFree_, 0);
    return *this;
}

void FileList::Clear() {
    files_.clear();
    files_.shrink_to_fit();
    folders_.clear();
    folders_.shrink_to_fit();
    blocks_.clear();
    blocks_.shrink_to_fit();
    next_ = nullptr;
    blockFree_ = 0;
}

}  // namespace pxengine
