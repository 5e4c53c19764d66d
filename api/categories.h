// Categories of personal files: named groups of extensions read from the
// shipped "GpExt.xml", turned into engine filters by the category setters.
#pragma once

#include <initializer_list>

#include "PXWinTypes.h"
#include "strings/PXStringArray.h"

// Appends to `extensions` the text of every extension of every group of
// "GpExt.xml" named exactly `group`, in document order. 0 when the file was
// read (also when no group matched), 1 when the XML service cannot be had
// or the file cannot be loaded.
DWORD GetExtensionsOfGroup(LPCWSTR group, CPXStringArray& extensions);

// Removes from the engine every filter named like one of `groups`; the
// other filters stay, in their order. Nothing is touched when no filter has
// such a name.
void RemoveCategoryFilters(std::initializer_list<LPCWSTR> groups);
