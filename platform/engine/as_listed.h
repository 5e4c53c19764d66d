// The file as listed: what the job reads for an entry of the list. The
// listing named a path; the job reads what is at that exact path when it
// gets there, of the kind listed, and nothing that a link, another case of
// the name, or a pipe swapped in would lead to. File numbers do not decide:
// an editor saves by writing a new file and renaming it over the name, and
// FAT, exFAT and many FUSE file systems give a file a new number whenever
// the kernel forgets its inode; the file at the name is the user's current
// version of the listed one either way. (Two names of one file, hard links,
// are told apart where the list is built, not here.)
#pragma once

#include <string>

#include "PXWinTypes.h"
#include "selection.h"
#include "win/win.h"

namespace pxengine {

// Opens the items of the list as listed, one after another. The folder of
// the last item opened stays open, itself opened by its exact names through
// no link: the next items of that folder are opened through it, by their
// own names alone, each in one host call.
class AsListed {
public:
    AsListed() = default;
    ~AsListed();
    AsListed(const AsListed&) = delete;
    AsListed& operator=(const AsListed&) = delete;

    // Opens the item of `listed` as listed: by its exact names, through no
    // symbolic link on the way or at the end, without waiting on what may
    // have taken its place, and only when it is of the listed kind (a
    // regular file, or a folder for a folder entry). Files are opened for
    // reading, folders only to be looked at. `info` receives what the item
    // is now: its size and times are those to store, not the listing's. The
    // handle; else INVALID_HANDLE_VALUE and the error to report in `error`:
    // 2 when no item has the exact name any more (also when only a name
    // differing in case is left, or its folder is gone), 3 when a folder on
    // the way is a file, 5 for a link, a pipe, a device or an item of the
    // other kind, or the error of opening it.
    HANDLE Open(const ListedFile& listed, win::BY_HANDLE_FILE_INFORMATION& info, DWORD& error);

private:
    // The folder that holds `folder`'s items, open; false with `error`.
    bool OpenFolder(std::u16string_view folder, DWORD& error);

    std::u16string folderPath_;  // as listed
    HANDLE folder_ = INVALID_HANDLE_VALUE;
};

}  // namespace pxengine
