// The backup date of the current profile through SetBackupDate and
// GetBackupDate; the file is read back with Python's XML parser.
#include <gtest/gtest.h>

#include <cstdio>

#include "read_utf16.h"
#include "xml/PXXml.h"
#include "api/backup_date.h"
#include "options_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace halvard::testing;

// The text of /Caravel/BackupDate as Python's xml.etree reads it, or
// "(none)" when the element is missing.
std::string DateInFile(const fs::path& file) {
    // The element is looked up directly under the root, which is Caravel in every file these tests
    // write. An element that is present but empty prints "" (its text is None), while a missing
    // one prints "(none)", so EmptyText can tell a cleared date from a removed element.
    const std::string command =
        "python3 -c \"import sys, xml.etree.ElementTree as E; e = E.parse(sys.argv[1]).getroot().find('BackupDate'); "
        "sys.stdout.write('(none)' if e is None else (e.text or ''))\" '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // A nonzero exit status from Python, such as a parse error, fails the test, so a broken file
    // cannot pass as some printed text.
    EXPECT_EQ(::pclose(pipe), 0);
    return out;
}

// Written again by each SetUp. Its date is the same as the one SetUp puts into the record, so the
// tests that expect nothing to change compare the file byte for byte with this text.
const char* kProfile =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Caravel><ProfileName>Weekly</ProfileName><BackupDate>01/01/2010 08:00</BackupDate>"
    "<Types/></Caravel>\n";

class BackupDate : public OptionsTest {
protected:
    void SetUp() override {
        Start(false);
        M().Machine().WriteFile("Profiles/Profil001.xml", kProfile);
        // The record's path names the same file that was just written below C:, so SetBackupDate
        // loads and saves that file.
        PXFBackup.PXProfile.strCurrentFullProfilPath = u"C:\\Profiles\\Profil001.xml";
        PXFBackup.PXProfile.strBackupDate = u"01/01/2010 08:00";
        // Drops the setup's lines, so NewLogCount counts only the test's own.
        ClearLog();
    }
    fs::path File() const { return C() / "Profiles" / "Profil001.xml"; }

    // GetBackupDate's one message: its text.
    std::u16string SentDate() {
        // Cleared so that Messages() holds only GetBackupDate's message. When nothing arrives, the
        // placeholder is returned before data[0] is read.
        Recorder::Get().Clear();
        EXPECT_EQ(GetBackupDate(), 0u);
        EXPECT_EQ(Messages().size(), 1u);
        if (Messages().empty()) return u"(nothing sent)";
        const RecordedMessage& m = Messages()[0];
        EXPECT_EQ(m.command, PXDCOMMAND_CB_GET_BACKUPDATE);
        EXPECT_EQ(m.Count(), 1);
        EXPECT_EQ(m.data[0].type, PXDTYPE_TEXT);
        EXPECT_FALSE(m.data[0].null);
        return m.data[0].text;
    }
};

// One set writes the file and the record, and the next get sends the new date. In the history, the
// set's entry joins the date and the profile path with no separator and comes just before the
// get's entry.
TEST_F(BackupDate, SetThenGet) {
    EXPECT_EQ(SetBackupDate(u"03/02/2011 10:15"), 0u);
    EXPECT_EQ(DateInFile(File()), "03/02/2011 10:15");
    EXPECT_EQ(PXFBackup.PXProfile.strBackupDate.str(), u"03/02/2011 10:15");  // the record follows
    EXPECT_EQ(SentDate(), u"03/02/2011 10:15");
    EXPECT_EQ(NewLogCount("Halvard::SetBackupDate() 03/02/2011 10:15"), 1);
    EXPECT_EQ(NewLogCount("PXFBackup.PXProfile.strCurrentFullProfilPath C:\\Profiles\\Profil001.xml"), 1);
    EXPECT_EQ(NewLogCount("GetNode Caravel/BackupDate lpBackupDate 03/02/2011 10:15"), 1);
    const auto history = M().HistoryLines();
    ASSERT_GE(history.size(), 2u);
    EXPECT_TRUE(history[history.size() - 2].ends_with(" SetBackupDate 03/02/2011 10:15C:\\Profiles\\Profil001.xml"))
        << history[history.size() - 2];
    EXPECT_TRUE(history.back().ends_with(" GetBackupDate")) << history.back();

    // Free text, kept as given.
    EXPECT_EQ(SetBackupDate(u"l\u00e9 <&> ]]>"), 0u);
    // The UTF-8 form of the text that was set, with its markup characters and "]]>" read back
    // unchanged by a real XML parser.
    EXPECT_EQ(DateInFile(File()), "l\xC3\xA9 <&> ]]>");
    EXPECT_EQ(SentDate(), u"l\u00e9 <&> ]]>");
}

