// The backup benchmarks' sample PCs and their peer command.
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

// Size of the home folder of the backup case, in percent of the full mix
// (about 780 MiB): HALVARD_BENCH_HOME_PERCENT, default 25.
long HomePercent();

// The home PC below `workDir` (made once): drive c holds Users\alice, a home
// folder of photos, videos, sources, documents and a disk image; drive d,
// the machine map and the program's data as in SamplePc.
std::filesystem::path HomePc(const std::string& workDir);

// The machine around a sample PC's drive c (below `pc`): an empty drive d
// for the archives, the program's data where the registry says it is
// installed, and the map "machine.ini" naming both drives.
void WriteMachine(const std::filesystem::path& pc);

// bsdtar writing `what` ("Users", "Users/alice") of the sample PC's drive c
// as a ZIP on drive d.
Command BsdtarZip(const std::filesystem::path& pc, const std::string& password, const std::string& what);

}  // namespace bench
