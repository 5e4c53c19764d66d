// The machine map and its INI parser. The INI is outside input: its size,
// its lines and its numbers are bounded, and anything unknown is refused so
// that a typo never turns into a silent default.
#include "machine.h"
#include "paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "text.h"

namespace win {

namespace {

namespace fs = std::filesystem;

// Parse refuses a file above 1 MiB before reading it, and any line above 4096 bytes, the line's
// "\n" not counted.
constexpr std::uintmax_t kMaxIniBytes = 1 << 20;
constexpr std::size_t kMaxLineBytes = 4096;

// Folds only ASCII A-Z by adding 32. Other bytes, each byte of a UTF-8 sequence among them, pass
// unchanged, so keys and section names match without regard to ASCII case only.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return s;
}

// The mirror of Lower, for a-z only. Drive letters and version block names pass through it, so
// "[drive c]" gives 'C' and "[version 040904b0]" the block "040904B0".
std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return s;
}

// Strips spaces, tabs, CR, LF, form feed and vertical tab from both ends; a text of only these
// gives "". Line relies on it to drop the CR of a CRLF file.
std::string Trim(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// "C:" followed by the host path with "\" separators.
std::u16string WindowsFormOf(const std::string& hostPath) {
    std::string s = "C:" + hostPath;
    for (char& c : s) {
        if (c == '/') c = '\\';
    }
    return Utf8ToUtf16(s);
}

// Parses one INI file into a MachineMap; Parse moves the map out, so each Parser serves one call.
// Every error is a MachineError thrown through Fail.
class Parser {
public:
    explicit Parser(std::string file) : file_(std::move(file)) {}

    MachineMap Parse() {
        std::error_code ec;
        const fs::path absolute = fs::absolute(file_, ec);
        // The INI's own folder: absolute when fs::absolute succeeds, else taken from the path as
        // given. HostPath resolves relative paths against it, so it is set before any line is
        // read.
        map_.folder = (ec ? fs::path(file_) : absolute).parent_path().lexically_normal().string();
        // Drops a trailing "/" but keeps a lone "/" for the root.
        if (map_.folder.size() > 1 && map_.folder.back() == '/') map_.folder.pop_back();

        std::ifstream in(file_, std::ios::binary);
        if (!in) Fail("cannot be read: " + std::string(std::strerror(errno)));
        const auto size = fs::file_size(file_, ec);
        if (ec) Fail("cannot be read: " + ec.message());
        // Checked before allocating, since content is sized from this value.
        if (size > kMaxIniBytes) Fail("is larger than 1 MiB");

        std::string content(static_cast<std::size_t>(size), '\0');
        in.read(content.data(), static_cast<std::streamsize>(content.size()));
        // A short read is an error only before end of file. The file may have shrunk since its
        // size was taken, and the resize below then keeps just the bytes read.
        if (in.gcount() != static_cast<std::streamsize>(content.size()) && !in.eof()) {
            Fail("cannot be read");
        }
        content.resize(static_cast<std::size_t>(in.gcount()));
        // A UTF-8 byte order mark is dropped so that it does not join the first line's text.
        if (content.rfind("\xEF\xBB\xBF", 0) == 0) content.erase(0, 3);

        std::size_t pos = 0;
        // Splits on "\n" only; line_ counts from 1 for Fail. A last line without "\n" is still
        // read, and a file ending in "\n" yields no extra empty line, since pos then equals the
        // size.
        while (pos < content.size()) {
            auto end = content.find('\n', pos);
            if (end == std::string::npos) end = content.size();
            ++line_;
            if (end - pos > kMaxLineBytes) Fail("line longer than 4096 bytes");
            // No setting holds NUL; a text holding one would end early
            // wherever it is handed on as a terminated string.
            if (content.find('\0', pos) < end) Fail("NUL character");
            Line(content.substr(pos, end - pos));
            pos = end + 1;
        }
        return std::move(map_);
    }

private:
    // Never returns, which is why the switch in Line needs no break after Kind::None.
    [[noreturn]] void Fail(const std::string& why) const {
        std::string where = file_;
        if (line_ > 0) where += ":" + std::to_string(line_);
        throw MachineError("machine map " + where + ": " + why);
    }

    // Everything from the first ';' on is dropped, so no value can hold ';'. Keys are lowercased
    // for matching, while values keep their case. A line starting with '[' must end with ']'.
    void Line(std::string text) {
        const auto comment = text.find(';');
        if (comment != std::string::npos) text.erase(comment);
        text = Trim(text);
        if (text.empty()) return;
        if (text.front() == '[') {
            if (text.back() != ']') Fail("unterminated section name");
            Section(Trim(text.substr(1, text.size() - 2)));
            return;
        }
        const auto eq = text.find('=');
        if (eq == std::string::npos) Fail("expected \"key = value\"");
        const std::string key = Lower(Trim(text.substr(0, eq)));
        const std::string value = Trim(text.substr(eq + 1));
        if (key.empty()) Fail("empty key");
        switch (section_) {
            case Kind::None:
                Fail("setting outside a section");
            case Kind::Machine:
                MachineKey(key, value);
                break;
            case Kind::Version:
                // Version names keep their written case (the raw key, trimmed), unlike machine and
                // drive keys. A repeated name in one block replaces the earlier value.
                map_.version[block_][Utf8ToUtf16(Trim(text.substr(0, eq)))] = Utf8ToUtf16(value);
                break;
            case Kind::Drive:
                DriveKey(map_.drives[letter_], key, value);
                break;
        }
    }

    // Section names match without regard to case. "version" and "drive" need a space or tab before
    // their argument, so "[version]" or "[drive]" alone is an unknown section. `seen` is the
    // normalized name: "[Drive c]" after "[DRIVE C]" is refused as a repeat.
    void Section(const std::string& name) {
        const std::string lower = Lower(name);
        std::string seen;
        if (lower == "machine") {
            section_ = Kind::Machine;
            seen = "machine";
        } else if (lower.rfind("version", 0) == 0 && lower.size() > 7 &&
                   (lower[7] == ' ' || lower[7] == '\t')) {
            block_ = Upper(Trim(name.substr(7)));
            section_ = Kind::Version;
            seen = "version " + block_;
            // Creates the block even when no key follows, so an empty section still appears in the
            // map.
            map_.version[block_];
        } else if (lower.rfind("drive", 0) == 0 && lower.size() > 5 &&
                   (lower[5] == ' ' || lower[5] == '\t')) {
            const std::string letter = Upper(Trim(name.substr(5)));
            if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') {
                Fail("drive section needs one letter A-Z: [" + name + "]");
            }
            letter_ = static_cast<WCHAR>(letter[0]);
            section_ = Kind::Drive;
            seen = "drive " + letter;
            // Records the drive with its letter set before any key, so a section with no keys
            // still yields a drive of type Unknown.
            map_.drives[letter_].letter = letter_;
        } else {
            Fail("unknown section [" + name + "]");
        }
        for (const auto& s : sections_) {
            if (s == seen) Fail("section [" + name + "] appears twice");
        }
        sections_.push_back(seen);
    }

    // A key repeated in [machine] replaces the earlier value; no key is required.
    void MachineKey(const std::string& key, const std::string& value) {
        if (key == "recovery") {
            map_.recovery = Bool(value);
        } else if (key == "program") {
            map_.program = Utf8ToUtf16(value);
        } else if (key == "registry") {
            map_.registry = HostPath(value);
        } else if (key == "localappdata") {
            map_.localAppData = Utf8ToUtf16(value);
        } else if (key == "commondesktop") {
            map_.commonDesktop = Utf8ToUtf16(value);
        } else if (key == "history") {
            map_.history = HostPath(value);
        } else if (key == "passphrase") {
            map_.passphrase = Utf8ToUtf16(value);
        } else if (key == "oemcp") {
            // Read as a number of at most 0xFFFF first; then only 437 or 850 are kept.
            const auto cp = Number(value, 0xFFFF);
            if (cp != 437 && cp != 850) Fail("oemcp must be 437 or 850");
            map_.oemCodePage = static_cast<unsigned>(cp);
        } else {
            Fail("unknown key \"" + key + "\" in [machine]");
        }
    }

    void DriveKey(DriveMap& d, const std::string& key, const std::string& value) {
        if (key == "type") {
            const std::string t = Lower(value);
            if (t == "fixed")
                d.type = DriveType::Fixed;
            else if (t == "removable")
                d.type = DriveType::Removable;
            else if (t == "remote")
                d.type = DriveType::Remote;
            else if (t == "cdrom")
                d.type = DriveType::CdRom;
            else if (t == "ramdisk")
                d.type = DriveType::RamDisk;
            else
                Fail("unknown drive type \"" + value + "\"");
        } else if (key == "root") {
            d.root = HostPath(value);
        } else if (key == "device") {
            d.device = HostPath(value);
        } else if (key == "offset") {
            // Capped at INT64_MAX, so the offset also fits a signed 64-bit position.
            d.offset = Number(value, INT64_MAX);  // a position in the device
        } else if (key == "filesystem") {
            d.filesystem = Utf8ToUtf16(value);
        } else if (key == "label") {
            d.label = Utf8ToUtf16(value);
        } else if (key == "serial") {
            d.serial = Hex32(value);
        } else if (key == "acl") {
            d.acl = Bool(value);
        } else if (key == "disk") {
            d.disk = Utf8ToUtf16(value);
        } else if (key == "disknumber") {
            // Capped at UINT32_MAX - 1, so a setting never yields 0xFFFFFFFF, the field's default.
            // The partition below may reach UINT32_MAX.
            d.diskNumber = static_cast<DWORD>(Number(value, UINT32_MAX - 1));
        } else if (key == "partition") {
            d.partition = static_cast<DWORD>(Number(value, UINT32_MAX));
        } else if (key == "volume") {
            d.volume = Utf8ToUtf16(value);
        } else if (key == "network") {
            d.network = Utf8ToUtf16(value);
        } else {
            Fail("unknown key \"" + key + "\" in [drive " + std::string(1, char(d.letter)) + "]");
        }
    }

    // A relative value is taken against the INI's folder: with folder "/srv/pc", "disks/c" gives
    // "/srv/pc/disks/c" and "../x/" gives "/srv/x". The path is normalized lexically only: links
    // are not resolved, and it need not exist.
    std::string HostPath(const std::string& value) const {
        if (value.empty()) Fail("empty path");
        fs::path p(value);
        if (p.is_relative()) p = fs::path(map_.folder) / p;
        std::string s = p.lexically_normal().string();
        if (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    }

    // Only the exact texts "0" and "1"; "true" or "yes" fail.
    bool Bool(const std::string& value) const {
        if (value == "0") return false;
        if (value == "1") return true;
        Fail("expected 0 or 1, not \"" + value + "\"");
    }

    // Decimal digits only, no sign, at most 20 of them. The check before each step keeps n * 10 +
    // digit within max. For max 65535, "65535" passes, since at the last digit n = 6553 is not
    // above (65535 - 5) / 10 = 6553. "65536" fails, since 6553 is above 6552.
    std::uint64_t Number(const std::string& value, std::uint64_t max) const {
        if (value.empty() || value.size() > 20) Fail("bad number \"" + value + "\"");
        std::uint64_t n = 0;
        for (char c : value) {
            if (c < '0' || c > '9') Fail("bad number \"" + value + "\"");
            const unsigned digit = static_cast<unsigned>(c - '0');
            if (n > (max - digit) / 10) Fail("number out of range \"" + value + "\"");
            n = n * 10 + digit;
        }
        return n;
    }

    // One to eight hex digits of either case, so the result always fits 32 bits: "1a2B" gives
    // 0x1A2B.
    DWORD Hex32(const std::string& value) const {
        if (value.empty() || value.size() > 8)
            Fail("bad serial \"" + value + "\" (1 to 8 hex digits)");
        DWORD n = 0;
        for (char c : value) {
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                Fail("bad serial \"" + value + "\" (1 to 8 hex digits)");
            n = (n << 4) | static_cast<DWORD>(digit);
        }
        return n;
    }

    // The section that the lines now being read belong to. It is None until the first header, and
    // any key read then fails.
    enum class Kind { None, Machine, Version, Drive };

    std::string file_;
    MachineMap map_;
    // The 1-based number of the line being read; Fail leaves it out while it is 0.
    std::size_t line_ = 0;
    Kind section_ = Kind::None;
    // The argument of the current version or drive section, by which Line routes keys.
    std::string block_;
    WCHAR letter_ = 0;
    // The normalized names of the sections seen so far, for the check against repeats.
    std::vector<std::string> sections_;
};

// The map without an INI: one fixed drive C: rooted at "/" with no device, and folder "". Local
// app data is XDG_DATA_HOME when that is absolute, else HOME plus "/.local/share". With HOME unset
// or relative, it is "/.local/share".
MachineMap DefaultMap() {
    MachineMap map;
    DriveMap c;
    c.letter = u'C';
    c.type = DriveType::Fixed;
    c.root = "/";
    map.drives[u'C'] = c;

    std::string data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        data = xdg;
    } else {
        const char* home = std::getenv("HOME");
        data = std::string(home && home[0] == '/' ? home : "") + "/.local/share";
    }
    map.localAppData = WindowsFormOf(fs::path(data).lexically_normal().string());
    return map;
}

