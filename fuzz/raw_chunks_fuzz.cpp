// A raw block handed over in chunks: the first two bytes give the size of
// the first chunk; the rest goes in chunks of that size.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "PXFileArray.h"
#include "fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The machine first: the array is saved and searched on its drive C:.
    halvard::fuzz::MachineFolder();
    if (size < 2) return 0;
    const std::size_t chunk = std::max<std::size_t>(1, data[0] | (data[1] << 8));
    data += 2;
    size -= 2;
    CPXFileArray array;
    if (!array.StartSetRawData(static_cast<DWORD>(size))) return 0;
    for (std::size_t at = 0; at < size; at += chunk) {
        const std::size_t n = std::min(chunk, size - at);
        array.AddRawDataChunk(const_cast<std::uint8_t*>(data + at), static_cast<DWORD>(n));
    }
    if (array.EndSetRawData()) halvard::fuzz::Exercise(array);
    return 0;
}
