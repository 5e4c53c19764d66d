// The exclusion lists: "Exclusions.xml", the other users' folders found in
// the index of the user partition (a real NTFS image, with fls as the
// peer, or the users root of a plain folder listed), and the NTFS metadata
// names.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../fileindex/ntfs_fixture.h"
#include "api/PXFBackup.h"
#include "api/exclusions.h"
#include "api_machine.h"
#include "recorder.h"
#include "win/text.h"
#include "xml/PXXml.h"

namespace {

using halvard::testing::ApiMachine;
using halvard::testing::Narrow;
using halvard::testing::Recorder;
using halvard::testing::RegFile;
using halvard::testing::RunCommand;

std::string Reg(const std::string& userPath) {
    return RegFile("[HKEY_LOCAL_MACHINE\\Software\\orvane\\lumidor]\r\n"
                   "\"InstallPath\"=\"C:\\\\Lumidor\"\r\n"
                   "\"UserPath\"=\"" + userPath + "\"\r\n");
}

const char kExclusions[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Caravel>
  <Exclusions>
    <general>
      <path>C:\Hiberfil.sys</path>
      <path>Windows\Temp</path>
      <path>Missing\Thing</path>
      <path/>
      <path>pagefile.sys</path>
      <extension>.TMP</extension>
      <extension/>
      <extension>bak</extension>
    </general>
    <vista>
      <path>D:\Other</path>
      <extension>.Vst</extension>
      <extension>.tmp</extension>
    </vista>
    <winre>
      <path>Recovery\Logs</path>
      <path>X:\Windows\Temp</path>
      <extension>.WRE</extension>
    </winre>
  </Exclusions>
</Caravel>
)";

const std::vector<std::string> kMetadata = {"$attrdef", "$BadClus", "$BadClus:$Bad", "$boot",
                                            "$logfile", "$mft",     "$mftmirr",      "$secure",
                                            "$upcase",  "$volume",  "$extend"};

std::vector<std::string> List(const CPXStringArray& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetSize(); ++i) out.push_back(win::Utf16ToUtf8(list.GetAt(i).view()));
    return out;
}

// Host content of C: that the entries of the file are looked up in.
void WriteDriveC(ApiMachine& m, const std::string& exclusions = kExclusions) {
    m.Machine().WriteFile("Lumidor/Components/Quenta/Exclusions.xml", exclusions);
    m.Machine().WriteFile("hiberfil.sys", "h");
    m.Machine().WriteFile("pagefile.sys", "p");
    m.Machine().MakeDir("Windows/Temp");
}

// The user folders of the listing fallback: the same tree as the image's.
void WriteUsers(ApiMachine& m) {
    for (const char* user : {"alice", "bob", "bobby", "Public"}) {
        m.Machine().WriteFile(std::string("Users/") + user + "/Documents/notes.txt", user);
    }
    m.Machine().WriteFile("Users/desktop.ini", "[.ShellClassInfo]");
}

