/*
 * Tests a registry and privilege emulation for a temporary machine. The machine's configuration
 * names a .reg file whose HKEY_LOCAL_MACHINE keys and values are read through RegOpenKeyExW and
 * RegQueryValueExW. Binary hives are mounted with RegLoadKeyW and dropped with RegUnLoadKeyW,
 * gated by the token privileges that the token tests adjust. Malformed or oversized .reg files
 * raise MachineError from the first registry call rather than an error code. The fixture requires
 * every opened key to be closed by the end of each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "hive_builder.h"
#include "temp_machine.h"
#include "win/machine.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/win.h"

namespace {

using halvard::testing::HiveBuilder;
using halvard::testing::TempMachine;
using namespace win;

// Holds a string, a dword, a multi-string continued over two lines and a default value; the
// continued hex data gives six plus four bytes, ten in all.
constexpr const char* kReg =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevant\\Recovery]\r\n"
    "\"InstallPath\"=\"C:\\\\Program Files\\\\Brevant\\\\\"\r\n"
    "\"Count\"=dword:0000002a\r\n"
    "\"Multi\"=hex(7):41,00,00,00,42,00,\\\r\n  00,00,00,00\r\n"
    "@=\"default\"\r\n";

class Registry : public ::testing::Test {
protected:
    // The .reg file is written after the machine is built; the corrupt-file test shows it is
    // parsed only when the registry is first used, where RegOpenKeyExW throws.
    Registry() : m("", "registry = hklm.reg\n") {
        std::ofstream(m.Folder() / "hklm.reg", std::ios::binary) << kReg;
        // Backup and restore are both held and enabled here, which the hive tests need to load and
        // unload.
        SetTokenPrivilegesForTesting({SE_BACKUP_NAME, SE_RESTORE_NAME}, {SE_BACKUP_NAME, SE_RESTORE_NAME});
    }
    // Each test must close every key it opened; the privileges stay held but are disabled again.
    ~Registry() override {
        EXPECT_EQ(OpenRegistryKeyCountForTesting(), 0);
        SetTokenPrivilegesForTesting({SE_BACKUP_NAME, SE_RESTORE_NAME}, {});
    }
    TempMachine m;
};

TEST_F(Registry, ValuesFromTheRegFile) {
    HKEY key = nullptr;
    // Key names match case-insensitively: "software\\BREVANT" finds the key written as
    // "SOFTWARE\\Brevant".
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\BREVANT\\Recovery", 0, KEY_READ, &key), 0);
    WCHAR text[64];
    DWORD type = 0, size = sizeof text;
    // Value names are case-insensitive too.
    ASSERT_EQ(RegQueryValueExW(key, u"installpath", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), 0);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::u16string(text), u"C:\\Program Files\\Brevant\\");
    // The size is in bytes and counts the terminator: 25 characters plus one, times two, is 52.
    EXPECT_EQ(size, (std::u16string(text).size() + 1) * 2);

    DWORD number = 0;
    // The buffer is one DWORD, so the size offered is 4 bytes.
    size = 4;
    ASSERT_EQ(RegQueryValueExW(key, u"Count", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size), 0);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(number, 42u);

    BYTE multi[16];
    size = sizeof multi;
    // A sixteen-byte buffer is enough for the ten bytes of the multi-string, so the call succeeds.
    ASSERT_EQ(RegQueryValueExW(key, u"Multi", nullptr, &type, multi, &size), 0);
    EXPECT_EQ(type, REG_MULTI_SZ);
    EXPECT_EQ(size, 10u);

    size = 0;
    // With no data buffer and a size of 0, the call only reports the size; a null name selects the
    // default value.
    EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &size), 0);
    EXPECT_EQ(size, 16u);  // "default" and its terminator
    EXPECT_EQ(RegQueryValueExW(key, u"Nope", nullptr, nullptr, nullptr, &size), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegCloseKey(key), 0);
    // Closing an already closed key is refused with ERROR_INVALID_HANDLE instead of succeeding
    // twice.
    EXPECT_EQ(RegCloseKey(key), static_cast<LONG>(ERROR_INVALID_HANDLE));
}

// The 0xAB fill shows that a buffer too small for the value is left untouched.
TEST_F(Registry, ShortBufferGivesMoreDataAndCopiesNothing) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Brevant\\Recovery", 0, KEY_QUERY_VALUE, &key), 0);
    BYTE buffer[8];
    std::memset(buffer, 0xAB, sizeof buffer);
    DWORD size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExW(key, u"InstallPath", nullptr, nullptr, buffer, &size), static_cast<LONG>(ERROR_MORE_DATA));
    // The needed size, 52 bytes, is reported even though nothing was copied.
    EXPECT_EQ(size, 52u);
    EXPECT_EQ(buffer[0], 0xAB);
    RegCloseKey(key);
}

TEST_F(Registry, MissingKeysAndWriteAccess) {
    HKEY key = nullptr;
    // A failed open leaves the output key null.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nobody", 0, KEY_READ, &key), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(key, nullptr);
    // The .reg-backed registry refuses write access even to a key that exists.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, 0x20006 /* KEY_WRITE */, &key),
              static_cast<LONG>(ERROR_ACCESS_DENIED));
    // A handle that the registry never issued is refused rather than treated as a root.
    EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(0x1234), u"SOFTWARE", 0, KEY_READ, &key),
              static_cast<LONG>(ERROR_INVALID_HANDLE));
}

