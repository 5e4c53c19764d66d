// Which files a backup takes: filters, single files and exclusion lists,
// turned into a list of Windows paths by walking the folders through the
// stand-in's listing calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "PXWinTypes.h"
#include "file_list.h"
#include "win/win.h"

namespace pxengine {

// One filter as CreateFilters received it (null texts as empty).
struct Filter {
    std::u16string name;
    std::u16string path;
    std::u16string extension;
    std::u16string file;
    DWORD kind = 0;
};

// Something chosen that the list cannot take: reported by the job as a
// skipped file with its Windows error. With `noteOnly`, an item passed over
// on purpose (a symbolic link inside a walked folder, never followed): no
// skipped file, only named to the caller.
struct Unlisted {
    std::u16string path;
    DWORD error = 0;
    bool noteOnly = false;
};

// The form in which the engine hands a path to the stand-in: "C:\..." as
// "\\?\C:\...", which Windows takes past MAX_PATH. Other paths unchanged.
std::u16string LongForm(std::u16string_view path);

// "jpg", ".jpg", "*.jpg" (any case) -> "jpg"; "", "*" and "*.*" -> "".
std::u16string NormalizeExtension(std::u16string_view extension);

// The extension of the last component of `path`, after its last dot,
// A-Z folded; "" without one.
std::u16string LastExtension(std::u16string_view path);

// A-Z folded copy.
std::u16string Fold(std::u16string_view text);

// The exclusion lists, as the engine keeps them.
class Exclusions {
public:
    void SetFolders(const std::vector<std::u16string>& folders);
    void SetFiles(const std::vector<std::u16string>& files);
    void SetExtensions(const std::vector<std::u16string>& extensions);

    // True when the folder (or file) at `foldedPath` is an excluded folder or
    // lies below one, on a path-component boundary.
    bool UnderExcludedFolder(std::u16string_view foldedPath) const;
    // True when the file is excluded by its whole path or its last extension,
    // or is itself named as an excluded folder. Its parent folders are not
    // looked at (the walk has done so).
    bool ExcludesFileItself(std::u16string_view foldedPath) const;

private:
    std::vector<std::u16string> folders_;         // folded, without trailing backslashes
    std::unordered_set<std::u16string> folderSet_;  // the same, for whole-path tests
    std::unordered_set<std::u16string> files_;      // folded
    std::unordered_set<std::u16string> extensions_; // folded, normalized
};

// Builds the list: the files of the folder filters (each root walked once
// for all the filters rooted there), then the single files of file filters
// and of `singleFiles`; regular files only, symbolic links never followed
// nor taken. Chosen paths are listed as the folders name them (a path spelt
// in another case takes each component's exact name). Each name once: two
// paths equal but for A-Z case are one entry only when they reach one name
// of one file (volume and file index); two names of one file (hard links)
// are two entries. Folders of whole-folder filters that hold nothing at
// all are listed as folders.
// `basePath` stands for empty filter paths. With `notBefore` (a FILETIME
// value, 0 for none), a file last written before it is left out, whichever
// filter or single file names it. What was chosen but cannot be listed (a
// chosen folder or single file that is not there, a folder that cannot be
// read, an item whose folder's listing could not look
// at it, a name Windows cannot hold, a single file that cannot be reached or
// whose path passes the host's limit, a chosen item that is itself a
// symbolic link) goes to `unlisted`, and so do, as notes only, the links met
// inside walked folders.
FileList BuildFileList(const std::vector<Filter>& filters,
                       const std::vector<std::u16string>& singleFiles, const Exclusions& exclusions,
                       std::u16string_view basePath, std::uint64_t notBefore = 0,
                       std::vector<Unlisted>* unlisted = nullptr);

// The files of `files` (by address, in order) but what lies in a job's storage folder, which a
// backup never takes into itself (each run would otherwise archive the one before). A path lies
// there when its text starts, A-Z folded, with the folder's on a component boundary and that part
// names the same folder (volume and file index). A storage folder that is a drive's root leaves out
// only the job's archive there: its volumes ("<name>.<n>.exe", "<name>.<n>.<extension>") and side
// files ("~<name>.*": lock, journal, temporary volumes).
std::vector<const ListedFile*> OutsideStorage(const std::vector<ListedFile>& files,
                                              std::u16string_view storage, std::u16string_view name,
                                              std::u16string_view extension);

}  // namespace pxengine
