// Any text as the machine map: the map read, then every question the
// library asks of it (drives and their volumes, network names, special
// folders, the host program and its version, the registry it names, the
// recovery switch, disks, partitions and volumes). A map that cannot be
// read fails with MachineError, never otherwise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "disks/PXDisks.h"
#include "PXPE.h"
#include "fuzz_machine.h"
#include "win/codepage.h"
#include "win/machine.h"
#include "win/registry.h"
#include "win/shell.h"
#include "win/system.h"
#include "win/volume.h"
#include "win/win.h"

namespace {

namespace fs = std::filesystem;

// The folder of the fuzzed map, with the files a map may name: a registry,
// drive folders, an image.
const fs::path& MapFolder() {
    // The folder is built once per process. It holds a user folder, a D folder, a one-byte file, a
    // 4096-byte zeroed image, and a .reg file defining the key that Ask reads back. Inputs can
    // name these files.
    static const fs::path folder = [] {
        const fs::path m = fs::path(halvard::fuzz::MachineFolder()) / "m";
        fs::create_directories(m / "c/Users/alice");
        fs::create_directories(m / "d");
        std::ofstream(m / "c/file.txt") << "x";
        std::ofstream(m / "d.img") << std::string(4096, '\0');
        std::ofstream(m / "hklm.reg") << "Windows Registry Editor Version 5.00\r\n\r\n"
                                         "[HKEY_LOCAL_MACHINE\\Software\\orvane\\lumidor]\r\n"
                                         "\"InstallPath\"=\"C:\\\\Lumidor\"\r\n";
        return m;
    }();
    return folder;
}

// Results are added into a volatile, so each call's result is stored rather than dropped.
volatile std::size_t g_sink = 0;

// Runs every query against the map just read. Several calls are repeated with very small buffers
// (2 units for volume names, network names and file-system names; 3 for the module name) to
// exercise truncation.
void Ask() {
    WCHAR buffer[MAX_PATH + 1] = {};
    for (const char16_t* root : {u"A:\\", u"C:\\", u"D:\\", u"E:\\", u"N:\\", u"P:\\", u"Z:\\"}) {
        g_sink = g_sink + win::GetDriveTypeW(root);
        WCHAR name[64], fileSystem[32];
        DWORD serial = 0, longest = 0, flags = 0;
        win::GetVolumeInformationW(root, name, 64, &serial, &longest, &flags, fileSystem, 32);
        // This call passes null for the optional outputs and 2-unit buffers.
        win::GetVolumeInformationW(root, name, 2, nullptr, nullptr, nullptr, fileSystem, 2);
        const WCHAR drive[3] = {root[0], u':', 0};
        DWORD length = MAX_PATH;
        win::WNetGetConnectionW(drive, buffer, &length);
        // The first call may have changed length, so it is reset to 2 for the short-buffer call.
        length = 2;
        win::WNetGetConnectionW(drive, buffer, &length);
        g_sink = g_sink + CPXSystem::GetDiskNumber(root[0]) + CPXSystem::GetPartitionNumber(root[0]);
        // This lists the drive root as "X:\*". The handle is closed only when a search was opened.
        const std::u16string pattern = std::u16string(root) + u"*";
        win::WIN32_FIND_DATAW found;
        HANDLE find = win::FindFirstFileW(pattern.c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) win::FindClose(find);
    }
    for (int csidl : {win::CSIDL_LOCAL_APPDATA, win::CSIDL_COMMON_DESKTOPDIRECTORY})
        win::SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE);
    win::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    win::GetModuleFileNameW(nullptr, buffer, 3);
    win::GetCurrentDirectoryW(MAX_PATH, buffer);
    g_sink = g_sink + win::GetOEMCP();
    if (win::GetModuleFileNameW(nullptr, buffer, MAX_PATH) > 0) {
        DWORD handle = 0;
        const DWORD size = win::GetFileVersionInfoSizeW(buffer, &handle);
        // The 1 MiB cap (1,048,576 bytes) bounds the buffer allocated from the reported size.
        if (size > 0 && size < (1u << 20)) {
            std::string data(size, '\0');
            if (win::GetFileVersionInfoW(buffer, handle, size, data.data())) {
                // The two string entries are read, then "\", the root block.
                for (const char16_t* block : {u"\\StringFileInfo\\040904B0\\ProductVersion",
                                              u"\\StringFileInfo\\040904B0\\OriginalFilename", u"\\"}) {
                    void* value = nullptr;
                    UINT units = 0;
                    win::VerQueryValueW(data.data(), block, &value, &units);
                }
            }
        }
    }
    // This is the key that the hklm.reg written by MapFolder defines. Its InstallPath value is
    // read into a 520-byte buffer.
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"Software\\orvane\\lumidor", 0, win::KEY_READ, &key) ==
        ERROR_SUCCESS) {
        BYTE value[520];
        DWORD type = 0, bytes = sizeof value;
        win::RegQueryValueExW(key, u"InstallPath", nullptr, &type, value, &bytes);
        win::RegCloseKey(key);
    }
    g_sink = g_sink + CPXPE().IsWinPE(0);
    CPXSystem system;
    if (system.EnumerateDisks()) {
        // Both the disk loop and the partition loop stop at 32, whatever counts the map reports.
        for (int i = 0; i < system.GetDiskCount() && i < 32; ++i) {
            const _Device_Prop prop = system.GetDiskAt(i);
            CPXDisk disk;
            if (!disk.Open(prop.dwDiskNumber)) continue;
            disk.GetName(buffer, MAX_PATH);
            if (disk.Enumerate()) {
                for (int p = 0; p <= disk.GetPartitionCount() && p < 32; ++p)
                    disk.GetPartitionAt(p).GetVolume().GetVolumeName(buffer, MAX_PATH);
            }
            disk.Close();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path map = MapFolder() / "machine.ini";
    {
        // The scope closes the stream, so the whole input is on disk before the map is read.
        std::ofstream out(map, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // The variable is set first, then the machine and the registry are reset. Without the resets,
    // Machine() could keep the previous input's map.
    setenv("HALVARD_MACHINE", map.c_str(), 1);
    win::ResetMachineForTesting();
    win::ReloadRegistryForTesting();
    try {
        // A map refused with MachineError ends the input. Any other exception escapes to the
        // fuzzer as a finding.
        win::Machine();
    } catch (const win::MachineError&) {
        return 0;  // refused as a whole
    }
    try {
        Ask();
    } catch (const win::MachineError&) {
        // A file the map names that cannot be read (the registry).
    }
    return 0;
}