// Other users' folders as fls sees the image: the folders directly below
// Users that are not bob's, lower-cased with their backslash.
std::set<std::string> OtherUsersByFls(const std::filesystem::path& image) {
    std::set<std::string> folders;
    std::istringstream listing(RunCommand("fls -r -p -D '" + image.string() + "'"));
    for (std::string line; std::getline(listing, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string path = line.substr(tab + 1);
        if (path.rfind("Users/", 0) != 0 || path.find('/', 6) != std::string::npos) continue;
        std::string name = path.substr(6);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        if (name != "bob") folders.insert("c:\\users\\" + name + "\\");
    }
    return folders;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<std::string> Metadata(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& name : kMetadata) out.push_back(root + name);
    return out;
}

const std::vector<std::string> kGeneralFolders = {"C:\\windows\\temp", "C:\\missing\\thing"};
const std::vector<std::string> kOtherUsers = {"c:\\users\\alice\\", "c:\\users\\bobby\\", "c:\\users\\public\\"};
const std::vector<std::string> kVistaFolders = {"d:\\other"};
const std::vector<std::string> kGeneralFiles = {"c:\\hiberfil.sys", "C:\\pagefile.sys"};

void ClearLists() {
    PXFBackup.PXProfile.arrFoldersExcluded.RemoveAll();
    PXFBackup.PXProfile.arrFilesExcluded.RemoveAll();
    PXFBackup.PXProfile.arrExtensionsExcluded.RemoveAll();
}

// One run and a second one without clearing, under Windows, with the user
// partition read from a real NTFS image or, without a device, listed.
void CheckTwoRuns() {
    SetCB(Recorder::Callback());
    ClearLists();
    EXPECT_EQ(SetExcluded(), 0u);
    // The users come in the index's order of the folders: compared as a set.
    auto once = List(PXFBackup.PXProfile.arrFoldersExcluded);
    ASSERT_GE(once.size(), kGeneralFolders.size() + kOtherUsers.size());
    const auto users = once.begin() + static_cast<std::ptrdiff_t>(kGeneralFolders.size());
    EXPECT_EQ(std::set<std::string>(users, users + static_cast<std::ptrdiff_t>(kOtherUsers.size())),
              std::set<std::string>(kOtherUsers.begin(), kOtherUsers.end()));
    std::copy(kOtherUsers.begin(), kOtherUsers.end(), users);
    EXPECT_EQ(once, Concat({kGeneralFolders, kOtherUsers, kVistaFolders, Metadata("C:\\")}));
    EXPECT_EQ(List(PXFBackup.PXProfile.arrFilesExcluded), kGeneralFiles);
    const std::vector<std::string> extensions = {".tmp", "bak", ".vst"};
    EXPECT_EQ(List(PXFBackup.PXProfile.arrExtensionsExcluded), extensions);

    // Users already listed are not added again; an extension already in
    // the list neither; everything else is appended once more.
    EXPECT_EQ(SetExcluded(), 0u);
    auto twice = List(PXFBackup.PXProfile.arrFoldersExcluded);
    ASSERT_GE(twice.size(), once.size());
    std::copy(kOtherUsers.begin(), kOtherUsers.end(), twice.begin() + (users - once.begin()));
    EXPECT_EQ(twice, Concat({once, kGeneralFolders, kVistaFolders, Metadata("C:\\")}));
    EXPECT_EQ(List(PXFBackup.PXProfile.arrFilesExcluded), Concat({kGeneralFiles, kGeneralFiles}));
    EXPECT_EQ(List(PXFBackup.PXProfile.arrExtensionsExcluded), extensions);
}

TEST(Exclusions, WindowsWithTheUserPartitionOnAnNtfsImage) {
    std::string why;
    const auto image = halvard::testing::NtfsImage("users", why);
    if (image.empty()) GTEST_SKIP() << why;
    const auto byFls = OtherUsersByFls(image);
    ASSERT_EQ(byFls, std::set<std::string>(kOtherUsers.begin(), kOtherUsers.end()));

    ApiMachine m(Reg("C:\\\\Users\\\\bob"), false, "device = " + image.string() + "\n");
    WriteDriveC(m);  // no Users folder on the host: the users come from the image
    m.OpenLog(0x09);
    CheckTwoRuns();
    for (const auto& line : m.LogLines()) {
        EXPECT_EQ(Narrow(line).find("Old School"), std::string::npos) << "the image was not read";
    }
}

TEST(Exclusions, WindowsWithTheUserPartitionWalked) {
    ApiMachine m(Reg("C:\\\\Users\\\\bob"));
    WriteDriveC(m);
    WriteUsers(m);
    CheckTwoRuns();
}

// Walked, the other users are found from one listing of the users root:
// no user's folder is opened for it, least of all the user's own, which
// the backup walks anyway.
TEST(Exclusions, WalkedUsersRootIsListedWithoutOpeningUsersFolders) {
    ApiMachine m(Reg("C:\\\\Users\\\\bob"));
    WriteUsers(m);
    m.Machine().WriteFile("Users/bob/Pictures/2024/a.jpg", "a");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const auto drive = m.Machine().DriveC();
    for (const char* folder : {"Users", "Users/bob", "Users/bob/Pictures", "Users/alice"})
        ASSERT_GE(::inotify_add_watch(watch, (drive / folder).c_str(), IN_OPEN | IN_ONLYDIR), 0);
    SetCB(Recorder::Callback());
    ClearLists();
    EXPECT_EQ(KeepOnlyFolderOfCurrentUserLogued(), 0u);
    EXPECT_EQ(List(PXFBackup.PXProfile.arrFoldersExcluded), kOtherUsers);

    std::vector<int> opened;  // watch descriptors, in the order added above
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len == 0) opened.push_back(event->wd);
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    // The users root, and nothing below it.
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(std::set<int>(opened.begin(), opened.end()), std::set<int>{1});
}

