// Any text as a stored password: DecryptPassword either fails with an empty
// password or gives one that encrypts back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_machine.h"
#include "profiles/PXProfilManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    halvard::fuzz::MachineFolder();  // the pass phrase comes from the machine map
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    CPXProfilManager manager;
    manager.szPasswordProfilMgt = text;
    CPXString password(u"stale");
    if (!manager.DecryptPassword(password)) {
        if (!password.IsEmpty()) std::abort();
        return 0;
    }
    // Authenticated: it must be exactly what EncryptPassword writes (upper
    // or lower case hexadecimal).
    CPXProfilManager again;
    if (!again.EncryptPassword(password) ||
        again.szPasswordProfilMgt.CompareNoCase(text.c_str()) != 0)
        std::abort();
    return 0;
}
