// Archive and destination options through the exports: what each setter
// stores, what the getters send, and the log-only exports.
#include <gtest/gtest.h>

#include "options_fixture.h"

namespace {

using namespace halvard::testing;

// Three extra drives for the map: Z is remote with a network share, Y is remote with no network
// key, and E is removable. The destination test expects paths on Z to be rewritten under the share
// name, while Y and E are kept as given.
const char* kDrives =
    "[drive Z]\ntype = remote\nroot = z\nnetwork = \\\\server\\share\n"
    "[drive Y]\ntype = remote\nroot = y\n"
    "[drive E]\ntype = removable\nroot = e\n";

// Each test starts from a machine with kDrives, the log open and SetCB registered. SetUp then
// calls ClearLog so NewLog and NewLogCount see only what the test itself writes, not SetCB's
// lines.
class Options : public OptionsTest {
protected:
    void SetUp() override {
        // GetRecovery is virtual and SetUp runs after construction, so the override in
        // OptionsInRecovery takes effect here; with true, Start sets USERPART to "C:".
        Start(GetRecovery(), kDrives);
        ClearLog();
    }
    virtual bool GetRecovery() const { return false; }

    // Expects exactly one recorded message and returns the last one. When none was recorded, it
    // returns a shared default-constructed message so callers can still read fields without
    // indexing an empty vector.
    const RecordedMessage& OnlyMessage() {
        EXPECT_EQ(Messages().size(), 1u);
        static RecordedMessage none;
        return Messages().empty() ? none : Messages().back();
    }
};

class OptionsInRecovery : public Options {
    bool GetRecovery() const override { return true; }
};

TEST_F(Options, DestinationOnANetworkDriveIsKeptUnderItsShareName) {
    struct {
        LPCWSTR given;
        std::u16string stored;
    } cases[] = {
        {u"Z:\\Backups\\Mine", u"\\\\server\\share\\Backups\\Mine"},
        {u"z:\\x", u"\\\\server\\share\\x"},
        {u"Z:\\", u"\\\\server\\share\\"},
        {u"Y:\\Backups", u"Y:\\Backups"},  // its connection cannot be read
        {u"E:\\Backups", u"E:\\Backups"},
        {u"C:\\data", u"C:\\data"},
        {u"Q:\\nowhere", u"Q:\\nowhere"},
        {u"\\\\other\\share\\f", u"\\\\other\\share\\f"},
        {u"Z", u"Z"},
        {u"", u""},
        {nullptr, u""},
    };
    // The recorder is cleared for each case so OnlyMessage sees only the getter's message. For
    // example, "Z:\Backups\Mine" is stored and sent back as "\\server\share\Backups\Mine", "z:\x"
    // matches too, and nullptr is stored and sent as non-null empty text.
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.stored));
        Recorder::Get().Clear();
        EXPECT_EQ(SetDestinationFolder(c.given), 0u);
        EXPECT_EQ(PXFBackup.PXProfile.strDestinationFolder.str(), c.stored);
        EXPECT_EQ(GetDestinationFolder(), 0u);
        const RecordedMessage& m = OnlyMessage();
        EXPECT_EQ(m.command, PXDCOMMAND_CB_GET_DESTINATIONFOLDER);
        EXPECT_EQ(m.Count(), 1);
        EXPECT_EQ(m.data[0].type, PXDTYPE_TEXT);
        EXPECT_FALSE(m.data[0].null);
        EXPECT_EQ(m.data[0].text, c.stored);
    }
    // Only the first case gives that path, so its entry line appears once, while every one of the
    // 11 getter calls writes one parameter line.
    EXPECT_EQ(NewLogCount("Halvard::SetDestinationFolder(LPCTSTR strDestinationFolder = Z:\\Backups\\Mine)"), 1);
    EXPECT_EQ(NewLogCount("(LPCTSTR)PXFBackup.PXProfile.strDestinationFolder"), 11);  // the parameter lines
    int entries = 0;
    // Every setter call, including those with empty and null input, adds one history entry ending
    // in the export's name.
    for (const auto& line : M().HistoryLines()) entries += line.ends_with(" SetDestinationFolder");
    EXPECT_EQ(entries, 11);
}