TEST_F(BackupDate, ALaterSaveOfTheProfileKeepsTheNewDate) {
    ASSERT_EQ(SetCurrentProfil(u"C:\\Profiles\\Profil001.xml"), 0u);
    // Loading fills the record from the file, and the later save writes the record back. The date
    // survives only because SetBackupDate also updated the record.
    ASSERT_EQ(LoadProfile(), 0u);
    ASSERT_EQ(PXFBackup.PXProfile.strBackupDate.str(), u"01/01/2010 08:00");
    EXPECT_EQ(SetBackupDate(u"03/02/2011 10:15"), 0u);
    ASSERT_EQ(SaveProfile(), 0u);
    ASSERT_EQ(PXFBackup.PXProfile.strCurrentFullProfilPath.str(), u"C:\\Profiles\\Profil001.xml");
    EXPECT_EQ(DateInFile(File()), "03/02/2011 10:15");
}

TEST_F(BackupDate, EmptyText) {
    for (LPCWSTR empty : {u"", static_cast<LPCWSTR>(nullptr)}) {
        // Setting "x" first makes each pass start from a non-empty date. Both "" and null then
        // clear the text but keep the element.
        SetBackupDate(u"x");
        EXPECT_EQ(SetBackupDate(empty), 0u);
        EXPECT_EQ(DateInFile(File()), "");
        EXPECT_TRUE(PXFBackup.PXProfile.strBackupDate.IsEmpty());
        EXPECT_EQ(SentDate(), u"");
    }
}

TEST_F(BackupDate, NoCurrentProfile) {
    PXFBackup.PXProfile.strCurrentFullProfilPath.Empty();
    // With no path the load fails, giving 0x11, and the history entry has no path after the date.
    // The get that follows also fails to load, which is the second log line, yet it returns 0 and
    // sends "".
    EXPECT_EQ(SetBackupDate(u"03/02/2011 10:15"), 0x11u);
    EXPECT_EQ(NewLogCount("Failed to load Profil xml file"), 1);
    EXPECT_EQ(SentDate(), u"");
    EXPECT_EQ(NewLogCount("Failed to load Profil xml file"), 2);
    EXPECT_EQ(PXFBackup.PXProfile.strBackupDate.str(), u"01/01/2010 08:00");
    EXPECT_TRUE(M().HistoryLines()[M().HistoryLines().size() - 2].ends_with(" SetBackupDate 03/02/2011 10:15"));
}

TEST_F(BackupDate, FileWithoutBackupDateIsLeftAlone) {
    const std::string without = "<Caravel><ProfileName>Weekly</ProfileName></Caravel>";
    M().Machine().WriteFile("Profiles/Profil001.xml", without);
    // 0x12 is the 18 in the log. The file is not rewritten, so no element is added.
    EXPECT_EQ(SetBackupDate(u"03/02/2011 10:15"), 0x12u);
    EXPECT_EQ(ReadBytes(File()), without);
    EXPECT_EQ(NewLogCount("Failed of XML->GetNode//Caravel//BackupDate"), 1);
    EXPECT_EQ(NewLogCount("RETURNED 18"), 1);
    EXPECT_EQ(SentDate(), u"");
}

TEST_F(BackupDate, NotXmlOrMissing) {
    M().Machine().WriteFile("Profiles/Profil001.xml", "<Caravel><BackupDate>");
    EXPECT_EQ(SetBackupDate(u"d"), 0x11u);
    EXPECT_EQ(ReadBytes(File()), "<Caravel><BackupDate>");
    PXFBackup.PXProfile.strCurrentFullProfilPath = u"C:\\Profiles\\Profil404.xml";
    // A profile that does not exist gets the same 0x11 as a malformed one and is not created.
    EXPECT_EQ(SetBackupDate(u"d"), 0x11u);
    EXPECT_FALSE(fs::exists(C() / "Profiles" / "Profil404.xml"));
}

