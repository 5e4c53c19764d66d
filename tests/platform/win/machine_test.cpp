// The machine map: the default host map and the INI parser.
#include "win/machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "temp_machine.h"
#include "win/win.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::TempMachine;

// Writes `content` as an INI file in a fresh temporary machine's folder.
std::string WriteIni(const TempMachine& m, const std::string& content, const char* name = "t.ini") {
    // The file goes in the temporary machine's folder and is named "t.ini" by default, so each
    // call with the default name replaces the last one; the corrupt-INI cases rely on this to
    // reuse a single file.
    const fs::path p = m.Folder() / name;
    // Binary mode writes the "\r\n" endings, the byte-order mark and any NUL byte exactly as
    // given. The stream is a temporary, so it is flushed and closed before the path is returned
    // and read.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
}

TEST(Machine, DefaultIsThisHost) {
    // With HALVARD_MACHINE unset, the map is built for this host. The reset drops any map an
    // earlier test built, so the next Machine() call reads the environment set here.
    unsetenv("HALVARD_MACHINE");
    setenv("XDG_DATA_HOME", "/srv/data/share", 1);
    win::ResetMachineForTesting();
    const auto& map = win::Machine();
    ASSERT_EQ(map.drives.size(), 1u);
    // The lowercase letter still finds drive C, so lookups ignore the letter's case. The default
    // map holds only that one drive, rooted at the host's "/".
    const win::DriveMap* c = win::FindDrive(u'c');
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->root, "/");
    EXPECT_EQ(c->type, win::DriveType::Fixed);
    EXPECT_TRUE(c->device.empty());
    EXPECT_FALSE(map.recovery);
    // Because C is the host root, the host data folder /srv/data/share reads as C:\srv\data\share:
    // the host path goes under C: with its slashes turned into backslashes.
    EXPECT_EQ(map.localAppData, u"C:\\srv\\data\\share");
    EXPECT_EQ(win::FindDrive(u'D'), nullptr);

    // Without XDG_DATA_HOME the folder is HOME plus "/.local/share". Once the map is built again,
    // /home/alice gives C:\home\alice\.local\share.
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/alice", 1);
    win::ResetMachineForTesting();
    EXPECT_EQ(win::Machine().localAppData, u"C:\\home\\alice\\.local\\share");
}