TEST_F(Options, ArchiveNameAndItsHistoryEntry) {
    EXPECT_EQ(SetArchiveName(u"Mine"), 0u);
    EXPECT_EQ(PXFBackup.PXProfile.strArchiveName.str(), u"Mine");
    EXPECT_TRUE(M().HistoryLines().back().ends_with(" SetArchiveName Mine")) << M().HistoryLines().back();
    // Once a profile path is set, the history entry appends it straight after the name with no
    // separator: "Other" followed by "C:\Profiles\Profil001.xml".
    PXFBackup.PXProfile.strCurrentFullProfilPath = u"C:\\Profiles\\Profil001.xml";
    EXPECT_EQ(SetArchiveName(u"Other"), 0u);
    EXPECT_TRUE(M().HistoryLines().back().ends_with(" SetArchiveName OtherC:\\Profiles\\Profil001.xml"))
        << M().HistoryLines().back();
    EXPECT_EQ(GetArchiveName(), 0u);
    const RecordedMessage& m = OnlyMessage();
    EXPECT_EQ(m.command, PXDCOMMAND_CB_GET_ARCHIVENAME);
    EXPECT_EQ(m.data[0].type, PXDTYPE_TEXT);
    EXPECT_EQ(m.data[0].text, u"Other");
    EXPECT_EQ(SetArchiveName(nullptr), 0u);
    EXPECT_TRUE(PXFBackup.PXProfile.strArchiveName.IsEmpty());
    EXPECT_EQ(NewLogCount("Halvard::SetArchiveName(LPCTSTR strArchiveName = Other)"), 1);
    EXPECT_EQ(NewLogCount("Halvard::GetArchiveName()"), 1);
}

TEST_F(Options, GettersWriteTheirParameterLine) {
    SetArchiveName(u"Named");
    SetDestinationFolder(u"E:\\Out");
    // Clearing after the setters leaves only the getters' lines, and each getter writes one
    // parameter line holding the stored value.
    ClearLog();
    GetArchiveName();
    GetDestinationFolder();
    const auto lines = NewLog();
    int named = 0, out = 0;
    for (const auto& l : lines) {
        named += l.find("(LPCTSTR)PXFBackup.PXProfile.strArchiveName") != std::string::npos &&
                 l.find("Named") != std::string::npos;
        out += l.find("(LPCTSTR)PXFBackup.PXProfile.strDestinationFolder") != std::string::npos &&
               l.find("E:\\Out") != std::string::npos;
    }
    EXPECT_EQ(named, 1);
    EXPECT_EQ(out, 1);
}

TEST_F(Options, PasswordNeverReachesTheLog) {
    // Reopening the log with a wider mask comes before ClearLog so the count starts after the
    // reopening. The password is stored and sent to the callback in full, but the entry line shows
    // an empty value and the history never holds it.
    M().OpenLog(0xFF);
    ClearLog();
    EXPECT_EQ(SetPassword(u"s3cr\u00e9t"), 0u);
    EXPECT_EQ(PXFBackup.PXProfile.strPassword.str(), u"s3cr\u00e9t");
    EXPECT_EQ(GetPassword(), 0u);
    EXPECT_EQ(OnlyMessage().command, PXDCOMMAND_CB_GET_PASSWORD);
    EXPECT_EQ(OnlyMessage().data[0].text, u"s3cr\u00e9t");
    EXPECT_EQ(NewLogCount("s3cr"), 0);
    EXPECT_EQ(NewLogCount("Halvard::SetPassword(LPCTSTR strPassword = )"), 1);
    for (LPCWSTR empty : {u"", static_cast<LPCWSTR>(nullptr)}) {
        // A non-empty password is set first so the test can see both the empty text and null clear
        // it; the getter still sends non-null empty text.
        SetPassword(u"x");
        EXPECT_EQ(SetPassword(empty), 0u);
        EXPECT_TRUE(PXFBackup.PXProfile.strPassword.IsEmpty());
        Recorder::Get().Clear();
        GetPassword();
        EXPECT_FALSE(OnlyMessage().data[0].null);
        EXPECT_EQ(OnlyMessage().data[0].text, u"");
    }
    for (const auto& line : M().HistoryLines()) EXPECT_EQ(line.find("s3cr"), std::string::npos);
}

// Each call appends, duplicates are kept, and nullptr appends an empty text, giving 3 entries;
// only the two DISK0 calls match the counted entry line.
TEST_F(Options, DiskScanAppendsEveryText) {
    SetDiskScan(u"DISK0");
    SetDiskScan(u"DISK0");
    SetDiskScan(nullptr);
    const CPXStringArray& disks = PXFBackup.PXProfile.arrDiskScan;
    ASSERT_EQ(disks.GetSize(), 3);
    EXPECT_EQ(disks[0].str(), u"DISK0");
    EXPECT_EQ(disks[1].str(), u"DISK0");
    EXPECT_EQ(disks[2].str(), u"");
    EXPECT_EQ(NewLogCount("Halvard::SetDiskScan(LPCTSTR strDiskScan = DISK0)"), 2);
}

