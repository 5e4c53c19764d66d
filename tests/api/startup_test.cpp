// SetCB, SetUP, SetBasePath: the callback registration and the paths found
// at start-up, over machine maps with the product's registry keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "api/PXFBackup.h"
#include "api/startup.h"
#include "api_machine.h"
#include "recorder.h"
#include "win/machine.h"
#include "win/text.h"

namespace {

using halvard::testing::ApiMachine;
using halvard::testing::Narrow;
using halvard::testing::Recorder;
using halvard::testing::RegFile;

// This builds one .reg section under HKEY_LOCAL_MACHINE, with the values followed by a blank line.
std::string Key(const std::string& key, const std::string& values) {
    return "[HKEY_LOCAL_MACHINE\\" + key + "]\r\n" + values + "\r\n";
}
// These are the four keys searched; the "first key wins" case shows that kKey1 is preferred over
// kKey3 when both exist.
const std::string kKey1 = "Software\\orvane\\lumidor";
const std::string kKey2 = "SOFTWARE\\Wow6432Node\\Orvane\\Lumidor";
const std::string kKey3 = "Software\\Brevant\\Recovery";
const std::string kKey4 = "Software\\Wow6432Node\\Brevant\\Recovery";
// This holds both the install and the user path; the doubled backslashes are .reg escaping, so the
// values read as C:\Program Files\Lumidor and C:\Users\alice.
const std::string kBoth =
    "\"InstallPath\"=\"C:\\\\Program Files\\\\Lumidor\"\r\n\"UserPath\"=\"C:\\\\Users\\\\alice\"\r\n";

// Profile strings are turned into UTF-8 so they compare against narrow literals.
std::string U8(const CPXString& s) { return win::Utf16ToUtf8(s.view()); }

struct Paths {
    std::string environment, user, base, up;
};

Paths Current() {
    const PX_ARCHIVE_PROFILE_BACKUP& p = PXFBackup.PXProfile;
    return {U8(p.strEnvironmentPath), U8(p.strUserPath), U8(p.strBasePath), U8(p.strUPLetter)};
}

// The install folder, the user's folder, the base path and the user
// partition after one SetCB under an installed Windows.
TEST(SetCB, PathsFromTheRegistry) {
    // In .reg text "C:\\\\" reads as the three characters C:\, so 3 + 257 = 260 is refused and
    // falls back to C:\Front\, while 3 + 256 = 259 is kept and gains a trailing backslash.
    const std::string longPath = "C:\\\\" + std::string(257, 'x');  // 260 characters
    const std::string fits = "C:\\\\" + std::string(256, 'y');      // 259 characters
    struct {
        const char* name;
        std::string reg;
        Paths expected;
    } cases[] = {
        {"first key", Key(kKey1, kBoth), {"C:\\Program Files\\Lumidor\\", "C:\\Users\\alice", "C:\\", "C:\\"}},
        {"second key", Key(kKey2, kBoth), {"C:\\Program Files\\Lumidor\\", "C:\\Users\\alice", "C:\\", "C:\\"}},
        {"third key", Key(kKey3, kBoth), {"C:\\Program Files\\Lumidor\\", "C:\\Users\\alice", "C:\\", "C:\\"}},
        {"fourth key", Key(kKey4, kBoth), {"C:\\Program Files\\Lumidor\\", "C:\\Users\\alice", "C:\\", "C:\\"}},
        {"first key wins", Key(kKey1, kBoth) + Key(kKey3, "\"InstallPath\"=\"D:\\\\Other\"\r\n"),
         {"C:\\Program Files\\Lumidor\\", "C:\\Users\\alice", "C:\\", "C:\\"}},
        {"no key", "", {"C:\\Front\\", "", "", ""}},
        {"install path with backslash", Key(kKey1, "\"InstallPath\"=\"C:\\\\Lumidor\\\\\"\r\n"),
         {"C:\\Lumidor\\", "", "", ""}},
        {"install path of 260 characters", Key(kKey1, "\"InstallPath\"=\"" + longPath + "\"\r\n"),
         {"C:\\Front\\", "", "", ""}},
        {"install path of 259 characters", Key(kKey1, "\"InstallPath\"=\"" + fits + "\"\r\n"),
         {"C:\\" + std::string(256, 'y') + "\\", "", "", ""}},
        {"install path as a number", Key(kKey1, "\"InstallPath\"=dword:00000001\r\n"), {"C:\\Front\\", "", "", ""}},
        {"install path as bytes", Key(kKey1, "\"InstallPath\"=hex:43,00,3a,00,5c,00\r\n"),
         {"C:\\Front\\", "", "", ""}},
        {"install path as an expandable text",
         Key(kKey1, "\"InstallPath\"=hex(2):43,00,3a,00,5c,00,4c,00,00,00\r\n"), {"C:\\L\\", "", "", ""}},
        {"user folder on D:", Key(kKey1, "\"UserPath\"=\"D:\\\\Users\\\\bob\"\r\n"),
         {"C:\\Front\\", "D:\\Users\\bob", "D:\\", "D:\\"}},
    };
    // Each case gets its own machine and a reset profile, so nothing carries over from the
    // previous case; dword and plain binary values are refused like a missing key, while an
    // expandable string is accepted; a user folder on D: makes both the base path and the user
    // partition "D:\".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApiMachine m(RegFile(c.reg));
        PXFBackup.PXProfile = PX_ARCHIVE_PROFILE_BACKUP();
        EXPECT_EQ(SetCB(Recorder::Callback()), 0u);
        const Paths p = Current();
        EXPECT_EQ(p.environment, c.expected.environment);
        EXPECT_EQ(p.user, c.expected.user);
        EXPECT_EQ(p.base, c.expected.base);
        EXPECT_EQ(p.up, c.expected.up);
        // In every case the engine's callback is the library's own callback object, and no
        // recovery partition is found, because the map has no such drive.
        EXPECT_EQ(PXFBackup.PXBackupEngine.pCallback, &PXFBackup.PXMyCallBack);
        EXPECT_EQ(U8(PXFBackup.PXProfile.strRPLetter), "");
    }
}