// The user's folder with a trailing backslash is still its own, and the
// users root below it is not taken for the user's folder.
TEST(Exclusions, UserPathWithTrailingBackslashes) {
    ApiMachine m(Reg("C:\\\\Users\\\\bob\\\\\\\\"));
    WriteUsers(m);
    SetCB(Recorder::Callback());
    ClearLists();
    EXPECT_EQ(KeepOnlyFolderOfCurrentUserLogued(), 0u);
    EXPECT_EQ(List(PXFBackup.PXProfile.arrFoldersExcluded), kOtherUsers);
}

// A user path that is not "X:\...\name" adds no folder at all: with a
// users root taken from it, every top-level folder of C: would have gone.
TEST(Exclusions, UserPathOfAnotherFormAddsNoFolder) {
    for (const char* userPath : {"Bob", "C:\\\\Bob", "C:\\\\", "\\\\Users\\\\Bob", "C:Users\\\\Bob"}) {
        SCOPED_TRACE(userPath);
        ApiMachine m(Reg(userPath));
        m.OpenLog(0x01);
        m.Machine().MakeDir("Windows/System32");
        WriteUsers(m);
        SetCB(Recorder::Callback());
        ClearLists();
        EXPECT_EQ(KeepOnlyFolderOfCurrentUserLogued(), 0u);
        EXPECT_TRUE(List(PXFBackup.PXProfile.arrFoldersExcluded).empty());
        bool error = false;
        for (const auto& line : m.LogLines()) {
            error = error || Narrow(line).rfind("ERROR : UserPath is not a folder below a users folder", 0) == 0;
        }
        EXPECT_TRUE(error);
    }
}

// A user whose folder lies on D: (an NTFS image; C: a plain folder): the
// users are read from D:, and the metadata names are those of D:.
TEST(Exclusions, UserFolderOnAnotherDrive) {
    std::string why;
    const auto image = halvard::testing::NtfsImage("users", why);
    if (image.empty()) GTEST_SKIP() << why;
    ApiMachine m(Reg("D:\\\\Users\\\\bob"), false,
                 "\n[drive D]\ntype = fixed\nroot = d\nfilesystem = NTFS\ndevice = " + image.string() + "\n");
    std::filesystem::create_directories(m.Machine().Folder() / "d");
    WriteDriveC(m, "<Caravel/>");
    SetCB(Recorder::Callback());
    EXPECT_EQ(win::Utf16ToUtf8(PXFBackup.PXProfile.strBasePath.view()), "D:\\");
    EXPECT_EQ(win::Utf16ToUtf8(PXFBackup.PXProfile.strUPLetter.view()), "D:\\");
    ClearLists();
    SetExcluded();
    auto folders = List(PXFBackup.PXProfile.arrFoldersExcluded);
    ASSERT_EQ(folders.size(), 3 + kMetadata.size());
    EXPECT_EQ(std::set<std::string>(folders.begin(), folders.begin() + 3),
              (std::set<std::string>{"d:\\users\\alice\\", "d:\\users\\bobby\\", "d:\\users\\public\\"}));
    EXPECT_EQ(std::vector<std::string>(folders.begin() + 3, folders.end()), Metadata("D:\\"));
}

