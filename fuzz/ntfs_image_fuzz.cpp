// An NTFS volume, read through the control calls and raw from its sectors.
#include <algorithm>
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

    // The data runs of the first few entries, read again from the volume,
    // whole and one $DATA attribute at a time.
    const std::vector<DWORD> entries = halvard::fuzz::EntriesOf(raw);
    for (std::size_t i = 0; i < entries.size() && i < 8; ++i) {
        std::vector<PXFA_RUN> runs;
        raw.GetRunList(entries[i], runs);
        for (DWORD n = 0; n < 2; ++n) delete static_cast<PXFA_ENTRYDATA*>(raw.FindEntryData(entries[i], n));
    }
    // The input's last kilobyte as an attribute handed to FindRuns, in a
    // buffer as long as the largest record it may read.
    std::vector<BYTE> attribute(65536, 0);
    const std::size_t tail = std::min<std::size_t>(size, 1024);
    std::copy(data + size - tail, data + size, attribute.begin());
    std::vector<PXFA_RUN> runs;
    raw.FindRuns(attribute.data(), runs);
    raw.CloseDrive();
    return 0;
}