// In the recovery environment the user partition comes from "USERPART",
// which counts only as "X:" or "X:\".
TEST(SetCB, UserPartitionInTheRecoveryEnvironment) {
    // Only "X:" and "X:\" are accepted; the user partition always ends in a backslash, but the
    // base path keeps the value as given ("D:" stays "D:") and keeps its letter case.
    struct {
        const char* value;  // null: not set
        std::string up, base;
    } cases[] = {
        {"D:", "D:\\", "D:"},
        {"e:\\", "e:\\", "e:\\"},
        {nullptr, "", ""},
        {"", "", ""},
        {"Bob", "", ""},
        {"D:\\Users", "", ""},
        {"\\", "", ""},
    };
    const std::string tooLong = "D:" + std::string(300, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        ApiMachine m(RegFile(Key(kKey1, kBoth)), true);
        m.OpenLog(0x01);
        PXFBackup.PXProfile = PX_ARCHIVE_PROFILE_BACKUP();
        if (c.value) setenv("USERPART", c.value, 1);
        else unsetenv("USERPART");
        EXPECT_EQ(SetCB(Recorder::Callback()), 0u);
        EXPECT_EQ(U8(PXFBackup.PXProfile.strUPLetter), c.up);
        EXPECT_EQ(U8(PXFBackup.PXProfile.strBasePath), c.base);
        // The registry's user folder is not read in the recovery environment.
        EXPECT_EQ(U8(PXFBackup.PXProfile.strUserPath), "");
        EXPECT_EQ(U8(PXFBackup.PXProfile.strEnvironmentPath), "C:\\Program Files\\Lumidor\\");
        bool refused = false;
        for (const auto& line : m.LogLines()) {
            refused = refused || Narrow(line).find("ERROR : USERPART is not a drive") != std::string::npos;
        }
        // The refusal line must appear exactly when no user partition was taken, which includes
        // the unset variable.
        EXPECT_EQ(refused, c.up.empty());
    }
    unsetenv("USERPART");
}

// "D:" followed by 300 characters is refused, and both the user partition and the base path stay
// empty.
TEST(SetCB, UserPartitionOfMoreThanAPathIsRefused) {
    ApiMachine m(RegFile(Key(kKey1, kBoth)), true);
    setenv("USERPART", ("D:" + std::string(300, 'x')).c_str(), 1);
    SetCB(Recorder::Callback());
    EXPECT_EQ(U8(PXFBackup.PXProfile.strUPLetter), "");
    EXPECT_EQ(U8(PXFBackup.PXProfile.strBasePath), "");
    unsetenv("USERPART");
}

