// An NTFS volume, read through the control calls and raw from its sectors.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "PXFileArray.h"
#include "fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    halvard::fuzz::WriteHostFile("n.img", data, size);
    CPXFileArray array;
    array.LoadVolume(u"N:", nullptr, 0);
    halvard::fuzz::Exercise(array);

    CPXFileArray raw;
    if (raw.OpenDrive(u'N')) raw.AddNTFSVolume2(u"N:", nullptr, 0);
    raw.CloseDrive();
    halvard::fuzz::Exercise(raw);

    // The data runs of the first few entries, read again from the volume.
    const std::vector<DWORD> entries = halvard::fuzz::EntriesOf(raw);
    for (std::size_t i = 0; i < entries.size() && i < 8; ++i) {
        std::vector<PXFA_RUN> runs;
        raw.GetRunList(entries[i], runs);
    }
    raw.CloseDrive();
    return 0;
}