// In the recovery environment: "winre" instead of "vista", no users, the
// file on the recovery partition or else on X:.
TEST(Exclusions, RecoveryEnvironment) {
    for (bool onRecoveryPartition : {true, false}) {
        SCOPED_TRACE(onRecoveryPartition ? "recovery partition" : "X:");
        ApiMachine m(Reg("C:\\\\Users\\\\bob"), true, "\n[drive X]\ntype = ramdisk\nroot = x\n");
        std::filesystem::create_directories(m.Machine().Folder() / "x");
        WriteUsers(m);
        WriteDriveC(m);
        m.Machine().MakeDir("Recovery/Logs");
        // The recovery partition is the one SetCB found; here it is set by hand.
        PXFBackup.PXProfile.strRPLetter = u"C:\\";
        const auto onC = m.Machine().DriveC() / "WINDOWS/system32/Exclusions.xml";
        const auto onX = m.Machine().Folder() / "x/WINDOWS/system32/Exclusions.xml";
        std::filesystem::create_directories(onC.parent_path());
        std::filesystem::create_directories(onX.parent_path());
        std::ofstream(onRecoveryPartition ? onC : onX) << kExclusions;
        setenv("USERPART", "C:", 1);
        PXFBackup.PXBackupEngine.pCallback = nullptr;
        SetCB(Recorder::Callback());  // empties folders and files, then rebuilds them
        unsetenv("USERPART");
        EXPECT_EQ(List(PXFBackup.PXProfile.arrFoldersExcluded),
                  Concat({kGeneralFolders, {"C:\\recovery\\logs", "x:\\windows\\temp"}, Metadata("C:\\")}));
        EXPECT_EQ(List(PXFBackup.PXProfile.arrFilesExcluded), kGeneralFiles);
        const std::vector<std::string> extensions = {".tmp", "bak", ".wre"};
        EXPECT_EQ(List(PXFBackup.PXProfile.arrExtensionsExcluded), extensions);
        PXFBackup.PXProfile = PX_ARCHIVE_PROFILE_BACKUP();
    }
}

// Without the file, or without the XML service, only the users and the
// metadata names are added, after an error line.
TEST(Exclusions, MissingFileOrService) {
    for (bool service : {true, false}) {
        SCOPED_TRACE(service ? "file missing" : "no XML service");
        ApiMachine m(Reg("C:\\\\Users\\\\bob"));
        WriteUsers(m);
        if (!service) WriteDriveC(m);
        m.OpenLog(0x01);
        SetXmlServiceMissingForTesting(!service);
        SetCB(Recorder::Callback());
        ClearLists();
        EXPECT_EQ(GetExclusionsNode(u"general"), 1u);
        EXPECT_EQ(SetExcluded(), 0u);
        SetXmlServiceMissingForTesting(false);
        EXPECT_EQ(List(PXFBackup.PXProfile.arrFoldersExcluded), Concat({kOtherUsers, Metadata("C:\\")}));
        EXPECT_TRUE(List(PXFBackup.PXProfile.arrFilesExcluded).empty());
        EXPECT_TRUE(List(PXFBackup.PXProfile.arrExtensionsExcluded).empty());
        std::vector<std::string> errors;
        for (const auto& line : m.LogLines()) {
            const std::string text = Narrow(line);
            if (text.rfind("ERROR : Failed", 0) == 0) errors.push_back(text);
        }
        const std::string expected = service ? "ERROR : Failed to load xml file C:\\Lumidor\\Components\\Quenta\\Exclusions.xml"
                                             : "ERROR : Failed to get xml interface";
        // GetExclusionsNode alone, then "general" and "vista" in SetExcluded.
        ASSERT_EQ(errors.size(), 3u);
        for (const auto& e : errors) EXPECT_EQ(e.substr(0, expected.size()), expected);
    }
}

