// Builds offline registry hives at test time: a copy of the empty
// minimal.hive filled through hivexsh.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace halvard::testing {

// Collects keys and values in a map keyed by the backslash-separated path, then replays them as a
// hivexsh script over a fresh copy of the minimal hive.
class HiveBuilder {
public:
    // Values: name and hivexsh value text ("string:5.1", "dword:1", ...).
    HiveBuilder& Set(const std::string& key, const std::string& name, const std::string& value) {
        // Values are kept in call order; setting the same name twice keeps both entries, and both
        // are passed to setval.
        keys_[key].emplace_back(name, value);
        return *this;
    }
    HiveBuilder& Key(const std::string& key) {
        // operator[] creates an empty value list, so the key is made even with no values.
        keys_[key];
        return *this;
    }
    // A REG_MULTI_SZ value of the given strings.
    static std::string MultiString(const std::vector<std::string>& items) {
        // Each byte becomes one UTF-16LE unit "xx,00,", with a NUL unit after every string and one
        // more at the end, and the last comma removed: {"a"} gives "hex:7:61,00,00,00,00,00".
        std::string hex = "hex:7:";
        auto unit = [&](unsigned char c) {
            char b[8];
            std::snprintf(b, sizeof b, "%02x,00,", c);
            hex += b;
        };
        for (const auto& s : items) {
            for (unsigned char c : s) unit(c);
            unit(0);
        }
        unit(0);
        hex.pop_back();
        return hex;
    }

    // Writes the hive to `path`; false when hivexsh fails.
    bool Write(const std::filesystem::path& path) const {
        std::filesystem::copy_file(HALVARD_MINIMAL_HIVE, path, std::filesystem::copy_options::overwrite_existing);
        // The copied hive may be read-only, and hivexsh -w must write it.
        std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
        std::string script;
        std::set<std::string> made;
        // The map iterates in sorted order, so "A" comes before "A\B". Each key's script starts
        // again from the root.
        for (const auto& [key, values] : keys_) {
            script += "cd \\\n";
            std::string sofar;
            std::size_t pos = 0;
            // The <= also takes the part after the last backslash: "A\B" yields "add A", "cd A",
            // "add B", "cd B". The set `made` keeps a parent shared by several keys from being
            // added twice.
            while (pos <= key.size()) {
                std::size_t end = key.find('\\', pos);
                if (end == std::string::npos) end = key.size();
                const std::string part = key.substr(pos, end - pos);
                sofar += "\\" + part;
                if (!made.count(sofar)) {
                    script += "add " + part + "\n";
                    made.insert(sofar);
                }
                script += "cd " + part + "\n";
                pos = end + 1;
            }
            if (!values.empty()) {
                // setval takes the number of values, then one name line and one value line for
                // each.
                script += "setval " + std::to_string(values.size()) + "\n";
                for (const auto& [name, value] : values) script += name + "\n" + value + "\n";
            }
        }
        script += "commit\n";
        const auto scriptPath = path.string() + ".hivexsh";
        std::ofstream(scriptPath) << script;
        const std::string command = "hivexsh -w '" + path.string() + "' < '" + scriptPath + "' > /dev/null 2>&1";
        const int rc = std::system(command.c_str());
        // The script is removed whether hivexsh succeeded or not.
        std::filesystem::remove(scriptPath);
        return rc == 0;
    }

private:
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> keys_;
};

// hivexget's answer for a value (the independent peer), without the final line break.
inline std::string HivexGet(const std::filesystem::path& hive, const std::string& key, const std::string& value) {
    const std::string command = "hivexget '" + hive.string() + "' '" + key + "' '" + value + "' 2>/dev/null";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace halvard::testing
