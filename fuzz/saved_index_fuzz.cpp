// A saved index read back from a file.
#include <cstddef>
#include <cstdint>

#include "PXFileArray.h"
#include "fuzz_machine.h"
#include "win/win.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The host file c/input.bin is the machine's C:\input.bin.
    halvard::fuzz::WriteHostFile("c/input.bin", data, size);
    HANDLE file = win::CreateFileW(u"C:\\input.bin", win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING,
                                   0, nullptr);
    // A file that cannot be opened ends the input.
    if (file == INVALID_HANDLE_VALUE) return 0;
    CPXFileArray array;
    // Only an accepted load is exercised. The handle is closed either way.
    if (array.LoadFromFile(file)) halvard::fuzz::Exercise(array);
    win::CloseHandle(file);
    return 0;
}
