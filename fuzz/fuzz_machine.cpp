#include "fuzz_machine.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "PXFileArray.h"

namespace halvard::fuzz {

namespace fs = std::filesystem;

const std::string& MachineFolder() {
    static const std::string folder = [] {
        std::string pattern = (fs::temp_directory_path() / "halvard-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        for (const char* root : {"c", "f", "n"}) fs::create_directories(fs::path(pattern) / root);
        for (const char* image : {"f.img", "n.img"}) std::ofstream(fs::path(pattern) / image);
        std::ofstream ini(fs::path(pattern) / "machine.ini");
        // The image drives' folders stay empty: what the raw reading finds
        // is then missing from the file system, which drives the fallbacks.
        std::ofstream(fs::path(pattern) / "hklm.reg") << "Windows Registry Editor Version 5.00\r\n";
        ini << "[machine]\nregistry = hklm.reg\n\n[drive C]\ntype = fixed\nroot = c\n\n"
            << "[drive F]\ntype = fixed\nroot = f\ndevice = f.img\n\n"
            << "[drive N]\ntype = fixed\nroot = n\ndevice = n.img\n";
        ini.close();
        setenv("HALVARD_MACHINE", (fs::path(pattern) / "machine.ini").c_str(), 1);
        return pattern;
    }();
    return folder;
}

void WriteHostFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(fs::path(MachineFolder()) / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::vector<DWORD> EntriesOf(CPXFileArray& array) {
    std::vector<DWORD> entries;
    DWORD size = 0;
    const BYTE* raw = static_cast<const BYTE*>(array.GetRawData(&size));
    if (!raw) return entries;
    // The block was accepted, so its size chain is sound.
    for (DWORD at = 0;;) {
        WORD step;
        std::memcpy(&step, raw + at, 2);
        if (step == 0) break;
        at += step;
        entries.push_back(at);
    }
    return entries;
}

void Exercise(CPXFileArray& array) {
    const std::vector<DWORD> entries = EntriesOf(array);
    std::uint64_t sink = 0;
    for (DWORD e : entries) {
        sink += array.GetPathName(e).size() + array.GetPath(e).size() + array.GetFileName(e).size();
        _tagPXFA_FILEINFO info;
        array.GetFileInfo(e, &info);
        DWORD len = 0;
        if (void* ud = array.GetUserData(e, &len)) sink += len + *static_cast<BYTE*>(ud) * (len > 0);
        sink += array.HasChildren(e, 1) + array.GetAttributes(e);
    }
    CPXFileArray copy(array);
    if (!entries.empty()) {
        copy.DeleteItem(entries[entries.size() / 2], 3);
        copy.DeleteItem(entries.front(), 2);
    }
    copy.Compact(1);
    copy.SubtractArray(array, PXFA_CMP_NAME | PXFA_CMP_PARENT);
    array.Add(u"Z:\\added\\path", nullptr, PXFA_ADD_LOOKUP_ONLY, 0, nullptr);
    (void)sink;
}

}  // namespace halvard::fuzz
