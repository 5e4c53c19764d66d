// A machine for the profile store's tests: the profile folder's parent in
// C:\Users\alice\AppData\Local, drives with identities (C: and D: on one
// disk, E: on another disk of the same name), a remote drive N:, the trace
// log opened with every line kind, and Python's XML parser as the
// independent reader of the files written.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../api/api_machine.h"
#include "win/text.h"

namespace halvard::testing {

constexpr const char* kDrives =
    "disk = DISK0\npartition = 1\nvolume = SYS\n\n"
    "[drive D]\ntype = fixed\nroot = d\ndisk = DISK0\npartition = 2\nvolume = DATA\n\n"
    "[drive E]\ntype = removable\nroot = e\ndisk = DISK0\ndisknumber = 7\npartition = 2\nvolume = "
    "STICK\n\n"
    "[drive N]\ntype = remote\nroot = n\nnetwork = \\\\server\\share\n\n";

class ProfileMachine {
public:
    explicit ProfileMachine(
        const std::string& drives = kDrives,
        const std::string& keys = "localappdata = C:\\Users\\alice\\AppData\\Local\n")
        : api_(RegFile(""), false, drives, keys) {
        for (const char* d : {"d", "e", "n", "f", "g"})
            std::filesystem::create_directories(api_.Machine().Folder() / d);
        std::filesystem::create_directories(C() / "Users/alice/AppData/Local");
        api_.OpenLog(0x2D);
    }

    ApiMachine& Api() { return api_; }
    std::filesystem::path C() const { return api_.C(); }
    std::filesystem::path Host(const std::string& relative) {
        return api_.Machine().Folder() / relative;
    }
    // The host folder of the profile folder.
    std::filesystem::path Profiles() const {
        return C() / "Users/alice/AppData/Local/Brevant/Profiles";
    }
    static constexpr const char16_t* kProfiles =
        u"C:\\Users\\alice\\AppData\\Local\\Brevant\\Profiles\\";

    std::vector<std::u16string> LogLines() const { return api_.LogLines(); }
    bool LogHas(const std::u16string& text) const {
        for (const auto& l : LogLines())
            if (l.find(text) != std::u16string::npos) return true;
        return false;
    }
    std::u16string LogText() const {
        std::u16string all;
        for (const auto& l : LogLines()) all += l + u"\n";
        return all;
    }

private:
    ApiMachine api_;
};

// The texts of a profile file's elements as Python's XML parser reads them:
// "path=text" lines (paths relative to the root, "Filter[1]/Value" style;
// "<none>" for an element without text), in document order.
inline std::vector<std::string> PythonElements(const std::filesystem::path& file) {
    const std::filesystem::path out = file.string() + ".elements";
    const std::string script =
        "import sys, xml.etree.ElementTree as E\n"
        "root = E.parse(sys.argv[1]).getroot()\n"
        "lines = ['root=' + root.tag]\n"
        "def walk(node, prefix):\n"
        "    counts = {}\n"
        "    for child in node:\n"
        "        counts[child.tag] = counts.get(child.tag, 0) + 1\n"
        "        name = prefix + child.tag + ('[%d]' % counts[child.tag] if child.tag == 'Filter' "
        "else '')\n"
        "        if len(child):\n"
        "            lines.append(name + '/')\n"
        "            walk(child, name + '/')\n"
        "        else:\n"
        "            lines.append(name + '=' + (child.text if child.text is not None else "
        "'<none>'))\n"
        "walk(root, '')\n"
        "open(sys.argv[2], 'wb').write('\\n'.join(lines).encode('utf-8', 'surrogatepass'))\n";
    const std::filesystem::path py = file.string() + ".py";
    std::ofstream(py) << script;
    const std::string cmd =
        "python3 '" + py.string() + "' '" + file.string() + "' '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {"<python failed>"};
    std::ifstream in(out, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove(py);
    std::filesystem::remove(out);
    return lines;
}

inline std::string U8(std::u16string_view s) { return win::Utf16ToUtf8(s); }

}  // namespace halvard::testing
