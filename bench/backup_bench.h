// The backup benchmark's sample PC and its peer command.
#pragma once

#include <filesystem>
#include <string>

#include "bench.h"

namespace bench {

// Files of the sample PC: 20,000, HALVARD_BENCH_BACKUP_FILES to change.
long BackupFileCount();

// The sample PC below `workDir` (made once): "c" holds Users\alice and
// Users\bob, "d" is an empty destination drive, "machine.ini" maps both.
std::filesystem::path SamplePc(const std::string& workDir);

// bsdtar writing the sample PC's Users folder as a ZIP on drive d.
Command BsdtarZip(const std::filesystem::path& pc, const std::string& password);

}  // namespace bench