// A null callback is refused (an error line) but everything else is done;
// a later null keeps the callback registered before.
TEST(SetCB, NullCallbackChangesNothingRegistered) {
    // A null first callback leaves CBfunction null and logs the error as the first line, yet the
    // install path and the engine's callback are still set.
    ApiMachine m(RegFile(Key(kKey1, kBoth)));
    m.OpenLog(0x01);
    Recorder& r = Recorder::Get();
    EXPECT_EQ(SetCB(nullptr), 0u);
    EXPECT_EQ(PXFBackup.CBfunction, nullptr);
    EXPECT_EQ(U8(PXFBackup.PXProfile.strEnvironmentPath), "C:\\Program Files\\Lumidor\\");
    EXPECT_EQ(PXFBackup.PXBackupEngine.pCallback, &PXFBackup.PXMyCallBack);
    ASSERT_FALSE(m.LogLines().empty());
    EXPECT_EQ(Narrow(m.LogLines()[0]), "ERROR : QWTLCALLBACK is NULL Processus abort");

    // After a real callback, a null one keeps it: an engine event 10 still reaches the recorder as
    // PXDCOMMAND_CB_ENGINE_EVENT10.
    EXPECT_EQ(SetCB(Recorder::Callback()), 0u);
    EXPECT_EQ(SetCB(nullptr), 0u);
    EXPECT_EQ(PXFBackup.CBfunction, Recorder::Callback());
    r.Clear();
    PXFBackup.PXMyCallBack.OnEngineEvent(10, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(r.Commands(), std::vector<DWORD>{PXDCOMMAND_CB_ENGINE_EVENT10});
}

// A recovery partition found once is kept by a later SetCB, even when it
// could no longer be found.
TEST(SetCB, KeepsTheRecoveryPartitionOnceFound) {
    // Drive R: is a fixed drive backed by the image file r.img, which the library reads as the
    // device.
    ApiMachine m(RegFile(Key(kKey1, kBoth)), false, "\n[drive R]\ntype = fixed\nroot = r\ndevice = r.img\n");
    std::filesystem::create_directories(m.Machine().Folder() / "r");
    {
        // A boot sector whose OEM name reads "RECOVERY".
        std::string sector(512, '\0');
        // The OEM name occupies bytes 3 to 10, and bytes 510 and 511 hold the 0x55 0xAA
        // boot-sector signature; 4096 zero bytes follow the sector.
        sector.replace(3, 8, "RECOVERY");
        sector[510] = '\x55';
        sector[511] = '\xAA';
        std::ofstream(m.Machine().Folder() / "r.img", std::ios::binary) << sector << std::string(4096, '\0');
    }
    SetCB(Recorder::Callback());
    EXPECT_EQ(U8(PXFBackup.PXProfile.strRPLetter), "R:\\");

    // A machine without the drive R:.
    ApiMachine other(RegFile(Key(kKey1, kBoth)));
    SetCB(Recorder::Callback());
    EXPECT_EQ(U8(PXFBackup.PXProfile.strRPLetter), "R:\\");
}

// The lines of SetCB in the log (errors, entry and exit, information and
// parameters) and its entry in the history.
TEST(SetCB, LogAndHistory) {
    // kKey3 makes the log show the first two lookups failing and the third succeeding, both inside
    // GetBasePath and again in SetCB; drive C: cannot be opened as a device, so GetSystemID logs
    // an error and the recovery letter stays empty.
    ApiMachine m(RegFile(Key(kKey3, kBoth)));
    m.OpenLog(0x2D);
    SetCB(Recorder::Callback());
    std::vector<std::string> lines;
    for (const auto& line : m.LogLines()) lines.push_back(Narrow(line));
    const std::vector<std::string> expected = {
        "  Halvard - DWORD SetCB : ENTER Halvard - DWORD SetCB(QWTLCALLBACK CBFunction)",
        "    Halvard - DWORD GetBasePath : ENTER Halvard - DWORD GetBasePath()",
        "    Halvard - DWORD GetBasePath : ERROR : RegOpenKeyEx32 1 FAILED",
        "    Halvard - DWORD GetBasePath : ERROR : RegOpenKeyEx64 1 FAILED",
        "    Halvard - DWORD GetBasePath : RegOpenKeyEx32 2 success",
        "    Halvard - DWORD GetBasePath : RegQueryValueEx success",
        "    Halvard - DWORD GetBasePath : strBasePath  ",
        "    Halvard - DWORD GetBasePath : EXIT",
        "    ",
        "  Halvard - DWORD SetCB : ERROR : RegOpenKeyEx32 1 FAILED",
        "  Halvard - DWORD SetCB : ERROR : RegOpenKeyEx64 1 FAILED",
        "  Halvard - DWORD SetCB : RegOpenKeyEx32 2 success",
        "  Halvard - DWORD SetCB : RegQueryValueEx success",
        "  Halvard - DWORD SetCB : Location of Lumidor C:\\Program Files\\Lumidor\\",
        "  Halvard - DWORD SetCB : CPXBackupEngine - Environment variable  : "
        "PXFBackup.PXProfile.strEnvironmentPath  = C:\\Program Files\\Lumidor\\",
        "    PX_Drive::GetSystemID : ENTER PX_Drive::GetSystemID(CString strDrive=C:\\)",
        "    PX_Drive::GetSystemID : ERROR : Cannot open handle on drive C:\\ : The system cannot find the file "
        "specified.",
        "",
        "    PX_Drive::GetSystemID : RETURNED ",
        "    ",
        "  Halvard - DWORD SetCB : PXFBackup.PXProfile.strRPLetter = ",
        "  Halvard - DWORD SetCB : ERROR : PXFBackup.PXProfile.strRPLetter.Is Null ",
        "  Halvard - DWORD SetCB : PXFBackup.PXProfile.strUPLetter = C:\\",
        "  Halvard - DWORD SetCB : RETURNED 0",
        "  ",
    };
    // The comparison is line for line, so the indentation by call depth and the blank line after
    // each exit must match too.
    EXPECT_EQ(lines, expected);

    const auto history = m.HistoryLines();
    ASSERT_EQ(history.size(), 1u);
    // There is exactly one history entry, "SetCb" after the timestamp, with a lower-case b unlike
    // the export's name.
    EXPECT_TRUE(std::regex_match(history[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d SetCb)")))
        << history[0];
}

// SetUP(nullptr) logs "(null)" and leaves strUP empty, while the base path keeps "E:\" from
// SetBasePath.
TEST(SetUPAndSetBasePath, StoreTheirText) {
    ApiMachine m;
    m.OpenLog(0x2D);
    EXPECT_EQ(SetUP(u"partition 2"), 0u);
    EXPECT_EQ(SetBasePath(u"E:\\"), 0u);
    EXPECT_EQ(SetUP(nullptr), 0u);
    EXPECT_EQ(U8(PXFBackup.PXProfile.strUP), "");
    EXPECT_EQ(U8(PXFBackup.PXProfile.strBasePath), "E:\\");
    std::vector<std::string> lines;
    for (const auto& line : m.LogLines()) lines.push_back(Narrow(line));
    const std::vector<std::string> expected = {
        "  Halvard - DWORD SetUP : ENTER Halvard - DWORD SetUP(LPCTSTR lpUP = partition 2)",
        "  Halvard - DWORD SetUP : RETURNED 0",
        "  ",
        "  Halvard - DWORD SetBasePath : ENTER Halvard - DWORD SetBasePath(LPCTSTR lpBasePath = E:\\)",
        "  Halvard - DWORD SetBasePath : RETURNED 0",
        "  ",
        "  Halvard - DWORD SetUP : ENTER Halvard - DWORD SetUP(LPCTSTR lpUP = (null))",
        "  Halvard - DWORD SetUP : RETURNED 0",
        "  ",
    };
    EXPECT_EQ(lines, expected);
    // Neither makes a history entry.
    EXPECT_TRUE(m.HistoryLines().empty());
}

}  // namespace

namespace {

// What the callees throw (here the machine map, which can no longer be
// read) ends in the export: its usual result, the log's function stack
// back where it was, and the engine's event answered.
TEST(Exports, NoExceptionLeaves) {
    // The machine map is pointed at a missing file and reset, so every later call to win::Machine
    // throws MachineError.
    ApiMachine m(RegFile(Key(kKey1, kBoth)));
    PXLog.LogLevel = 0x2D;
    PXFBackup.PXProfile.strUserPath = u"C:\\Users\\bob";
    setenv("HALVARD_MACHINE", (m.Machine().Folder() / "missing.ini").c_str(), 1);
    win::ResetMachineForTesting();
    EXPECT_THROW(win::Machine(), win::MachineError);

    // SetCB still returns 0 and registers the callback, and the log's function stack is empty
    // again, so the throw was caught inside the export.
    EXPECT_EQ(SetCB(Recorder::Callback()), 0u);
    EXPECT_EQ(PXFBackup.CBfunction, Recorder::Callback());
    EXPECT_TRUE(PXLog.stackFunctions.empty());
    EXPECT_EQ(KeepOnlyFolderOfCurrentUserLogued(), 0u);
    EXPECT_TRUE(PXLog.stackFunctions.empty());

    // With the recorder answering 0, event 3 is still answered with 1 and bCancel stays 0.
    Recorder::Get().answer = [](const halvard::testing::RecordedMessage&) { return DWORD{0}; };
    DWORD value = 10;
    CPXEngineCallback& engineSide = PXFBackup.PXMyCallBack;
    EXPECT_EQ(engineSide.OnEngineEvent(3, 2, &value, nullptr, nullptr), 1u);  // SetCancel cannot ask
    EXPECT_TRUE(PXLog.stackFunctions.empty());
    EXPECT_EQ(PXFBackup.PXBackupEngine.bCancel, 0);
    // The recorder's answer and the log level are put back, so later tests get the default answer
    // and no logging.
    Recorder::Get().answer = nullptr;
    PXLog.LogLevel = 0;
}

}  // namespace