TEST(RegistryFile, CorruptFilesAreClearErrors) {
    // Each text breaks one rule: wrong header, a value before any key, a root other than HKLM, a
    // dword of nine hex digits, a bad hex digit, an unterminated string, an unclosed key name, and
    // a continuation with no next line.
    const char* cases[] = {
        "REGEDIT5\r\n",
        "Windows Registry Editor Version 5.00\r\n\"a\"=\"b\"\r\n",                  // value outside a key
        "Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\x]\r\n",        // another root
        "Windows Registry Editor Version 5.00\r\n[HKLM\\x]\r\n\"a\"=dword:123456789\r\n",
        "Windows Registry Editor Version 5.00\r\n[HKLM\\x]\r\n\"a\"=hex:4g\r\n",
        "Windows Registry Editor Version 5.00\r\n[HKLM\\x]\r\n\"a\"=\"unterminated\r\n",
        "Windows Registry Editor Version 5.00\r\n[HKLM\\x\r\n",
        "Windows Registry Editor Version 5.00\r\n[HKLM\\x]\r\n\"a\"=hex:01,\\\r\n",
    };
    // Each case gets its own machine, so every file is parsed fresh on the first open.
    for (const char* text : cases) {
        TempMachine m("", "registry = hklm.reg\n");
        std::ofstream(m.Folder() / "hklm.reg", std::ios::binary) << text;
        HKEY key = nullptr;
        EXPECT_THROW(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"x", 0, KEY_READ, &key), MachineError) << text;
    }
    // A configured .reg file that does not exist is an error as well, not an empty registry.
    TempMachine missing("", "registry = absent.reg\n");
    HKEY key = nullptr;
    EXPECT_THROW(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"x", 0, KEY_READ, &key), MachineError);
}

// Very many values under one key, and a long hex value over many
// continued lines, load at once rather than in time that grows with the
// square of their number.
TEST(RegistryFile, ManyValuesAndLongContinuedValuesLoadQuickly) {
    TempMachine m("", "registry = hklm.reg\n");
    std::string text = "Windows Registry Editor Version 5.00\r\n[HKLM\\x]\r\n";
    // 100000 values make a loader whose cost grows with the square of their count obvious within
    // the 30-second bound.
    constexpr int kValues = 100000;
    for (int i = 0; i < kValues; ++i) {
        text += "\"v" + std::to_string(1000000 + i) + "\"=dword:" + std::to_string(i % 10) + "\r\n";
    }
    constexpr int kLines = 40000;
    text += "\"Long\"=hex:";
    // Each continued line adds 16 bytes, so 40000 lines give 640000 bytes before the final "ff".
    for (int i = 0; i < kLines; ++i) text += "01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,\\\r\n  ";
    text += "ff\r\n";
    std::ofstream(m.Folder() / "hklm.reg", std::ios::binary) << text;

    const auto start = std::chrono::steady_clock::now();
    HKEY key = nullptr;
    // "X" finds the key written as "x", since key names ignore case.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"X", 0, KEY_READ, &key), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    DWORD number = 0, size = 4;
    // The last value is named v1099999 (1000000 plus 99999), and 99999 % 10 gives 9.
    ASSERT_EQ(RegQueryValueExW(key, u"V1099999", nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size), 0);
    EXPECT_EQ(number, 9u);
    size = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"long", nullptr, nullptr, nullptr, &size), 0);
    // 40000 lines of 16 bytes plus the single trailing byte: 640001.
    EXPECT_EQ(size, kLines * 16u + 1);
    RegCloseKey(key);
}

