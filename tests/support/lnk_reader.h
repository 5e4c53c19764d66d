// Reads a shell link back with lnkinfo (liblnk-utils), an independent reader
// of the format.
#pragma once

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

namespace halvard::testing {

struct LnkInfo {
    bool ok = false;           // lnkinfo read the file
    std::string text;          // its whole output, for failure messages
    std::string localPath;     // "Local path"
    std::string driveType;     // "Drive type": "Fixed", "Removable", ...
    std::string serial;        // "Drive serial number": "0x1234abcd"
    std::string label;         // "Volume label"
    std::string relativePath;  // "Relative path"
};

inline LnkInfo ReadLnk(const std::filesystem::path& file) {
    LnkInfo info;
    const std::string command = "lnkinfo '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return info;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) info.text.append(buffer, n);
    info.ok = ::pclose(pipe) == 0;
    std::istringstream lines(info.text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(0, key.find_first_not_of(" \t"));
        key.erase(key.find_last_not_of(" \t") + 1);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        if (key == "Local path") info.localPath = value;
        else if (key == "Drive type") info.driveType = value.substr(0, value.find(" ("));
        else if (key == "Drive serial number") info.serial = value;
        else if (key == "Volume label") info.label = value;
        else if (key == "Relative path") info.relativePath = value;
    }
    return info;
}

}  // namespace halvard::testing
