#include "names_meet.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "index_set.h"
#include "job.h"
#include "restored_name.h"
#include "win/text.h"

namespace pxengine {

namespace {

constexpr std::size_t kNone = std::string::npos;

// How a name comes back from the readers, truest first.
enum class Fidelity : unsigned char { AsIs, Recomposed, StandIn };

// Which of two items that meet stays: the lower.
struct Rank {
    Fidelity fidelity;
    std::size_t position;
    bool operator<(const Rank& other) const {
        return fidelity != other.fidelity ? fidelity < other.fidelity : position < other.position;
    }
};

// The component (from 0) in which `a` and `b`, names of as many components,
// first differ; kNone when they are equal.
std::size_t FirstDifferentComponent(std::string_view a, std::string_view b) {
    const auto differ = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (differ.first == a.end() && differ.second == b.end()) return kNone;
    return static_cast<std::size_t>(std::count(a.begin(), differ.first, '/'));
}

std::size_t Components(std::string_view name) {
    return static_cast<std::size_t>(std::count(name.begin(), name.end(), '/')) + 1;
}

// Whether `name` lies below the folder `folder`.
bool Below(std::string_view name, std::string_view folder) {
    return name.size() > folder.size() && name[folder.size()] == '/' && name.starts_with(folder);
}

// An item's entry name, the name readers restore it under, and from which
// component on they change it.
struct Spelling {
    std::string entry;
    std::string restored;
    std::size_t recomposedFrom = kNone;  // the first component a reader composes otherwise
    std::size_t standInFrom = kNone;     // the first component holding a stand-in

    // How the first `components` components come back.
    Fidelity Of(std::size_t components) const {
        if (standInFrom < components) return Fidelity::StandIn;
        if (recomposedFrom < components) return Fidelity::Recomposed;
        return Fidelity::AsIs;
    }
};

// FALSE for an item without an entry name, or one that a reader does not
// restore (`out.restored` is then empty): neither meets anything.
bool Spell(const ListedFile& file, Spelling& out) {
    const std::u16string path = file.Path();
    out.entry.clear();
    out.restored.clear();
    if (!ArchiveEntryName(path, out.entry)) return false;
    out.restored = RestoredName(out.entry);
    if (out.restored.empty()) return false;
    out.recomposedFrom = FirstDifferentComponent(out.entry, out.restored);
    out.standInFrom = kNone;
    // The host's bytes differ from the entry name exactly where a byte that
    // was not UTF-8 was given its stand-in.
    const bool strayByte = std::any_of(path.begin(), path.end(),
                                       [](char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; });
    if (strayByte)
        out.standInFrom =
            FirstDifferentComponent(win::WindowsNameToHost(EntryName(path)), out.entry);
    return true;
}

// How many folders `entry` shares whole with `previous`.
std::size_t SharedFolders(std::string_view entry, std::string_view previous) {
    const auto differ = std::mismatch(entry.begin(), entry.end(), previous.begin(), previous.end());
    return static_cast<std::size_t>(std::count(entry.begin(), differ.first, '/'));
}

// The items of a list, found again by the names they are restored under.
class Meetings {
public:
    explicit Meetings(const std::vector<const ListedFile*>& files)
        : files_(files), mayMeet_(files.size(), false), leftOut_(files.size(), NameLeftOut::No) {}

    // Each item under its restored name; each folder above items under its
    // restored name, once for each spelling, by an item below it (a folder
    // shared with the item before was added by it or earlier). An item
    // whose name's hash is met by another item or by a folder, added before
    // or after it, may meet it: only those are weighed.
    void Index() {
        std::string previous;
        for (std::size_t at = 0; at < files_.size(); ++at) {
            if (!Spell(*files_[at], mine_)) {
                if (!mine_.entry.empty() && mine_.restored.empty())
                    leftOut_[at] = NameLeftOut::NotRestored;
                previous.clear();
                continue;
            }
            const std::uint64_t named = hash_(mine_.restored);
            names_.Any(named, [&](std::size_t another) {
                mayMeet_[another] = mayMeet_[at] = true;
                return false;  // every one is marked
            });
            if (folders_.Any(named, [](std::size_t) { return true; })) mayMeet_[at] = true;
            names_.Add(named, at);
            std::size_t folder = 0;
            const std::size_t shared = SharedFolders(mine_.entry, previous);
            for (std::size_t slash = mine_.restored.find('/'); slash != std::string::npos;
                 slash = mine_.restored.find('/', slash + 1)) {
                if (++folder <= shared) continue;
                const std::uint64_t above =
                    hash_(std::string_view(mine_.restored).substr(0, slash));
                names_.Any(above, [&](std::size_t another) {
                    mayMeet_[another] = true;
                    return false;
                });
                folders_.Add(above, at);
            }
            previous.swap(mine_.entry);
        }
    }