// 16 MiB of deep key lines: new keys on every line, or one deep path named
// again and again. Both are refused at once, with little memory, instead of
// building millions of keys or walking millions of names.
TEST(RegistryFile, DeepKeyLinesAreBounded) {
    // distinct puts a new line number first on each line, so every line adds 500 new keys;
    // otherwise every line repeats the same 500 names.
    for (const bool distinct : {true, false}) {
        TempMachine m("", "registry = hklm.reg\n");
        std::string rest;
        for (int depth = 1; depth < 500; ++depth) rest += "\\k";
        rest += "]\r\n";
        std::string text = "Windows Registry Editor Version 5.00\r\n";
        // The text is kept just under 16 MiB; at about 1000 bytes a line that is some 16000 lines,
        // millions of names and far past both limits.
        text.reserve(16u << 20);
        for (int line = 0; text.size() < (16u << 20) - 2048; ++line) {
            text += distinct ? "[HKLM\\" + std::to_string(line) : std::string("[HKLM\\k");
            text += rest;
        }
        std::ofstream(m.Folder() / "hklm.reg", std::ios::binary) << text;
        const auto start = std::chrono::steady_clock::now();
        HKEY key = nullptr;
        try {
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"x", 0, KEY_READ, &key);
            ADD_FAILURE() << "accepted";
        } catch (const MachineError& e) {
            // Distinct lines trip the key-count limit; a repeated path creates few keys but trips
            // the limit on names read.
            EXPECT_NE(std::string(e.what()).find(distinct ? "more than 131072 keys" : "more than 1048576 key names"),
                      std::string::npos)
                << e.what();
        }
        // Well under a second in a release build; this one is checked and slowed by the sanitizers.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << distinct;
    }
}

// A file within the bounds still loads: many keys, each below the last.
TEST(RegistryFile, ManyKeysWithinTheBoundsLoad) {
    TempMachine m("", "registry = hklm.reg\n");
    std::string text = "Windows Registry Editor Version 5.00\r\n";
    // Each line names three keys, so 100000 lines give about 100002 keys and 300000 names, both
    // under the limits the deep-key test reports.
    for (int i = 0; i < 100000; ++i) text += "[HKLM\\SOFTWARE\\Vendor\\k" + std::to_string(i) + "]\r\n\"v\"=dword:1\r\n";
    std::ofstream(m.Folder() / "hklm.reg", std::ios::binary) << text;
    HKEY key = nullptr;
    // The last key is found, so nothing was dropped on the way.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\vendor\\K99999", 0, KEY_READ, &key), 0);
    RegCloseKey(key);
}

TEST_F(Registry, HiveMountsReadsAndUnmounts) {
    // HiveBuilder writes a binary hive at the machine's C:\SOFTWARE, which the mount below reads.
    ASSERT_TRUE(HiveBuilder()
                    .Set("Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion", "string:6.1")
                    .Set("Microsoft\\Windows NT\\CurrentVersion", "Number", "dword:0x7")
                    .Write(m.DriveC() / "SOFTWARE"));
    // An independent hive reader checks the built file before the emulation reads it.
    EXPECT_EQ(halvard::testing::HivexGet(m.DriveC() / "SOFTWARE", "\\Microsoft\\Windows NT\\CurrentVersion",
                                         "CurrentVersion"),
              "6.1");

    // The file path's case differs from the file on disk, and the mount still finds it.
    ASSERT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"PX_SFT", u"C:\\software"), 0);
    // Mount names compare case-insensitively, so "px_sft" collides with "PX_SFT".
    EXPECT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"px_sft", u"C:\\SOFTWARE"), static_cast<LONG>(ERROR_ALREADY_EXISTS));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"PX_SFT\\microsoft\\Windows NT\\CurrentVersion", 0, KEY_QUERY_VALUE, &key), 0);
    WCHAR text[8];
    DWORD size = sizeof text, type = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"CurrentVersion", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), 0);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::u16string(text), u"6.1");
    DWORD number = 0;
    size = 4;
    ASSERT_EQ(RegQueryValueExW(key, u"Number", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size), 0);
    EXPECT_EQ(number, 7u);

    // A hive cannot be unmounted while a key inside it is still open.
    EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"PX_SFT"), static_cast<LONG>(ERROR_ACCESS_DENIED));  // a key is open
    RegCloseKey(key);
    EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"PX_SFT"), 0);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"PX_SFT", 0, KEY_READ, &key), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    // Once unmounted, the name is gone, and a second unmount reports it as missing.
    EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"PX_SFT"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE"), static_cast<LONG>(ERROR_INVALID_PARAMETER));  // not a hive
}

