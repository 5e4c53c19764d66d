// The shortcut to the folder "Emergency" of the destination drive.
#pragma once

#include "PXWinTypes.h"

// Writes a shell link at `lpszPathLink` that points to `lpszPathObj`. 1 when
// the link file was saved, 0 otherwise (an existing file other than a shell
// link is never replaced).
int CreateLink(LPCWSTR lpszPathObj, LPCWSTR lpszPathLink);
