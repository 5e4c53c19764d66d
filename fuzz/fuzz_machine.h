// What every fuzz target shares: a machine of its own in a temporary folder
// (drive C: a folder; F: and N: devices backed by files the targets write),
// and a walk that touches every entry of an array that was accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "PXWinTypes.h"

class CPXFileArray;

namespace halvard::fuzz {

// Builds the machine on first use and returns its folder. A target calls it
// before anything reads the machine map: a map read earlier would describe
// this host, whose C: is its root.
const std::string& MachineFolder();

// Writes `data` to the host file behind `name` (a path relative to the
// machine's folder, such as "c/input.bin" or "f.img").
void WriteHostFile(const std::string& name, const std::uint8_t* data, std::size_t size);

// The offsets of an accepted array's entries, in block order.
std::vector<DWORD> EntriesOf(CPXFileArray& array);

// Reads every entry of `array` through its public members (paths, names,
// data, user data), runs the mutators that must stay safe on anything that
// was accepted, searches it and saves and loads it.
void Exercise(CPXFileArray& array);

// Searches the array: flat, over the tree by name and extension, and below
// its first folder. The sum of the offsets found.
std::uint64_t Search(CPXFileArray& array);

// Saves the array to a file and loads that into a new array, which must
// hold the same block (aborts otherwise: a finding).
void SaveAndLoad(CPXFileArray& array);

}  // namespace halvard::fuzz
