// The machine's registry file (.reg text), read again for each input.
#include <cstddef>
#include <cstdint>

#include "fuzz_machine.h"
#include "win/machine.h"  // MachineError
#include "win/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    halvard::fuzz::MachineFolder();
    halvard::fuzz::WriteHostFile("hklm.reg", data, size);
    win::ReloadRegistryForTesting();
    try {
        for (const char16_t* path : {u"Software\\Brevant\\Recovery", u"SOFTWARE", u"", u"a\\b\\c"}) {
            win::HKEY key = nullptr;
            if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, path, 0, win::KEY_READ, &key) != ERROR_SUCCESS) {
                continue;
            }
            for (const char16_t* name : {u"InstallPath", u"UserPath", u"", u"x"}) {
                BYTE buffer[520];
                DWORD type = 0, bytes = sizeof buffer;
                win::RegQueryValueExW(key, name, nullptr, &type, buffer, &bytes);
            }
            win::RegCloseKey(key);
        }
    } catch (const win::MachineError&) {
        // A file that cannot be parsed is refused as a whole.
    }
    return 0;
}
