// Rebuilding the exclusion lists of the current profile record: the shipped
// "Exclusions.xml", the other users' folders and the NTFS metadata files of
// the user partition. Nothing here empties a list or hands one to the
// engine: the callers do both.
#pragma once

#include "PXWinTypes.h"

// Runs BuildExclusionsList. 0.
DWORD SetExcluded();

// What a count and a backup run do before the engine lists files: empty
// the excluded folders and files (the extensions are kept), SetExcluded,
// then hand the engine the folders, the files and the extensions.
void HandExclusionsToEngine();

// Appends the entries of the "general" section, then under an installed
// Windows the other users' folders and the "vista" section, in the
// recovery environment the "winre" section, then the NTFS metadata names
// at the root of the user partition. 0.
DWORD BuildExclusionsList();

// Appends the path and extension entries of one section of
// "Exclusions.xml". 0 when the file was read (also when the section is
// missing); 1 when the XML service cannot be had or the file not loaded.
DWORD GetExclusionsNode(LPCTSTR lpExclusionNode);
