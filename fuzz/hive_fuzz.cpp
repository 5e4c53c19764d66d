// An offline registry hive (the SYSTEM and SOFTWARE hives of an installed
// Windows), mounted, read and unmounted.
#include <cstddef>
#include <cstdint>

#include "fuzz_machine.h"
#include "win/registry.h"
#include "win/security.h"

namespace {

// Opens the key read-only and gives up quietly when it is missing. Each value name, the empty
// default name included, is queried twice: first into the full 522-byte buffer, then with a 2-byte
// size, so most values go through the buffer-too-small path. Results are ignored.
void ReadKey(const char16_t* path) {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, path, 0, win::KEY_READ, &key) != ERROR_SUCCESS) return;
    for (const char16_t* name : {u"CurrentVersion", u"ProductName", u"CSDVersion", u"ProductType",
                                 u"ProductSuite", u"Installed", u""}) {
        BYTE buffer[522];
        DWORD type = 0, size = sizeof buffer;
        win::RegQueryValueExW(key, name, nullptr, &type, buffer, &size);
        // The first query overwrote size with a byte count, so it is set again before the short
        // query.
        size = 2;
        win::RegQueryValueExW(key, name, nullptr, &type, buffer, &size);
    }
    win::RegCloseKey(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The static lambda runs on the first input only. The process gets both privileges before any
    // hive is mounted.
    static const bool privileges = [] {
        win::SetTokenPrivilegesForTesting({u"SeBackupPrivilege", u"SeRestorePrivilege"},
                                          {u"SeBackupPrivilege", u"SeRestorePrivilege"});
        return true;
    }();
    (void)privileges;
    halvard::fuzz::WriteHostFile("c/hive", data, size);
    // The input is mounted as HKLM\FZ. A hive that RegLoadKeyW refuses ends the input here.
    if (win::RegLoadKeyW(win::HKEY_LOCAL_MACHINE, u"FZ", u"C:\\hive") != ERROR_SUCCESS) return 0;
    ReadKey(u"FZ");
    ReadKey(u"FZ\\Microsoft\\Windows NT\\CurrentVersion");
    ReadKey(u"FZ\\ControlSet001\\Control\\ProductOptions");
    ReadKey(u"FZ\\WPA\\MediaCenter");
    // Unloading frees the name FZ for the next input's mount.
    win::RegUnLoadKeyW(win::HKEY_LOCAL_MACHINE, u"FZ");
    return 0;
}
