// Internal: opening a host path below a folder, never leaving it and
// following no symbolic link.
#pragma once

#include <sys/types.h>

#include <string>

namespace win {

// Opens `relative` (host names joined by "/", never "..") below the folder
// open as `dirFd`, with open flags `flags` (O_CLOEXEC added; `mode` when
// they create), following no symbolic link on the way or at the end (with
// O_PATH | O_NOFOLLOW a link at the end is opened as itself, for the caller
// to refuse) and never leaving the folder.
// The kernel checks all of it in one openat2 call; where that call is
// refused (a kernel without it, or a sandbox whose filter answers EPERM or
// ENOSYS to calls it does not know), the names are opened one at a time with
// the same guarantees and the same errors. -1 with errno otherwise: ELOOP
// for a link, EXDEV for a path that would leave the folder, ENOTDIR for a
// file on the way, ENOENT for a name missing, or the host's error.
int OpenBeneath(int dirFd, const std::string& relative, int flags, mode_t mode);

}  // namespace win
