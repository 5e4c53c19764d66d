// A FAT12/16/32 volume read raw.
#include <cstddef>
#include <cstdint>

#include "PXFileArray.h"
#include "fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    halvard::fuzz::WriteHostFile("f.img", data, size);
    CPXFileArray array;
    if (array.OpenDrive(u'F')) {
        array.LoadFATVolume(u"F:");
        // The chains of the first clusters, followed as a caller of the FAT
        // members would, a few steps each.
        for (LONGLONG first = 2; first < 34; ++first) {
            LONGLONG cluster = first;
            for (int step = 0; step < 8; ++step) {
                const LONGLONG next = array.ReadNFatEntry(cluster);
                if (next < 2 || array.IsEOC(next) || array.IsBad(next)) break;
                cluster = next;
            }
        }
        array.CloseDrive();
    }
    halvard::fuzz::Exercise(array);
    return 0;
}