// The lines of one run, listed, with errors, entries, information and
// parameters.
TEST(Exclusions, LogOfOneRun) {
    ApiMachine m(Reg("C:\\\\Users\\\\bob"));
    WriteDriveC(m, R"(<Caravel><Exclusions><general><path>C:\Hiberfil.sys</path><path>Windows\Temp</path>)"
                   R"(<extension>.TMP</extension></general></Exclusions></Caravel>)");
    m.Machine().WriteFile("Users/alice/a.txt", "a");
    m.Machine().MakeDir("Users/bob");
    SetCB(Recorder::Callback());
    ClearLists();
    m.OpenLog(0x2D);
    SetExcluded();
    std::vector<std::string> lines;
    for (const auto& line : m.LogLines()) lines.push_back(Narrow(line));
    std::vector<std::string> expected = {
        "  CHalvard::SetExcluded : ENTER CHalvard::SetExcluded()",
        "    Halvard::BuildExclusionsList : ENTER Halvard::BuildExclusionsList()",
        "      Halvard::GetExclusionsNode : ENTER Halvard::GetExclusionsNode(LPCTSTR lpExclusionNode = general)",
        "      Halvard::GetExclusionsNode : Program files changes : C:\\Lumidor\\Components\\Quenta\\Exclusions.xml",
        "      Halvard::GetExclusionsNode : pxstrElementToExclude contains a root drive[c:\\hiberfil.sys]",
        "      Halvard::GetExclusionsNode : Excluding file c:\\hiberfil.sys",
        "      Halvard::GetExclusionsNode : Excluding folder C:\\windows\\temp",
        "      Halvard::GetExclusionsNode : RETURNED 0",
        "      ",
        "      Halvard::KeepOnlyFolderOfCurrentUserLogued  : ENTER Halvard::KeepOnlyFolderOfCurrentUserLogued ()",
        "      Halvard::KeepOnlyFolderOfCurrentUserLogued  : strUserPath C:\\Users\\",
        "      Halvard::KeepOnlyFolderOfCurrentUserLogued  : ERROR : ::LoadVolume (2) : "
        "The system cannot find the file specified.",
        "",
        "      Halvard::KeepOnlyFolderOfCurrentUserLogued  : Old School parsing method begin!!",
        "      Halvard::KeepOnlyFolderOfCurrentUserLogued  : Old School parsing method end!!",
        "      Halvard::KeepOnlyFolderOfCurrentUserLogued  : strCompletePath c:\\users\\alice\\ not find so added "
        "into List ofExcluded Folders",
        "      Halvard::KeepOnlyFolderOfCurrentUserLogued  : RETURNED 0",
        "      ",
        "      Halvard::GetExclusionsNode : ENTER Halvard::GetExclusionsNode(LPCTSTR lpExclusionNode = vista)",
        "      Halvard::GetExclusionsNode : Program files changes : C:\\Lumidor\\Components\\Quenta\\Exclusions.xml",
        "      Halvard::GetExclusionsNode : RETURNED 0",
        "      ",
        "    Halvard::BuildExclusionsList : RETURNED 0",
        "    ",
        "  CHalvard::SetExcluded : RETURNED 0",
        "  ",
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace

namespace {

// A file of very many entries is read up to a bound, with an error line,
// so that a backup does not stall on it.
TEST(Exclusions, ManyEntriesAreBounded) {
    ApiMachine m(Reg("C:\\\\Users\\\\bob"));
    std::string xml = "<Caravel><Exclusions><general>";
    for (int i = 0; i < 1500; ++i) xml += "<extension>.E" + std::to_string(i) + "</extension>";
    xml += "<path>a</path><path>b</path></general></Exclusions></Caravel>";
    WriteDriveC(m, xml);
    m.OpenLog(0x01);
    SetCB(Recorder::Callback());
    ClearLists();
    EXPECT_EQ(GetExclusionsNode(u"general"), 0u);
    const auto extensions = List(PXFBackup.PXProfile.arrExtensionsExcluded);
    ASSERT_EQ(extensions.size(), 1024u);
    EXPECT_EQ(extensions.front(), ".e0");
    EXPECT_EQ(extensions.back(), ".e1023");
    EXPECT_EQ(List(PXFBackup.PXProfile.arrFoldersExcluded), (std::vector<std::string>{"C:\\a", "C:\\b"}));
    bool error = false;
    for (const auto& line : m.LogLines()) {
        error = error || Narrow(line) == "ERROR : More than 1024 entries /Caravel/Exclusions/general/extension, "
                                          "the others are not read";
    }
    EXPECT_TRUE(error);
}

}  // namespace
