// A small backup front end: it loads the library, finds its functions by
// name as a real front end does, and makes a backup of a sample PC.
//
//   halvard_backup_demo [--keep]
//
// The sample PC is built in a temporary folder and described to the library
// by a machine map: users alice and bob with pictures, music and documents
// on C:, the program's data files below C:\Program Files\Lumidor, and a
// destination drive D:. The demo chooses the pictures and music categories
// and alice's Documents folder, sets a password, runs MakeFileList with a
// progress bar, prints the volumes and the list of backups, and restores the
// archive with 7z to show that the files came back. --keep leaves the sample
// PC in place.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Halvard.h"

namespace fs = std::filesystem;

namespace {

// Given to 7z at restore time; it must match the text passed to SetPassword below, or the archive
// cannot be opened.
const char kPassword[] = "demo-password";

// ------------------------------------------------------------ the library

struct Library {
    // Entry points of the library, filled by name from dlsym. If a lookup fails, Load returns
    // false and the members after it stay null.
    DWORD (*SetCB)(QWTLCALLBACK);
    DWORD (*SetImage)(BOOL);
    DWORD (*SetMusic)(BOOL);
    DWORD (*AddElement)(LPCTSTR);
    DWORD (*SetDestinationFolder)(LPCTSTR);
    DWORD (*SetArchiveName)(LPCTSTR);
    DWORD (*SetPassword)(LPCTSTR);
    DWORD (*MakeFileList)(void);
};

// Casts dlsym's void* to the exact function-pointer type of the member, so later calls go through
// the declared signature; each missing name is reported.
template <class F>
bool Find(void* handle, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(handle, name));
    if (!out) std::fprintf(stderr, "the library has no function %s\n", name);
    return out != nullptr;
}

// RTLD_NOW resolves every symbol at load time, and RTLD_LOCAL keeps them from libraries loaded
// later. The && chain stops at the first missing function. The handle is never closed, so the
// pointers stay valid for the whole run.
bool Load(const char* path, Library& lib) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return false;
    }
    return Find(handle, "SetCB", lib.SetCB) && Find(handle, "SetImage", lib.SetImage) &&
           Find(handle, "SetMusic", lib.SetMusic) && Find(handle, "AddElement", lib.AddElement) &&
           Find(handle, "SetDestinationFolder", lib.SetDestinationFolder) &&
           Find(handle, "SetArchiveName", lib.SetArchiveName) && Find(handle, "SetPassword", lib.SetPassword) &&
           Find(handle, "MakeFileList", lib.MakeFileList);
}

// ------------------------------------------------------------ the callback