// Outside recovery the value is copied to the engine. Empty or null input clears both copies and
// returns 1, and each such call logs "empty" and "RETURNED 1", hence 2 of each.
TEST_F(Options, PartScanUnderWindowsReachesTheEngine) {
    EXPECT_EQ(SetPartScan(u"D:"), 0u);
    EXPECT_EQ(PXFBackup.PXProfile.strPartScan.str(), u"D:");
    EXPECT_EQ(PXFBackup.PXBackupEngine.strEnginePartScan.str(), u"D:");
    EXPECT_EQ(SetPartScan(u""), 1u);
    EXPECT_TRUE(PXFBackup.PXProfile.strPartScan.IsEmpty());
    EXPECT_TRUE(PXFBackup.PXBackupEngine.strEnginePartScan.IsEmpty());
    EXPECT_EQ(SetPartScan(nullptr), 1u);
    EXPECT_EQ(NewLogCount("PXFBackup.PXProfile.strPartScan empty"), 2);
    EXPECT_EQ(NewLogCount("RETURNED 1"), 2);
}

// In recovery only the profile copy changes: the engine keeps the preset "earlier", even after the
// empty call clears the profile.
TEST_F(OptionsInRecovery, PartScanInRecoveryLeavesTheEngineAlone) {
    PXFBackup.PXBackupEngine.strEnginePartScan = u"earlier";
    EXPECT_EQ(SetPartScan(u"D:"), 0u);
    EXPECT_EQ(PXFBackup.PXProfile.strPartScan.str(), u"D:");
    EXPECT_EQ(SetPartScan(u""), 1u);
    EXPECT_TRUE(PXFBackup.PXProfile.strPartScan.IsEmpty());
    EXPECT_EQ(PXFBackup.PXBackupEngine.strEnginePartScan.str(), u"earlier");
    EXPECT_EQ(NewLogCount("PXFBackup.PXProfile.strPartScan empty"), 1);
}

TEST_F(Options, OthersIsStoredAsGiven) {
    EXPECT_EQ(SetOthers(2), 0u);
    // The BOOL is stored unchanged, so 2 stays 2 rather than becoming 1.
    EXPECT_EQ(PXFBackup.PXProfile.bOthers, 2);
    EXPECT_EQ(NewLogCount("Halvard::SetOthers(BOOL bOthers = 2)"), 1);
}