    // At each name the spelling first in rank decides, of every item named
    // so and every folder above items spelt so. Folders merge: when a
    // folder decides, every file of the name is left out and every folder
    // stays; when a file does, all else is left out, a folder with all
    // below it.
    void Weigh() {
        for (std::size_t at = 0; at < files_.size(); ++at) {
            if (!mayMeet_[at] || !Spell(*files_[at], mine_)) continue;
            const std::string_view name = mine_.restored;
            const std::size_t depth = Components(name);
            const Rank rank{mine_.Of(depth), at};
            const bool folder = files_[at]->folder;
            std::optional<Rank> bestFile, bestFolder;
            (folder ? bestFolder : bestFile) = rank;
            const auto weigh = [&](std::optional<Rank>& best, const Rank& spelt) {
                if (!best || spelt < *best) best = spelt;
            };
            names_.Any(hash_(name), [&](std::size_t another) {
                if (another != at && Spell(*files_[another], other_) && other_.restored == name)
                    weigh(files_[another]->folder ? bestFolder : bestFile,
                          Rank{other_.Of(depth), another});
                return false;  // every one is weighed
            });
            // A file outranked by a file is left out; folders alone merge.
            if (!folder && bestFile->position != at) {
                leftOut_[at] = NameLeftOut::Meets;
                continue;
            }
            if (folder && !bestFile) continue;
            folders_.Any(hash_(name), [&](std::size_t below) {
                if (Spell(*files_[below], other_) && Below(other_.restored, name))
                    weigh(bestFolder, Rank{other_.Of(depth), below});
                return false;  // every spelling is weighed
            });
            if (!bestFolder) continue;
            const bool fileDecides = *bestFile < *bestFolder;
            if (folder ? fileDecides : !fileDecides)
                leftOut_[at] = NameLeftOut::Meets;
            else if (!folder)
                filesOverFolders_.emplace_back(name);
        }
    }

    // Leaves out what lies below a folder that a file was kept over. The
    // answer for an item holds for the next in the same folder.
    void LeaveOutBelowFiles() {
        if (filesOverFolders_.empty()) return;
        const std::unordered_set<std::string_view> lost(filesOverFolders_.begin(),
                                                        filesOverFolders_.end());
        std::optional<std::string> parent;
        bool parentLost = false;
        for (std::size_t at = 0; at < files_.size(); ++at) {
            if (!Spell(*files_[at], mine_)) continue;
            const std::string_view restored = mine_.restored;
            const std::size_t last = restored.rfind('/');
            const std::string_view folder =
                restored.substr(0, last == std::string::npos ? 0 : last);
            if (!parent || folder != *parent) {
                parent.emplace(folder);
                parentLost = false;
                for (std::size_t slash = restored.find('/');
                     slash != std::string::npos && !parentLost;
                     slash = restored.find('/', slash + 1))
                    parentLost = lost.count(restored.substr(0, slash)) != 0;
            }
            if (parentLost) leftOut_[at] = NameLeftOut::Meets;
        }
    }

    std::vector<NameLeftOut> LeftOut() { return std::move(leftOut_); }

private:
    const std::vector<const ListedFile*>& files_;
    const std::hash<std::string_view> hash_{};
    IndexSet names_;
    IndexSet folders_;
    std::vector<bool> mayMeet_;
    std::vector<NameLeftOut> leftOut_;
    std::vector<std::string> filesOverFolders_;  // restored names of files kept over a folder
    Spelling mine_;                              // of the item looked at
    Spelling other_;                             // of one it is weighed against
};

}  // namespace

std::vector<NameLeftOut> NamesLeftOut(const std::vector<const ListedFile*>& files) {
    Meetings meetings(files);
    meetings.Index();
    meetings.Weigh();
    meetings.LeaveOutBelowFiles();
    return meetings.LeftOut();
}

}  // namespace pxengine