std::string Utf8(const char16_t* text) {
    // Encodes UTF-16 text as UTF-8; a null pointer gives an empty string.
    std::string out;
    for (; text && *text; ++text) {
        char32_t c = *text;
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. The extra ++text steps past the low half.
        if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        }
        // The code point's range picks the length: one byte below 0x80, two below 0x800, three
        // below 0x10000, otherwise four.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// State shared by the callback and the bar. terminal chooses between a redrawn bar and plain
// lines; barShown tells EndBar whether a newline is owed. The counts persist, so each event
// redraws with the latest values of the others.
struct Screen {
    bool terminal = false;
    bool barShown = false;
    DWORD percent = 0;
    DWORD files = 0;
    ULONGLONG bytes = 0;
    ULONGLONG total = 0;
} screen;

void DrawBar() {
    constexpr int kWidth = 40;
    // 55 percent gives 55 × 40 / 100 = 22 '#' characters and 18 '.' characters.
    const int filled = static_cast<int>(screen.percent * kWidth / 100);
    // The leading \r returns to the start of the line, so each call overwrites the previous bar
    // instead of adding a line.
    std::printf("\r  [%s%s] %3u%%  %u files, %.1f of %.1f MiB ", std::string(filled, '#').c_str(),
                std::string(kWidth - filled, '.').c_str(), screen.percent, screen.files, screen.bytes / 1048576.0,
                screen.total / 1048576.0);
    std::fflush(stdout);
    screen.barShown = true;
}

void EndBar() {
    // Closes the bar's line so the next message starts on a line of its own.
    if (screen.barShown) std::printf("\n");
    screen.barShown = false;
}

// Library callback: command selects the event, and each case reads only the pointers that its
// event carries. The size arguments and the last two pointer pairs are ignored.
DWORD OnMessage(DWORD command, void* p1, DWORD, void* p2, DWORD, void* p3, DWORD, void*, DWORD, void*, DWORD) {
    switch (command) {
    case PXDCOMMAND_CB_MAKEFILELIST_BEGIN:
        std::printf("Backup started: building the exclusion lists and the list of files\n");
        break;
    case PXDCOMMAND_CB_FILELIST_RESULT:
        std::printf("List of files built (engine result %u)\n", *static_cast<DWORD*>(p1));
        break;
    case PXDCOMMAND_CB_BACKUP_RUNNING:
        std::printf("Writing the archive\n");
        break;
    case PXDCOMMAND_CB_PROGRESS:
        // The percent arrives in *p1 and is drawn as a bar on a terminal, or otherwise printed as
        // one line per event.
        screen.percent = *static_cast<DWORD*>(p1);
        if (screen.terminal) DrawBar();
        else std::printf("  progress %u%%\n", screen.percent);
        break;
    // Files done, bytes done and total bytes. These are only drawn on a terminal; otherwise they
    // are just stored.
    case PXDCOMMAND_CB_ENGINE_EVENT18:
        screen.files = *static_cast<DWORD*>(p1);
        screen.bytes = *static_cast<ULONGLONG*>(p2);
        screen.total = *static_cast<ULONGLONG*>(p3);
        if (screen.terminal) DrawBar();
        break;
    case PXDCOMMAND_CB_ENGINE_EVENT19:
        EndBar();
        std::printf("  a file could not be read and was skipped\n");
        break;
    case PXDCOMMAND_CB_BACKUP_END: {
        EndBar();
        // p3 carries the burn list as UTF-16. A null pointer turns into an empty string, and then
        // the burn-list text is left out of the message.
        const std::string list = Utf8(static_cast<const char16_t*>(p3));
        std::printf("Backup finished: %u files backed up%s%s\n", *static_cast<DWORD*>(p2),
                    list.empty() ? "" : ", burn list ", list.c_str());
        break;
    }
    case PXDCOMMAND_CB_BACKUP_FAILED:
        EndBar();
        std::printf("Backup FAILED\n");
        break;
    case PXDCOMMAND_CB_DESTINATION_MISSING:
        std::printf("The destination folder does not exist\n");
        break;
    default:
        break;
    }
    // The same value for every command.
    return 1;  // never cancel
}

// ------------------------------------------------------------ the sample PC

void Write(const fs::path& path, const std::string& content) {
    // Creates missing parent folders, so any nested sample path can be written in one call.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Deterministic pseudo-random bytes from xorshift steps, so the same seed and size always give the
// same content and the restored files can be compared byte for byte.
std::string Noise(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    // The + 1 keeps seed 0 from starting at 0, a state from which xorshift would emit only zero
    // bytes.
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

// Repeats the words with a line number, from 0 to repeat − 1, for compressible document-like
// content.
std::string Text(const std::string& words, int repeat) {
    std::string out;
    for (int i = 0; i < repeat; ++i) out += words + " " + std::to_string(i) + "\n";
    return out;
}

// What the backup should hold: entry name -> content.
std::map<std::string, std::string> BuildSamplePc(const fs::path& root) {
    // Keys are "C/" plus the path under c, the form the restored names must take relative to the
    // output folder, because the final check compares the two maps directly.
    std::map<std::string, std::string> kept;
    const fs::path c = root / "c";
    auto file = [&](const std::string& relative, const std::string& content, bool inBackup) {
        Write(c / relative, content);
        if (inBackup) kept["C/" + relative] = content;
    };
    // Twelve pictures whose sizes step by 1000 bytes and whose seeds differ, so no two have the
    // same content.
    for (int i = 0; i < 12; ++i) file("Users/alice/Pictures/Holidays/IMG_" + std::to_string(1000 + i) + ".jpg", Noise(400000 + i * 1000, i), true);
    file("Users/alice/Pictures/cat.png", Noise(250000, 50), true);
    for (int i = 0; i < 6; ++i) file("Users/alice/Music/Album/track" + std::to_string(i + 1) + ".mp3", Noise(900000, 60 + i), true);
    file("Users/alice/Documents/letter.docx", Text("Dear Sir, please find the report attached", 800), true);
    file("Users/alice/Documents/budget.xlsx", Text("rent;food;travel;savings", 2000), true);
    file("Users/alice/Documents/Projects/plan.txt", Text("step", 300), true);
    file("Users/alice/Documents/Projects/r\xc3\xa9sum\xc3\xa9.pdf", Noise(120000, 70), true);
    // Files created with inBackup false are the ones the choices must leave out: a temporary name,
    // the unchosen Downloads folder, the other user's files, the system Temp folder and the
    // recycle bin.
    file("Users/alice/Documents/~draft.tmp", "a temporary file, left out", false);
    file("Users/alice/Downloads/setup.exe", Noise(300000, 80), false);
    file("Users/bob/Pictures/bob.jpg", Noise(200000, 90), false);  // another user's
    file("Users/bob/Music/bob.mp3", Noise(200000, 91), false);
    file("Users/bob/Documents/bob.docx", Text("bob", 100), false);
    file("Windows/Temp/cache.jpg", Noise(1000, 92), false);
    file("$Recycle.Bin/deleted.jpg", Noise(1000, 93), false);

    // The program's data files and stub are copied in from the build under C:\Program Files, the
    // folder that both the registry text and the machine map point to.
    const fs::path quenta = c / "Program Files/Lumidor/Components/Quenta";
    fs::create_directories(quenta);
    fs::copy_file(HALVARD_DATA_DIR "/GpExt.xml", quenta / "GpExt.xml");
    fs::copy_file(HALVARD_DATA_DIR "/Exclusions.xml", quenta / "Exclusions.xml");
    fs::copy_file(HALVARD_STUB, quenta / "QuentaStub.exe");
    fs::create_directories(root / "d/Backups");

    // Registry export text giving the install path and the user path; the doubled backslashes are
    // the .reg escape for one backslash.
    Write(root / "hklm.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\orvane\\lumidor]\r\n"
                             "\"InstallPath\"=\"C:\\\\Program Files\\\\Lumidor\"\r\n"
                             "\"UserPath\"=\"C:\\\\Users\\\\alice\"\r\n");
    // The machine map makes folders c and d under root into drives C: and D:; its registry and
    // history entries are file names without a folder.
    Write(root / "machine.ini", "[machine]\nrecovery = 0\nprogram = C:\\Program Files\\Lumidor\\front.exe\n"
                                "registry = hklm.reg\nhistory = history.log\n\n"
                                "[drive C]\ntype = fixed\nroot = c\nfilesystem = NTFS\nlabel = SYSTEM\n\n"
                                "[drive D]\ntype = fixed\nroot = d\nfilesystem = NTFS\nlabel = BACKUPS\n");
    return kept;
}

// Single-quotes a path for sh, turning each ' into '\'' so that a'b becomes 'a'\''b'.
std::string Quote(const fs::path& path) {
    std::string out = "'";
    for (char ch : path.string()) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    const bool keep = argc > 1 && std::string(argv[1]) == "--keep";
    // The redrawn bar is used only when stdout is a terminal, so output sent to a pipe or file
    // stays one plain line per event.
    screen.terminal = isatty(STDOUT_FILENO);
    std::string pattern = (fs::temp_directory_path() / "halvard-demo-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, so pattern then holds the new folder's
    // name.
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path root = pattern;
    std::printf("== Backup demo: a sample PC in %s\n", root.c_str());
    const auto expected = BuildSamplePc(root);
    // Set before the library is loaded or called.
    setenv("HALVARD_MACHINE", (root / "machine.ini").c_str(), 1);

    Library lib{};
    if (!Load(HALVARD_LIBRARY, lib)) return 1;
    // Installed before any setting or MakeFileList, so every event of the run reaches OnMessage.
    lib.SetCB(&OnMessage);
    std::printf("Choosing: pictures, music, C:\\Users\\alice\\Documents; destination D:\\Backups; a password\n");
    lib.SetImage(TRUE);
    lib.SetMusic(TRUE);
    lib.AddElement(u"C:\\Users\\alice\\Documents");
    lib.SetDestinationFolder(u"D:\\Backups");
    lib.SetArchiveName(u"Demo");
    lib.SetPassword(u"demo-password");
    // The code after this call expects the volumes and the list of backups to exist once it
    // returns.
    const DWORD result = lib.MakeFileList();
    std::printf("MakeFileList returned %u\n", result);

    std::printf("\nVolumes written in D:\\Backups:\n");
    std::vector<fs::path> volumes;
    // The volumes are named Demo.1.exe, then Demo.2.lmx, Demo.3.lmx and so on; the first missing
    // number ends the list.
    for (int i = 1;; ++i) {
        const fs::path v = root / "d/Backups" / ("Demo." + std::to_string(i) + (i == 1 ? ".exe" : ".lmx"));
        if (!fs::exists(v)) break;
        volumes.push_back(v);
        std::printf("  %-14s %10llu bytes\n", v.filename().c_str(), static_cast<unsigned long long>(fs::file_size(v)));
    }
    std::printf("\nThe list of backups (C:\\Program Files\\Lumidor\\Components\\Quenta\\KRBackups.xml):\n%s\n",
                Bytes(root / "c/Program Files/Lumidor/Components/Quenta/KRBackups.xml").c_str());

    // The restore is tried only when MakeFileList returned 0 and at least one volume exists.
    int status = volumes.empty() || result != 0 ? 1 : 0;
    if (status == 0) {
        const fs::path joined = root / "restore/joined.zip";
        std::string bytes;
        // The volumes are joined in number order into one ZIP file, so 7z reads the split archive
        // as a single file.
        for (const auto& v : volumes) bytes += Bytes(v);
        Write(joined, bytes);
        const fs::path out = root / "restore/files";
        // LC_ALL set to C.UTF-8 keeps non-ASCII names intact on extraction, -y answers every
        // prompt, and the output is discarded.
        const std::string command = "LC_ALL=C.UTF-8 7z x -tzip -y -p" + std::string(kPassword) + " -o" + Quote(out) +
                                    " " + Quote(joined) + " >/dev/null";
        std::printf("Restoring with: 7z x -tzip -p... (the volumes joined)\n");
        if (std::system(command.c_str()) != 0) {
            std::printf("7z could not restore the archive\n");
            status = 1;
        } else {
            std::map<std::string, std::string> restored;
            for (const auto& e : fs::recursive_directory_iterator(out))
                if (e.is_regular_file()) restored[fs::relative(e.path(), out).string()] = Bytes(e.path());
            for (const auto& [name, content] : restored) std::printf("  restored %s\n", name.c_str());
            // Map equality compares both names and contents, so any missing, extra or changed file
            // fails the demo.
            if (restored == expected) {
                std::printf("All %zu files came back identical; other users' files, temporary files and what was "
                            "not chosen were left out.\n",
                            restored.size());
            } else {
                std::printf("The restored files differ from the chosen ones!\n");
                status = 1;
            }
        }
    }
    if (keep) {
        std::printf("Sample PC kept in %s\n", root.c_str());
    } else {
        // The sample PC is removed unless --keep was given, whether the run succeeded or not.
        fs::remove_all(root);
    }
    return status;
}