TEST_F(Options, ReferenceTime) {
    struct {
        DWORD low, high;
        BOOL on;
        const char* entry;
        const char* converted;
    } cases[] = {
        {0, 0, 0, "dwHighDateTime = 0   dwLowDateTime = 0 ", "Time convert : 01-01-1601 00:00"},
        {0, 1, 1, "dwHighDateTime = 1   dwLowDateTime = 0 ", "Time convert : 01-01-1601 00:07"},
        {0x256D4000, 0x01BF53EB, 1, "dwHighDateTime = 29316075   dwLowDateTime = 627916800 ",
         "Time convert : 01-01-2000 00:00"},
        {0xFFFFFFFF, 0, 1, "dwHighDateTime = 0   dwLowDateTime = -1 ", "Time convert : 01-01-1601 00:07"},
        {0, 0x80000000, 1, "dwHighDateTime = -2147483648   dwLowDateTime = 0 ",
         "Time convert : no calendar time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        ClearLog();
        // The flag is preset to 5 to show the setter overwrites it: 0 for an all-zero time, 1
        // otherwise.
        PXFBackup.PXProfile.bReferenceTimeGotFiles = 5;
        // The log prints both halves as signed numbers, so a low half of 0xFFFFFFFF shows as -1. A
        // high half of 1 is 2^32 hundred-nanosecond units, about 429 seconds, hence "00:07"; a
        // high half with its top bit set gives "no calendar time".
        EXPECT_EQ(SetReferenceTimeGotFiles(FILETIME{c.low, c.high}), 0u);
        EXPECT_EQ(PXFBackup.PXProfile.ftReferenceTimeGotFiles.dwLowDateTime, c.low);
        EXPECT_EQ(PXFBackup.PXProfile.ftReferenceTimeGotFiles.dwHighDateTime, c.high);
        EXPECT_EQ(PXFBackup.PXProfile.bReferenceTimeGotFiles, c.on);
        EXPECT_EQ(NewLogCount(std::string("Halvard::SetReferenceTimeGotFiles() ") + c.entry), 1);
        EXPECT_EQ(NewLogCount(c.converted), 1);
        EXPECT_EQ(NewLogCount("FileTime set in profil"), c.on ? 1 : 0);
    }
}

TEST_F(Options, BurnDriveAndItsWorkFolderGoTogether) {
    // Setting a drive also sets the work folder to C:\WINDOWS\Temp. Empty input clears both, and
    // so does null after "F:". Each of the four calls logs "Halvard::SetBurn ()".
    EXPECT_EQ(SetBurn(u"E:"), 0u);
    EXPECT_EQ(PXFBackup.PXProfile.strBurningDriveLetter.str(), u"E:");
    EXPECT_EQ(PXFBackup.PXProfile.strDestTemp.str(), u"C:\\WINDOWS\\Temp");
    EXPECT_EQ(PXFBackup.PXProfile.bDoBurn, 0);  // burning itself follows the profile
    EXPECT_EQ(NewLogCount("Halvard::SetBurn PXFBackup.PXProfile.strBurningDriveLetter() E: "), 1);
    EXPECT_EQ(SetBurn(u""), 0u);
    EXPECT_TRUE(PXFBackup.PXProfile.strBurningDriveLetter.IsEmpty());
    EXPECT_TRUE(PXFBackup.PXProfile.strDestTemp.IsEmpty());
    SetBurn(u"F:");
    EXPECT_EQ(SetBurn(nullptr), 0u);
    EXPECT_TRUE(PXFBackup.PXProfile.strDestTemp.IsEmpty());
    EXPECT_EQ(NewLogCount("Halvard::SetBurn ()"), 4);
}

// Each case is a captureless lambda or an export taking no arguments, so it fits DWORD(*)().
// SetSplitSize's value is above 32 bits and is logged in full.
TEST_F(Options, LogOnlyExports) {
    const auto history = M().HistoryLines().size();
    struct {
        DWORD (*call)();
        const char* line;
    } cases[] = {
        {[] { return SetSelfExtracted(u"C:\\stub.exe"); },
         "Halvard::SetSelfExtracted(LPCTSTR strSelfExtracted = C:\\stub.exe)"},
        {[] { return SetLatestDestination(u"E:\\last"); },
         "Halvard::SetLatestDestination(LPCTSTR strDestinationFolder = E:\\last)"},
        {[] { return SetLatestDestination(nullptr); },
         "Halvard::SetLatestDestination(LPCTSTR strDestinationFolder = )"},
        {SetFavoris, "Halvard::SetFavoris()"},
        {GetFavoris, "Halvard::GetFavoris()"},
        {SetDesktop, "Halvard::SetDesktop()"},
        {GetDesktop, "Halvard::GetDesktop()"},
        {SetCompression, "Halvard::SetCompression()"},
        {SetCompressed, "Halvard::SetCompressed()"},
        {GetCompressed, "Halvard::GetCompressed()"},
        {[] { return SetSplitSize(5000000000LL); }, "Halvard::SetSplitSize(__int64 i64SplitSize 5000000000)"},
        {LaunchBackup, "Halvard::LaunchBackup()"},
        {GetLatestDestination, "Halvard::GetLatestDestination()"},
        {BurnVolume, "Halvard::BurnVolume ()"},
        {WaitFirstMedia, "Halvard::WaitFirstMedia ()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ClearLog();
        // Every export here writes exactly three new lines and returns 0, and afterwards none has
        // sent a message, added history or added an engine filter.
        EXPECT_EQ(c.call(), 0u);
        const auto lines = NewLog();
        ASSERT_EQ(lines.size(), 3u);  // entry, RETURNED 0, the indentation line
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("RETURNED 0"), std::string::npos) << lines[1];
    }
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(M().HistoryLines().size(), history);
    EXPECT_TRUE(EngineFilters().empty());
}

class OptionsWithoutCallback : public OptionsTest {
protected:
    // Same machine and log, but SetCB is never called, so the getters still return 0 and the
    // recorder stays empty.
    void SetUp() override { Start(false, kDrives, "", 0x2D, false); }
};

TEST_F(OptionsWithoutCallback, GettersSendNothing) {
    SetArchiveName(u"a");
    EXPECT_EQ(GetArchiveName(), 0u);
    EXPECT_EQ(GetDestinationFolder(), 0u);
    EXPECT_EQ(GetPassword(), 0u);
    EXPECT_TRUE(Messages().empty());
}

}  // namespace