// Counts this process's open descriptors through /proc/self/fd. The iterator's own descriptor is
// in the count each time, so two calls compare equal when nothing else changed.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Each map keeps a descriptor of every drive root it resolved paths on; a
// map replaced by another must give them up, or a process that replaces its
// map again and again runs out of descriptors.
TEST(Machine, ReplacedMapsKeepNoDescriptors) {
    TempMachine m;
    m.WriteFile("a.txt");
    // Each round drops the current map and resolves a path on C, which makes the fresh map open
    // its drive root.
    const auto resolveOnce = [] {
        win::ResetMachineForTesting();
        EXPECT_NE(win::GetFileAttributesW(u"C:\\a.txt"), INVALID_FILE_ATTRIBUTES);
    };
    // One round runs before the count, so descriptors opened once for the process are in the
    // baseline. Only what fifty replaced maps leave behind can change it.
    resolveOnce();
    const std::size_t before = OpenDescriptors();
    for (int i = 0; i < 50; ++i) resolveOnce();
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(Machine, ReadsTheIni) {
    TempMachine m;
    // The text mixes what the parser must accept: a UTF-8 byte-order mark, a comment line, both
    // "\r\n" and "\n" endings, spaces around keys and values, a ";" comment after a value, and
    // keys and section names in any case.
    const std::string ini = WriteIni(m,
                                     "\xEF\xBB\xBF; a machine for the test\r\n"
                                     "[MACHINE]\r\n"
                                     "  Recovery = 1   ; recovery environment\r\n"
                                     "PROGRAM=C:\\Front\\other.exe\n"
                                     "registry = reg/hklm.reg\n"
                                     "localappdata = C:\\Users\\bob\\AppData\\Local\n"
                                     "commondesktop = C:\\Users\\Public\\Desktop\n"
                                     "history = /var/log/history.log\n"
                                     "passphrase = S\xC3\xA9same\n"
                                     "oemcp = 850\n"
                                     "\n"
                                     "[Version 040904b0]\n"
                                     "ProductVersion = 2.1.0.7\n"
                                     "[drive d]\n"
                                     "TYPE = Removable\n"
                                     "root = ../elsewhere/d\n"
                                     "device = d.img\n"
                                     "offset = 1048576\n"
                                     "filesystem = FAT32\n"
                                     "label = STICK\n"
                                     "serial = 00c0ffee\n"
                                     "acl = 0\n"
                                     "disk = DISK1\n"
                                     "partition = 2\n"
                                     "volume = 7d3f\n"
                                     "[drive Z]\n"
                                     "type = remote\n"
                                     "root = /srv/share\n"
                                     "network = \\\\server\\share\n");
    const win::MachineMap map = win::LoadMachineMap(ini);
    // Relative paths in the INI are taken against the INI's folder in canonical form, so the
    // expected values are built from the same canonical folder.
    const std::string folder = fs::canonical(m.Folder()).string();
    EXPECT_EQ(map.folder, folder);
    EXPECT_TRUE(map.recovery);
    EXPECT_EQ(map.program, u"C:\\Front\\other.exe");
    // A relative host path such as reg/hklm.reg is joined to the folder, and an absolute one such
    // as the history file is kept. Windows paths such as program stay as text.
    EXPECT_EQ(map.registry, folder + "/reg/hklm.reg");
    EXPECT_EQ(map.localAppData, u"C:\\Users\\bob\\AppData\\Local");
    EXPECT_EQ(map.commonDesktop, u"C:\\Users\\Public\\Desktop");
    EXPECT_EQ(map.history, "/var/log/history.log");
    EXPECT_EQ(map.passphrase, u"S\u00e9same");
    EXPECT_EQ(map.oemCodePage, 850u);
    // The version section's name is kept in upper case: [Version 040904b0] is found under
    // "040904B0".
    EXPECT_EQ(map.version.at("040904B0").at(u"ProductVersion"), u"2.1.0.7");

    // [drive d] is stored under the upper-case letter D.
    const win::DriveMap& d = map.drives.at(u'D');
    EXPECT_EQ(d.letter, u'D');
    EXPECT_EQ(d.type, win::DriveType::Removable);
    // The root "../elsewhere/d" is joined to the folder and its ".." taken out, giving the
    // folder's parent plus "/elsewhere/d". The device d.img is simply joined to the folder.
    EXPECT_EQ(d.root, fs::path(folder).parent_path().string() + "/elsewhere/d");
    EXPECT_EQ(d.device, folder + "/d.img");
    EXPECT_EQ(d.offset, 1048576u);
    EXPECT_EQ(d.filesystem, u"FAT32");
    EXPECT_EQ(d.label, u"STICK");
    // The serial is read as hexadecimal: "00c0ffee" gives 0x00C0FFEE.
    EXPECT_EQ(d.serial, 0x00C0FFEEu);
    EXPECT_FALSE(d.acl);
    EXPECT_EQ(d.disk, u"DISK1");
    EXPECT_EQ(d.partition, 2u);
    EXPECT_EQ(d.volume, u"7d3f");
    const win::DriveMap& z = map.drives.at(u'Z');
    EXPECT_EQ(z.type, win::DriveType::Remote);
    EXPECT_EQ(z.root, "/srv/share");
    EXPECT_EQ(z.network, u"\\\\server\\share");
}

TEST(Machine, UsedThroughTheEnvironment) {
    // FindDrive reads the process-wide map, so it sees the INI this TempMachine set up: the E
    // drive from the text here, and a C rooted at the folder's c subfolder.
    TempMachine m("[drive E]\ntype = cdrom\nroot = e\n");
    const win::DriveMap* c = win::FindDrive(u'C');
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->root, (fs::canonical(m.Folder()) / "c").string());
    EXPECT_EQ(c->serial, 0x1234ABCDu);
    const win::DriveMap* e = win::FindDrive(u'e');
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, win::DriveType::CdRom);
}

