/*
 * Sets up, once per process, the drive C: tree that the exported-function targets run against. It
 * copies the shipped GpExt.xml and Exclusions.xml into Components\Quenta, creates the user folders
 * with two small files, and registers a callback with SetCB. OnC resolves paths below that tree.
 * Fail prints the finding and aborts.
 */
#include "fuzz_front_end.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Halvard.h"
#include "fuzz_machine.h"

namespace halvard::fuzz {

namespace fs = std::filesystem;

namespace {

// Volatile, so the character reads in Callback are kept and a missing terminator shows up as an
// out-of-bounds read.
volatile std::size_t g_sink = 0;

// Reads every text to its terminator: one sent without its 0 is a finding
// of the sanitizers.
DWORD Callback(DWORD, void* d1, DWORD t1, void* d2, DWORD t2, void* d3, DWORD t3, void* d4, DWORD t4,
               void* d5, DWORD t5) {
    // Each of the five data pointers is paired with its type tag; only those tagged PXDTYPE_TEXT
    // are read, and the rest are skipped whatever they point to.
    const std::pair<void*, DWORD> data[] = {{d1, t1}, {d2, t2}, {d3, t3}, {d4, t4}, {d5, t5}};
    for (const auto& [datum, type] : data) {
        if (type != PXDTYPE_TEXT) continue;
        if (!datum) Fail("a text sent as null");
        for (const char16_t* c = static_cast<const char16_t*>(datum); *c; ++c) g_sink = g_sink + *c;
    }
    // Always answers 1, so no report is ever refused by the callback.
    return 1;
}

}  // namespace

const std::string& FrontEnd() {
    // A function-local static, so the copying, folder creation and SetCB registration happen on
    // the first call only; MachineFolder sets up the machine before the tree is built.
    static const std::string c = [] {
        const fs::path root = fs::path(MachineFolder()) / "c";
        const fs::path quenta = root / "Lumidor/Components/Quenta";
        fs::create_directories(quenta);
        for (const char* file : {"GpExt.xml", "Exclusions.xml"})
            fs::copy_file(fs::path(HALVARD_DATA_DIR) / file, quenta / file, fs::copy_options::overwrite_existing);
        for (const char* folder : {"Users/alice/Documents", "Users/alice/Pictures", "Users/bob/Documents",
                                   "Users/alice/AppData/Local/Brevant/Profiles"})
            fs::create_directories(root / folder);
        std::ofstream(root / "Users/alice/Documents/notes.txt") << "notes";
        std::ofstream(root / "Users/alice/Pictures/beach.jpg") << "jpg";
        // A nonzero answer from SetCB ends the run as a finding.
        if (SetCB(&Callback) != 0) Fail("SetCB");
        return root.string();
    }();
    return c;
}

std::string OnC(const std::string& relative) { return (fs::path(FrontEnd()) / relative).string(); }

void Fail(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

}  // namespace halvard::fuzz