TEST_F(Registry, LoadFailures) {
    m.WriteFile("junk", std::string(8192, 'x'));
    m.MakeDir("folder");
    // The minimal hive cut to 4100 bytes is a truncated hive, which is reported as ERROR_BADDB
    // like the junk file.
    std::filesystem::copy_file(HALVARD_MINIMAL_HIVE, m.DriveC() / "cut");
    std::filesystem::resize_file(m.DriveC() / "cut", 4100);
    struct Case {
        const char16_t* name;
        const char16_t* file;
        LONG expected;
    };
    const Case cases[] = {
        {u"A", u"C:\\missing", static_cast<LONG>(ERROR_FILE_NOT_FOUND)},
        {u"A", u"C:\\nofolder\\x", static_cast<LONG>(ERROR_PATH_NOT_FOUND)},
        {u"A", u"C:\\junk", static_cast<LONG>(ERROR_BADDB)},
        {u"A", u"C:\\cut", static_cast<LONG>(ERROR_BADDB)},
        {u"A", u"C:\\folder", static_cast<LONG>(ERROR_ACCESS_DENIED)},
        {u"A\\B", u"C:\\junk", static_cast<LONG>(ERROR_INVALID_PARAMETER)},
    };
    // Only the last case has a name with a backslash; the others fail because of the file.
    for (const auto& c : cases) EXPECT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, c.name, c.file), c.expected);
    HKEY key = nullptr;
    // None of the failed loads left a mount named "A" behind.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A", 0, KEY_READ, &key), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Registry, LoadNeedsBothPrivilegesEnabled) {
    ASSERT_TRUE(HiveBuilder().Key("X").Write(m.DriveC() / "SYSTEM"));
    // Both privileges held but only restore enabled: loading needs backup enabled too.
    SetTokenPrivilegesForTesting({SE_BACKUP_NAME, SE_RESTORE_NAME}, {SE_RESTORE_NAME});
    EXPECT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"PX_SYS", u"C:\\SYSTEM"), static_cast<LONG>(ERROR_PRIVILEGE_NOT_HELD));
    SetTokenPrivilegesForTesting({SE_BACKUP_NAME, SE_RESTORE_NAME}, {SE_BACKUP_NAME, SE_RESTORE_NAME});
    ASSERT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"PX_SYS", u"C:\\SYSTEM"), 0);
    SetTokenPrivilegesForTesting({SE_BACKUP_NAME, SE_RESTORE_NAME}, {});
    // With neither enabled, unloading is refused; enabling restore alone is enough to unload.
    EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"PX_SYS"), static_cast<LONG>(ERROR_PRIVILEGE_NOT_HELD));
    SetTokenPrivilegesForTesting({SE_BACKUP_NAME, SE_RESTORE_NAME}, {SE_RESTORE_NAME});
    EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"PX_SYS"), 0);
}

TEST(Token, AdjustReportsPreviousStateAndUnheldPrivileges) {
    // Backup and restore are held, with only backup enabled at the start.
    SetTokenPrivilegesForTesting({SE_BACKUP_NAME, SE_RESTORE_NAME}, {SE_BACKUP_NAME});
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    EXPECT_EQ(OpenTokenCountForTesting(), 1);
    TOKEN_PRIVILEGES state{}, previous{};
    // Privilege names are looked up case-insensitively.
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"serestoreprivilege", &state.Privileges[0].Luid));
    state.PrivilegeCount = 1;
    state.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    DWORD length = 0;
    // previous receives the prior state of each privilege changed; restore had attribute 0,
    // meaning disabled.
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &state, sizeof previous, &previous, &length));
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(previous.PrivilegeCount, 1u);
    EXPECT_EQ(previous.Privileges[0].Attributes, 0u);
    EXPECT_EQ(EnabledPrivilegesForTesting(), (std::vector<std::u16string>{SE_BACKUP_NAME, SE_RESTORE_NAME}));
    // Passing the reported prior state back undoes the change, leaving only backup enabled.
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &previous, 0, nullptr, nullptr));  // back as it was
    EXPECT_EQ(EnabledPrivilegesForTesting(), (std::vector<std::u16string>{SE_BACKUP_NAME}));

    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeShutdownPrivilege", &state.Privileges[0].Luid));
    EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &state, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ALL_ASSIGNED);  // not held: TRUE, but not assigned
    LUID luid{};
    // A name the emulation does not know fails the lookup with ERROR_NO_SUCH_PRIVILEGE.
    EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeMadeUpPrivilege", &luid));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
    EXPECT_TRUE(win::CloseHandle(token));
    EXPECT_EQ(OpenTokenCountForTesting(), 0);

    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // A token opened only for query cannot be adjusted.
    EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &state, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    win::CloseHandle(token);
}

}  // namespace