TEST(Machine, UnreadableIniIsAnError) {
    TempMachine m;
    // A path that does not exist must raise MachineError with the path in its message. Given
    // through HALVARD_MACHINE, the same path also makes Machine() throw rather than build the host
    // map, and a folder given as the INI is refused too.
    const std::string missing = (m.Folder() / "none.ini").string();
    try {
        win::LoadMachineMap(missing);
        FAIL() << "no error";
    } catch (const win::MachineError& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    setenv("HALVARD_MACHINE", missing.c_str(), 1);
    win::ResetMachineForTesting();
    EXPECT_THROW(win::Machine(), win::MachineError);
    EXPECT_THROW(win::LoadMachineMap(m.Folder().string()), win::MachineError);  // a folder
}

TEST(Machine, CorruptIniIsRefusedWithFileAndLine) {
    TempMachine m;
    // Each case holds a fault and the line it is on; the message must carry the INI's path
    // followed by that line, as in ".../t.ini:3" for "12x". Each number limit is one past its
    // type: 18446744073709551616 is 2^64, 9223372036854775808 is 2^63 (just past a signed 64-bit
    // position), 4294967296 is 2^32, and a serial of nine hex digits needs more than 32 bits.
    struct {
        const char* name;
        std::string content;
        const char* line;  // ":N" expected in the message
    } cases[] = {
        {"bad number", "[drive C]\nroot = c\noffset = 12x\n", ":3"},
        {"negative number", "[drive C]\npartition = -1\n", ":2"},
        {"number too large", "[drive C]\noffset = 18446744073709551616\n", ":2"},
        {"offset past a signed position", "[drive C]\noffset = 9223372036854775808\n", ":2"},
        {"partition too large", "[drive C]\npartition = 4294967296\n", ":2"},
        {"serial too long", "[drive C]\nserial = 123456789\n", ":2"},
        {"serial not hex", "[drive C]\nserial = 12G4\n", ":2"},
        {"bad bool", "[machine]\nrecovery = yes\n", ":2"},
        {"bad code page", "[machine]\noemcp = 1252\n", ":2"},
        {"unknown key", "[machine]\nrecovry = 1\n", ":2"},
        {"unknown section", "[machin]\n", ":1"},
        {"bad drive letter", "[drive CD]\n", ":1"},
        {"drive without letter", "[drive]\n", ":1"},
        {"unknown drive type", "[drive C]\ntype = floppy\n", ":2"},
        {"key outside a section", "root = c\n", ":1"},
        {"line without =", "[machine]\nrecovery\n", ":2"},
        {"unterminated section", "[machine\n", ":1"},
        {"duplicate section", "[drive C]\n[Drive c]\n", ":2"},
        {"empty path", "[drive C]\nroot =\n", ":2"},
        {"long line", "[machine]\nprogram = " + std::string(5000, 'x') + "\n", ":2"},
        // A version text holding NUL would break the version block built from it.
        {"NUL character", "[machine]\n[version 040904B0]\nProductVersion = 1" + std::string(1, '\0') + "2\n", ":3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case rewrites the same t.ini, so the expected path is the same each round and only
        // the line suffix differs.
        const std::string ini = WriteIni(m, c.content);
        try {
            win::LoadMachineMap(ini);
            ADD_FAILURE() << "accepted";
        } catch (const win::MachineError& e) {
            EXPECT_NE(std::string(e.what()).find(ini + c.line), std::string::npos) << e.what();
        }
    }

    // Far too large to be a machine map.
    const std::string big = WriteIni(m, "[machine]\n" + std::string(2 << 20, '\n'));
    EXPECT_THROW(win::LoadMachineMap(big), win::MachineError);
}

}  // namespace