TEST_F(BackupDate, FailedSaveIsReportedAndChangesNothing) {
    // A read-only profile file loads but cannot be replaced.
    fs::permissions(File(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The file loads but the save fails with 0x11, which is the 17 logged. The record keeps its
    // old date, so the get still sends the file's date.
    EXPECT_EQ(SetBackupDate(u"03/02/2011 10:15"), 0x11u);
    EXPECT_EQ(ReadBytes(File()), kProfile);
    EXPECT_EQ(PXFBackup.PXProfile.strBackupDate.str(), u"01/01/2010 08:00");
    EXPECT_EQ(NewLogCount("Failed to save Profil xml file"), 1);
    EXPECT_EQ(NewLogCount("RETURNED 17"), 1);
    EXPECT_EQ(SentDate(), u"01/01/2010 08:00");
    for (const auto& e : fs::directory_iterator(File().parent_path())) {
        EXPECT_EQ(e.path().filename(), "Profil001.xml");  // no temporary left behind
    }
}

// A profile file that is a symbolic link (to a profile moved elsewhere) is
// not replaced by a save of its date, nor written through: the link and the
// file it names stay as they were, and the date is not set.
TEST_F(BackupDate, ALinkedProfileIsNeitherReplacedNorWrittenThrough) {
    fs::create_directories(C() / "Elsewhere");
    const fs::path real = C() / "Elsewhere" / "real.xml";
    fs::rename(File(), real);
    // Owner read and write only, so the later permission check would see any change made through
    // the link.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("../Elsewhere/real.xml", File());
    EXPECT_EQ(SetBackupDate(u"03/02/2011 10:15"), 0x11u);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(File())));
    EXPECT_EQ(fs::read_symlink(File()), "../Elsewhere/real.xml");
    EXPECT_EQ(ReadBytes(real), kProfile);
    EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(PXFBackup.PXProfile.strBackupDate.str(), u"01/01/2010 08:00");
    EXPECT_EQ(NewLogCount("Failed to save Profil xml file"), 1);
}

TEST_F(BackupDate, NoXmlService) {
    SetXmlServiceMissingForTesting(true);
    EXPECT_EQ(SetBackupDate(u"03/02/2011 10:15"), 0x10u);
    // The history entry comes before the service is asked for.
    EXPECT_TRUE(M().HistoryLines().back().ends_with(" SetBackupDate 03/02/2011 10:15C:\\Profiles\\Profil001.xml"));
    EXPECT_EQ(SentDate(), u"");
    SetXmlServiceMissingForTesting(false);
    // Two lines, because the service is still missing during SentDate's GetBackupDate.
    EXPECT_EQ(NewLogCount("Failed to get xml interface"), 2);
    EXPECT_EQ(ReadBytes(File()), kProfile);
    EXPECT_EQ(PXFBackup.PXProfile.strBackupDate.str(), u"01/01/2010 08:00");
}

TEST_F(BackupDate, NodeWithoutTextLeavesTheArgument) {
    M().Machine().WriteFile("Profiles/Profil002.xml", "<Caravel><BackupDate/></Caravel>");
    CPXString date(u"unchanged");
    // A file whose element has no text still returns 0 and leaves the argument as it was. A
    // missing file and a null path give 0x11, and each of the four calls logs its input parameter.
    EXPECT_EQ(GetBackupDateNode(u"C:\\Profiles\\Profil002.xml", date), 0u);
    EXPECT_EQ(date.str(), u"unchanged");
    EXPECT_EQ(GetBackupDateNode(u"C:\\Profiles\\Profil001.xml", date), 0u);
    EXPECT_EQ(date.str(), u"01/01/2010 08:00");
    EXPECT_EQ(GetBackupDateNode(u"C:\\Profiles\\none.xml", date), 0x11u);
    EXPECT_EQ(GetBackupDateNode(nullptr, date), 0x11u);
    EXPECT_EQ(date.str(), u"01/01/2010 08:00");
    EXPECT_EQ(NewLogCount("Input parameter : lpProfilXmlFile"), 4);
}

}  // namespace