// Guards current and retired; Machine and ResetMachineForTesting hold it.
std::mutex machineMutex;
std::unique_ptr<MachineMap> current;
// Maps replaced by a reset stay alive: a DriveMap pointer handed out earlier
// must never dangle.
std::vector<std::unique_ptr<MachineMap>> retired;

}  // namespace

// A new Parser on each call: nothing is cached, and Machine() is left untouched.
MachineMap LoadMachineMap(const std::string& iniPath) { return Parser(iniPath).Parse(); }

// Built under the lock on the first call. When loading throws, current stays empty and the next
// call tries again. An unset or empty HALVARD_MACHINE gives DefaultMap.
const MachineMap& Machine() {
    std::lock_guard lock(machineMutex);
    if (!current) {
        const char* ini = std::getenv("HALVARD_MACHINE");
        current = std::make_unique<MachineMap>(ini && ini[0] ? LoadMachineMap(ini) : DefaultMap());
    }
    return *current;
}

const DriveMap* FindDrive(WCHAR letter) {
    // Only ASCII a-z are folded, to match the upper-case keys of drives.
    if (letter >= u'a' && letter <= u'z') letter = static_cast<WCHAR>(letter - 32);
    const MachineMap* map = nullptr;
    try {
        map = &Machine();
    } catch (const MachineError&) {
        // A machine that cannot be read has no drives; Machine() itself
        // reports why to whoever loads it.
        return nullptr;
    }
    // The pointer is into the current map's drives. A reset moves that map to retired, so the
    // pointer stays valid.
    const auto it = map->drives.find(letter);
    return it == map->drives.end() ? nullptr : &it->second;
}

// The next Machine() builds a new map. ForgetDriveRoots runs while the lock is still held.
void ResetMachineForTesting() {
    std::lock_guard lock(machineMutex);
    if (current) retired.push_back(std::move(current));
    ForgetDriveRoots();
}

}  // namespace win
