// The exclusions file (Exclusions.xml), read when the selection is counted:
// the lists are rebuilt from it, the other users' folders added, and the
// engine counts what remains of a small selection.
#include <cstddef>
#include <cstdint>

#include "Halvard.h"
#include "api/PXFBackup.h"
#include "fuzz_front_end.h"
#include "fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool selected = [] {
        halvard::fuzz::FrontEnd();
        SetBasePath(u"C:\\Users\\alice");
        AddElement(u"C:\\Users\\alice\\Documents");
        return true;
    }();
    (void)selected;
    halvard::fuzz::WriteHostFile("c/Lumidor/Components/Quenta/Exclusions.xml", data, size);
    GetCount();
    // The excluded extensions are kept for the library's life; each input
    // starts without those of the inputs before it.
    PXFBackup.PXProfile.arrExtensionsExcluded.RemoveAll();
    return 0;
}
