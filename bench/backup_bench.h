// The backup benchmark's sample PC and its peer command.
#pragma once

#include <filesystem>
#include <string>

#include "bench.h"

namespace bench {

// Files of the sample PC: 20,000, HALVARD_BENCH_BACKUP_FILES to change.
long BackupFileCount();

// The sample PC below `workDir` (made once): "c" holds Users\alice (nearly
// every file) and Users\bob, and the program's data below Program Files;
// "d" is an empty destination drive; "machine.ini" maps both and names the
// registry file "hklm.reg" (install folder, alice's folder).
std::filesystem::path SamplePc(const std::string& workDir);

// bsdtar writing `what` ("Users", "Users/alice") of the sample PC's drive c
// as a ZIP on drive d.
Command BsdtarZip(const std::filesystem::path& pc, const std::string& password, const std::string& what);

}  // namespace bench
