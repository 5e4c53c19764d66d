#include "fuzz_machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "PXFileArray.h"
#include "win/machine.h"
#include "win/win.h"

namespace halvard::fuzz {

namespace fs = std::filesystem;

const std::string& MachineFolder() {
    static const std::string folder = [] {
        std::string pattern = (fs::temp_directory_path() / "halvard-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        // The machine goes with the process; one left by a crash stays for a look.
        static const std::string* const kept = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(*kept, ignored);
        });
        for (const char* root : {"c", "f", "n"}) fs::create_directories(fs::path(pattern) / root);
        for (const char* image : {"f.img", "n.img"}) std::ofstream(fs::path(pattern) / image);
        // F: holds the tree of the FAT seed (corpus/fat_image/fat12-tree), so
        // that the items the raw reading finds become entries and its
        // directories are read in turn; what a mutation renames is missing,
        // which drives the fallback walk. N: stays empty.
        for (const char* file : {"f/SHORT.TXT", "f/dir/LongFileName.txt", "f/dir/sub/x"}) {
            fs::create_directories((fs::path(pattern) / file).parent_path());
            std::ofstream(fs::path(pattern) / file) << "x";
        }
        std::ofstream ini(fs::path(pattern) / "machine.ini");
        // The product installed in C:\Lumidor, for the targets that go
        // through the front end's interface; the user alice.
        std::ofstream(fs::path(pattern) / "hklm.reg")
            << "Windows Registry Editor Version 5.00\r\n\r\n"
            << "[HKEY_LOCAL_MACHINE\\Software\\orvane\\lumidor]\r\n"
            << "\"InstallPath\"=\"C:\\\\Lumidor\"\r\n"
            << "\"UserPath\"=\"C:\\\\Users\\\\alice\"\r\n";
        ini << "[machine]\nregistry = hklm.reg\nlocalappdata = C:\\Users\\alice\\AppData\\Local\n\n"
            << "[drive C]\ntype = fixed\nroot = c\n\n"
            << "[drive F]\ntype = fixed\nroot = f\ndevice = f.img\n\n"
            << "[drive N]\ntype = fixed\nroot = n\ndevice = n.img\n";
        ini.close();
        setenv("HALVARD_MACHINE", (fs::path(pattern) / "machine.ini").c_str(), 1);
        win::ResetMachineForTesting();  // a map read before this one is not the fuzz machine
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
    sink += Search(array);
    SaveAndLoad(array);
    array.Add(u"Z:\\added\\path", nullptr, PXFA_ADD_LOOKUP_ONLY, 0, nullptr);
    (void)sink;
}

std::uint64_t Search(CPXFileArray& array) {
    std::uint64_t found = 0;
    const auto run = [&](PX_FINDFILTER* filter) {
        DWORD index = 0;
        HANDLE find = array.FindFirstFileW(index, filter);
        if (!find) return;
        do {
            found += index;
        } while (array.FindNextFileW(find, index));
        array.FindClose(find);
    };
    run(nullptr);  // flat, in block order
    // The tree from the dummy root, deleted entries too, by name and
    // extension; then below the first folder, without NTFS metadata.
    PX_FINDFILTER tree{};
    tree.dwFlags = PXFA_FIND_SUBTREE | PXFA_FIND_DELETED;
    tree.lpszStartDirectory = u"";
    tree.lpszNamePattern = u"*s*";
    tree.lpszExtensionPattern = u"t?t";
    run(&tree);
    std::u16string start;
    for (DWORD e : EntriesOf(array)) {
        if (array.IsDirectory(e)) {
            start = array.GetPathName(e);
            break;
        }
    }
    PX_FINDFILTER below{};
    below.dwFlags = PXFA_FIND_SUBTREE | PXFA_FIND_NO_NTFS_METADATA | PXFA_FIND_NO_SYSTEM_VOLUME_INFO;
    below.lpszStartDirectory = start.c_str();
    DWORD attributes = FILE_ATTRIBUTE_DIRECTORY;
    below.pdwAttributesNotSet = &attributes;
    run(&below);
    return found;
}

namespace {

// A finding: what failed, with the last error, then an abort.
[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "finding: %s (last error %u)\n", what, static_cast<unsigned>(GetLastError()));
    std::abort();
}

}  // namespace

void SaveAndLoad(CPXFileArray& array) {
    // C: must be the fuzz machine's own folder: on the default map it is the
    // host's "/", which parallel runs would share.
    MachineFolder();
    HANDLE out = win::CreateFileW(u"C:\\saved.idx", win::GENERIC_WRITE, 0, nullptr,
                                  win::CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) Finding("the saved index cannot be created");
    const int saved = array.SaveToFile(out);
    win::CloseHandle(out);
    if (!saved) return;
    HANDLE in = win::CreateFileW(u"C:\\saved.idx", win::GENERIC_READ, 0, nullptr,
                                 win::OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) Finding("the saved index cannot be opened");
    CPXFileArray loaded;
    const int read = loaded.LoadFromFile(in);
    win::CloseHandle(in);
    if (!read) Finding("the saved index does not load");
    // What an array holds, saved, must load back as the same block.
    DWORD size = 0, loadedSize = 0;
    const void* raw = array.GetRawData(&size);
    const void* back = loaded.GetRawData(&loadedSize);
    if (!raw || !back || size != loadedSize || std::memcmp(raw, back, size) != 0) {
        Finding("the saved index loads as another block");
    }
}

}  // namespace halvard::fuzz
