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
        array.CloseDrive();
    }
    halvard::fuzz::Exercise(array);
    return 0;
}
