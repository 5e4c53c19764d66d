// The backup run driven as a front end drives it: SetCB, the option and
// selection exports, MakeFileList; the messages recorded, the volumes read
// back by 7z and bsdtar, the list of backups and the burn list read back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <ctime>
#include <regex>

#include "api/PXFBackup.h"
#include "api/lists.h"
#include "backup_pc.h"
#include "read_utf16.h"

namespace fs = std::filesystem;
using namespace halvard::testing;

namespace {

class Run : public BackupPc {
protected:
    explicit Run(bool recovery = false) : BackupPc(recovery) {}

    void ChooseSample(const char16_t* destination) {
        ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
        SetDestinationFolder(destination);
        SetArchiveName(u"Nightly");
        SetImage(TRUE);
        SetMusic(TRUE);
        AddElement(u"C:\\Users\\alice\\Documents");
    }

};

TEST_F(Run, AWholeBackupUnderWindows) {
    SamplePc();
    fs::create_directories(Host() / "d/Backups");
    ChooseSample(u"D:\\Backups");
    SetPassword(u"open sesame");
    Recorder::Get().Clear();

    ASSERT_EQ(MakeFileList(), 0u);
    const auto& messages = Recorder::Get().messages;

    // The run's own messages, in order, around the engine's.
    const std::vector<DWORD> own = {PXDCOMMAND_CB_MAKEFILELIST_BEGIN, PXDCOMMAND_CB_FILELIST_RESULT,
                                    PXDCOMMAND_CB_BACKUP_RUNNING, PXDCOMMAND_CB_BACKUP_END};
    EXPECT_EQ(Without(Recorder::Get().Commands(),
                      {PXDCOMMAND_CB_ENGINE_EVENT10, PXDCOMMAND_CB_PROGRESS, PXDCOMMAND_CB_ENGINE_EVENT18,
                       PXDCOMMAND_CB_ENGINE_EVENT4}),
              own);
    ASSERT_GE(messages.size(), 6u);
    EXPECT_EQ(messages[1].data[0].value, 0u);  // the list was built
    EXPECT_EQ(messages[3].command, PXDCOMMAND_CB_ENGINE_EVENT10);
    EXPECT_EQ(messages[messages.size() - 2].command, PXDCOMMAND_CB_ENGINE_EVENT4);
    const RecordedMessage& end = messages.back();
    EXPECT_EQ(end.data[0].type, PXDTYPE_FLAG);
    EXPECT_EQ(end.data[0].value, 0u);
    EXPECT_EQ(end.data[1].type, PXDTYPE_NUMBER);
    EXPECT_EQ(end.data[1].value, expected_.size());
    EXPECT_EQ(end.data[2].type, PXDTYPE_TEXT);
    EXPECT_EQ(end.data[2].text, u"");

    std::vector<DWORD> progress;
    for (const auto& m : messages)
        if (m.command == PXDCOMMAND_CB_PROGRESS) progress.push_back(m.data[0].value);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100u);
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);

    const auto volumes = Volumes(Host() / "d/Backups", "Nightly");
    ASSERT_EQ(volumes.size(), 1u);
    ExpectRestores(volumes, "open sesame");

    // One entry in the list of backups, dated by the first volume.
    const std::string entry = PythonXml(
        ListOfBackups(),
        "b = r.findall('backup')\nprint(r.tag, len(b))\nfor e in b:\n"
        "  print([c.tag for c in e])\n  print(repr(e.find('description').text), e.find('name').text, "
        "e.find('target').text)\n  d = e.find('creationDate').attrib\n"
        "  print(' '.join(k + '=' + d[k] for k in ['Year','Month','Day','Hour','Minute','Second']))\n");
    // The first volume's creation time: its birth time where the file system
    // keeps one, else its modification time.
    std::time_t written = std::atol(Shell("stat -c %W " + Quote(volumes[0])).output.c_str());
    if (written <= 0) written = std::atol(Shell("stat -c %Y " + Quote(volumes[0])).output.c_str());
    std::tm local{};
    localtime_r(&written, &local);
    char date[128];
    std::snprintf(date, sizeof date, "Year=%d Month=%d Day=%d Hour=%d Minute=%d Second=%d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    EXPECT_EQ(entry, "list 1\n['description', 'creationDate', 'name', 'target']\nNone Nightly D:\\Backups\n" +
                         std::string(date) + "\n");
}

TEST_F(Run, AnEmptyArchiveNameIsRecordedAndListedAsBackup) {
    File("Users/alice/Documents/a.txt", "a", true);
    fs::create_directories(Host() / "d/Backups");
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    SetDestinationFolder(u"D:\\Backups\\");
    AddElement(u"C:\\Users\\alice\\Documents");
    ASSERT_EQ(MakeFileList(), 0u);
    ASSERT_EQ(Volumes(Host() / "d/Backups", "Backup").size(), 1u);
    EXPECT_EQ(PythonXml(ListOfBackups(), "print(r.find('backup/name').text, r.find('backup/target').text)\n"),
              "Backup D:\\Backups\\\n");
}

TEST_F(Run, MissingDestination) {
    SamplePc();
    ChooseSample(u"D:\\Nowhere");
    Recorder::Get().Clear();
    EXPECT_EQ(MakeFileList(), 0x80004005u);
    const std::vector<DWORD> expected = {PXDCOMMAND_CB_MAKEFILELIST_BEGIN, PXDCOMMAND_CB_FILELIST_RESULT,
                                         PXDCOMMAND_CB_BACKUP_RUNNING, PXDCOMMAND_CB_DESTINATION_MISSING};
    EXPECT_EQ(Recorder::Get().Commands(), expected);
    EXPECT_EQ(PXFBackup.PXProfile.i64VolumeSize, 335544320);
    EXPECT_FALSE(fs::exists(ListOfBackups()));
}

TEST_F(Run, WithoutACallbackNothingHappens) {
    SamplePc();
    EXPECT_EQ(MakeFileList(), 1u);
    EXPECT_TRUE(Recorder::Get().messages.empty());
    EXPECT_TRUE(Names(Host() / "d").empty());
}

TEST_F(Run, CancelFromTheProgressAnswer) {
    SamplePc();
    File("Users/alice/Pictures/big.jpg", Noise(3 << 20, 9), true);
    ChooseSample(u"D:\\");
    Recorder::Get().Clear();
    Recorder::Get().answer = [](const RecordedMessage& m) {
        return m.command == PXDCOMMAND_CB_PROGRESS && m.data[0].value >= 10 ? 0u : 1u;
    };
    EXPECT_EQ(MakeFileList(), 0u);
    const RecordedMessage& end = Recorder::Get().messages.back();
    EXPECT_EQ(end.command, PXDCOMMAND_CB_BACKUP_END);
    EXPECT_EQ(end.data[1].value, 0u);
    EXPECT_TRUE(Names(Host() / "d").empty());  // no volume left
    EXPECT_FALSE(fs::exists(ListOfBackups()));
    EXPECT_TRUE(PXFBackup.PXBackupEngine.bCancel);
}

TEST_F(Run, ARemovableDestinationEndsAfterTheWait) {
    File("Users/alice/Documents/a.txt", "a", true);
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    SetDestinationFolder(u"E:\\");
    AddElement(u"C:\\Users\\alice\\Documents");
    Recorder::Get().Clear();
    std::chrono::steady_clock::time_point engineDone;
    Recorder::Get().answer = [&](const RecordedMessage& m) {
        if (m.command == PXDCOMMAND_CB_ENGINE_EVENT4) engineDone = std::chrono::steady_clock::now();
        return 1u;
    };
    ASSERT_EQ(MakeFileList(), 0u);
    const auto waited = std::chrono::steady_clock::now() - engineDone;
    EXPECT_GE(waited, std::chrono::milliseconds(2900));
    EXPECT_EQ(Recorder::Get().messages.back().command, PXDCOMMAND_CB_BACKUP_END);
    EXPECT_EQ(Volumes(Host() / "e", "Backup").size(), 1u);
}

TEST_F(Run, FailingJobsAreReportedAndNotRecorded) {
    File("Users/alice/Documents/a.txt", "a", true);
    fs::create_directories(Host() / "d/Backups");
    struct Case {
        const char* label;
        const char16_t* name;
        const char16_t* element;
    };
    const Case cases[] = {
        {"a name the engine refuses", u"bad/name", u"C:\\Users\\alice\\Documents"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
        ResetProfile();
        SetDestinationFolder(u"D:\\Backups");
        SetArchiveName(c.name);
        AddElement(c.element);
        Recorder::Get().Clear();
        EXPECT_EQ(MakeFileList(), 0u) << c.label;
        EXPECT_EQ(Recorder::Get().messages.back().command, PXDCOMMAND_CB_BACKUP_FAILED) << c.label;
        EXPECT_TRUE(Names(Host() / "d/Backups").empty()) << c.label;
        EXPECT_FALSE(fs::exists(ListOfBackups())) << c.label;
    }
}

// Only empty folders chosen over an earlier backup with files: the job puts
// an archive of the folders in place, and the run says so (the end message
// with no file) and records it, as it does any archive it put in place.
TEST_F(Run, EmptyFoldersAloneAreABackupToldAndRecorded) {
    File("Users/alice/Documents/a.txt", "a", true);
    fs::create_directories(C() / "Users/alice/Empty/inner");
    fs::create_directories(Host() / "d/Backups");
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    SetDestinationFolder(u"D:\\Backups");
    SetArchiveName(u"Kept");
    AddElement(u"C:\\Users\\alice\\Documents");
    ASSERT_EQ(MakeFileList(), 0u);  // the earlier backup, with a file
    ASSERT_EQ(Recorder::Get().messages.back().command, PXDCOMMAND_CB_BACKUP_END);
    fs::remove(ListOfBackups());

    ResetProfile();
    SetDestinationFolder(u"D:\\Backups");
    SetArchiveName(u"Kept");
    AddElement(u"C:\\Users\\alice\\Empty");
    Recorder::Get().Clear();
    ASSERT_EQ(MakeFileList(), 0u);
    const RecordedMessage& end = Recorder::Get().messages.back();
    ASSERT_EQ(end.command, PXDCOMMAND_CB_BACKUP_END);
    EXPECT_EQ(end.data[1].value, 0u);
    EXPECT_EQ(PythonXml(ListOfBackups(), "b = r.findall('backup')\nprint(len(b), b[0].find('name').text)\n"),
              "1 Kept\n");
    const auto volumes = Volumes(Host() / "d/Backups", "Kept");
    ASSERT_EQ(volumes.size(), 1u);
    const fs::path out = Host() / "restored";
    const auto seven = Shell("7z x -tzip -y -o" + Quote(out) + " " + Quote(volumes[0]));
    ASSERT_EQ(seven.status, 0) << seven.output;
    EXPECT_TRUE(fs::is_directory(out / "C/Users/alice/Empty/inner"));
    EXPECT_FALSE(fs::exists(out / "C/Users/alice/Documents"));
}

// Nothing chosen, or nothing found: the run ends as any other, with no
// file; no volume is written, the earlier backup of that name and its
// burn list stay as they were, and nothing is recorded.
TEST_F(Run, AnEmptySelectionEndsWithNoFiles) {
    File("Users/alice/Documents/a.txt", "a", true);
    fs::create_directories(Host() / "d/Backups");
    fs::create_directories(C() / "WINDOWS/Temp");
    for (const bool burn : {false, true}) {
        SCOPED_TRACE(burn ? "burning" : "not burning");
        fs::remove(ListOfBackups());
        fs::remove(BurnList());
        ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
        // A fresh profile backing up into "D:\Backups\Kept", burning or not.
        const auto choose = [burn] {
            ResetProfile();
            SetDestinationFolder(u"D:\\Backups");
            SetArchiveName(u"Kept");
            if (burn) {
                SetBurn(u"E:");
                PXFBackup.PXProfile.bDoBurn = TRUE;
            }
        };
        choose();
        AddElement(u"C:\\Users\\alice\\Documents");
        ASSERT_EQ(MakeFileList(), 0u);  // the earlier backup
        const fs::path folder = burn ? C() / "WINDOWS/Temp" : Host() / "d/Backups";
        const auto earlier = Volumes(folder, "Kept");
        ASSERT_EQ(earlier.size(), 1u);
        const std::string bytes = ReadBytes(earlier[0]);
        const std::string list = burn ? ReadBytes(BurnList()) : "";
        const std::string recorded = ReadBytes(ListOfBackups());

        for (const char16_t* chosen : {u"", u"C:\\Users\\alice\\Nothing"}) {
            SCOPED_TRACE(Narrow(chosen));
            choose();
            if (*chosen) AddElement(chosen);
            Recorder::Get().Clear();
            EXPECT_EQ(MakeFileList(), 0u);
            const RecordedMessage& end = Recorder::Get().messages.back();
            EXPECT_EQ(end.command, PXDCOMMAND_CB_BACKUP_END);
            EXPECT_EQ(end.data[0].type, PXDTYPE_FLAG);
            EXPECT_EQ(end.data[0].value, 0u);
            EXPECT_EQ(end.data[1].type, PXDTYPE_NUMBER);
            EXPECT_EQ(end.data[1].value, 0u);
            EXPECT_EQ(end.data[2].text, burn ? u"C:\\Lumidor\\KRBackupForBurning.xml" : u"");
            EXPECT_EQ(Names(folder), std::vector<std::string>{"Kept.1.exe"});
            EXPECT_EQ(ReadBytes(earlier[0]), bytes);
            EXPECT_EQ(ReadBytes(ListOfBackups()), recorded);
            if (burn) {
                EXPECT_EQ(ReadBytes(BurnList()), list);
            } else {
                EXPECT_FALSE(fs::exists(BurnList()));
            }
        }
        fs::remove(earlier[0]);
    }
}

// What the user chose but the run cannot take is told to the front end
// (one message each) and named in the trace log with its Windows error,
// even when nothing else was chosen and no archive is written: a name
// Windows cannot hold, a chosen folder that is a symbolic link. A link
// inside a chosen folder is not followed and only named in the log.
TEST_F(Run, WhatIsLeftOutIsToldAndLoggedEvenWithNothingToBackUp) {
    File("Users/alice/a:b.txt", "a name Windows cannot hold", false);
    File("data/docs/d.txt", "behind a link", false);
    fs::create_directories(C() / "Users/alice/L");
    fs::create_symlink(C() / "data/docs", C() / "Users/alice/Docs");
    fs::create_symlink(C() / "data/docs/d.txt", C() / "Users/alice/L/d.txt");
    fs::create_directories(Host() / "d/Backups");
    machine_.OpenLog(0x01 | 0x08);
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    SetDestinationFolder(u"D:\\Backups");
    AddElement(u"C:\\Users\\alice\\a:b.txt");
    AddElement(u"C:\\Users\\alice\\Docs");
    AddElement(u"C:\\Users\\alice\\L");
    Recorder::Get().Clear();

    ASSERT_EQ(MakeFileList(), 0u);
    ExpectNothingStoredAndTold(2);
    EXPECT_TRUE(Names(Host() / "d/Backups").empty());

    EXPECT_EQ(
        LeftOutInLog(),
        (std::vector<std::string>{
            "Halvard::OnEngineEvent left out of the backup (Error 123): C:\\Users\\alice\\a:b.txt "
            ": "
            "The filename, directory name, or volume label syntax is incorrect.",
            "Halvard::OnEngineEvent left out of the backup (Error 1920): C:\\Users\\alice\\Docs : "
            "The file cannot be accessed by the system.",
            "Halvard::OnEngineEvent symbolic link not followed: C:\\Users\\alice\\L\\d.txt"}));
}

// A commit journal that another user planted in a shared destination is
// never acted on: the run fails, the earlier archive stays as it was, and
// the trace log names the file.
TEST_F(Run, AnotherUsersCommitJournalFailsTheRunAndIsNamedInTheLog) {
    File("Users/alice/Documents/a.txt", "a", true);
    const fs::path folder = Host() / "d/Backups";
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    machine_.OpenLog(0x01);
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    SetDestinationFolder(u"D:\\Backups");
    SetArchiveName(u"Nightly");
    AddElement(u"C:\\Users\\alice\\Documents");
    ASSERT_EQ(MakeFileList(), 0u);
    const auto earlier = Volumes(folder, "Nightly");
    ASSERT_EQ(earlier.size(), 1u);
    const std::string bytes = ReadBytes(earlier[0]);

    const std::u16string journal =
        u"\xFEFFhalvard volume commit 1\r\nname Nightly\r\nextension lmx\r\n"
        u"tag 4242-5f3a9c0d1e2b-1\r\nvolumes 1\r\n";
    std::ofstream(folder / "~nightly.journal", std::ios::binary)
        .write(reinterpret_cast<const char*>(journal.data()),
               static_cast<std::streamsize>(journal.size() * 2));
    std::ofstream(folder / "~Nightly.4242-5f3a9c0d1e2b-1.failed");
    // Planted by nobody (65534).
    for (const auto& name : {"~nightly.journal", "~Nightly.4242-5f3a9c0d1e2b-1.failed"})
        ASSERT_EQ(::lchown((folder / name).c_str(), 65534, 65534), 0);
    const auto before = Names(folder);
    Recorder::Get().Clear();

    EXPECT_EQ(MakeFileList(), 0u);
    EXPECT_EQ(Recorder::Get().messages.back().command, PXDCOMMAND_CB_BACKUP_FAILED);
    EXPECT_EQ(Names(folder), before);
    EXPECT_TRUE(ReadBytes(earlier[0]) == bytes);

    PXLog.Flush();
    std::vector<std::string> named;
    for (const auto& line : machine_.LogLines()) {
        const std::string text = Narrow(line);
        if (text.find("not acted on") != std::string::npos)
            named.push_back(text.substr(text.find("Halvard::OnEngineEvent")));
    }
    EXPECT_EQ(named, std::vector<std::string>{
                         "Halvard::OnEngineEvent another user's file in the backup folder, "
                         "not acted on: D:\\Backups\\~nightly.journal : Access is denied."});
}

// Two chosen files that meet in one entry name (a stray byte is written as
// the character U+F700 + byte, which a name may hold itself): the one whose
// name is valid UTF-8 is backed up, the one with the stray byte told (event
// 19) and named in the log with error 183, never written over the other.
TEST_F(Run, FilesWhoseEntryNamesMeetAreToldAndLogged) {
    File("Users/alice/M/x\x80.txt", "the stray byte", false);
    File("Users/alice/M/x\xEF\x9E\x80.txt", "the character", true);
    fs::create_directories(Host() / "d/Backups");
    machine_.OpenLog(0x01);
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    SetDestinationFolder(u"D:\\Backups");
    AddElement(u"C:\\Users\\alice\\M");
    Recorder::Get().Clear();

    ASSERT_EQ(MakeFileList(), 0u);
    const auto commands = Recorder::Get().Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), PXDCOMMAND_CB_ENGINE_EVENT19), 1);
    const RecordedMessage& end = Recorder::Get().messages.back();
    ASSERT_EQ(end.command, PXDCOMMAND_CB_BACKUP_END);
    EXPECT_EQ(end.data[1].value, 1u);
    ExpectRestores(Volumes(Host() / "d/Backups", "Backup"));

    PXLog.Flush();
    std::vector<std::u16string> named;
    for (const auto& line : machine_.LogLines()) {
        const std::size_t at = line.find(u"Halvard::OnEngineEvent left out of the backup");
        if (at != std::u16string::npos) named.push_back(line.substr(at));
    }
    EXPECT_EQ(named, (std::vector<std::u16string>{
                         u"Halvard::OnEngineEvent left out of the backup (Error 183): "
                         u"C:\\Users\\alice\\M\\x\xDC80.txt : "
                         u"Cannot create a file when that file already exists."}));
}

// An error line carries the Windows text of its own reason, or none: never
// what an earlier call left in the last error (here error 18, "There are
// no more files.", set before each call).
TEST_F(Run, ErrorLinesCarryNoStaleWindowsText) {
    File("Users/alice/Documents/a.txt", "a", true);
    fs::create_directories(Host() / "d/Backups");
    machine_.OpenLog(0x01);
    const struct {
        const char* label;
        std::function<void()> call;
        std::string line;  // the whole error text, with its reason when it has one
    } cases[] = {
        {"no callback", [] { SetCB(nullptr); }, "QWTLCALLBACK is NULL Processus abort"},
        {"the callback", [] { SetCB(Recorder::Callback()); }, ""},
        {"no partition", [] { SetPartScan(u""); }, "PXFBackup.PXProfile.strPartScan empty"},
        {"no partition for the list", [] { BuildLSTFile(u"C:\\list.lst"); }, "strPartscan empty !!"},
        {"a refused job",
         [] {
             SetDestinationFolder(u"D:\\Backups");
             SetArchiveName(u"bad/name");
             AddElement(u"C:\\Users\\alice\\Documents");
             MakeFileList();
         },
         "Halvard::MakeFileList the archive job wrote no backup (Error 87) : The parameter is incorrect."},
        {"no burn list", [] { DeleteBackupFiles(); },
         "Failed to load xml file C:\\Lumidor\\KRBackupForBurning.xml : The system cannot find the file specified."},
        {"a category without GpExt.xml",
         [&] {
             fs::remove(C() / "Lumidor/Components/Quenta/GpExt.xml");
             SetMusic(TRUE);
         },
         "Failed to load xml file C:\\Lumidor\\Components\\Quenta\\GpExt.xml : The system cannot find the file "
         "specified."},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ::SetLastError(ERROR_NO_MORE_FILES);
        c.call();
        PXLog.Flush();
        const auto lines = machine_.LogLines();
        // Some error texts begin with a line feed: every new line is looked at.
        bool found = c.line.empty();
        for (std::size_t i = seen; i < lines.size(); ++i) {
            const std::string text = Narrow(lines[i]);
            EXPECT_EQ(text.find("There are no more files"), std::string::npos) << text;
            found = found || text.ends_with(c.line);
        }
        seen = lines.size();
        EXPECT_TRUE(found) << c.line;
    }
}

// With a reference time set, only the files written at or after it are
// taken, whichever choice names them: a category, a picked folder or file,
// a single file. The list file, the count and the archive agree; the zero
// time takes every file again.
TEST_F(Run, TheReferenceTimeTakesOnlyFilesWrittenSinceIt) {
    const std::time_t reference = 1704067200;  // 1 January 2024, 00:00 UTC
    const struct {
        const char* file;
        std::time_t written;
    } files[] = {
        {"Users/alice/Pictures/old.jpg", 1577836800},   {"Users/alice/Pictures/new.jpg", 1717200000},
        {"Users/alice/Pictures/exact.jpg", reference},  {"Users/alice/Docs/old.txt", reference - 1},
        {"Users/alice/Docs/new.txt", reference + 1},    {"Data/old.bin", 1577836800},
        {"Data/new.bin", 1717200000},                   {"Data/picked.txt", 1577836800},
    };
    for (const auto& f : files) {
        File(f.file, std::string("content of ") + f.file, f.written >= reference);
        const timespec times[2] = {{f.written, 0}, {f.written, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (C() / f.file).c_str(), times, 0), 0);
    }
    fs::create_directories(Host() / "d/Backups");
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    SetDestinationFolder(u"D:\\Backups");
    SetArchiveName(u"Since");
    SetPartScan(u"C:");
    SetImage(TRUE);
    AddElement(u"C:\\Users\\alice\\Docs");
    AddElement(u"C:\\Data\\picked.txt");
    AddSingleFile(u"C:\\Data\\old.bin");
    AddSingleFile(u"C:\\Data\\new.bin");
    const ULONGLONG ticks = (static_cast<ULONGLONG>(reference) + 11644473600ull) * 10000000ull;
    ASSERT_EQ(SetReferenceTimeGotFiles(FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}), 0u);

    auto listed = [&] {
        EXPECT_EQ(BuildLSTFile(u"C:\\since.lst"), 0u);
        auto lines = ReadUtf16Lines(C() / "since.lst");
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const std::vector<std::u16string> since = {u"C:\\Data\\new.bin", u"C:\\Users\\alice\\Docs\\new.txt",
                                               u"C:\\Users\\alice\\Pictures\\exact.jpg",
                                               u"C:\\Users\\alice\\Pictures\\new.jpg"};
    EXPECT_EQ(listed(), since);
    Recorder::Get().Clear();
    ASSERT_EQ(GetCount(), 0u);
    ASSERT_FALSE(Recorder::Get().messages.empty());
    EXPECT_EQ(Recorder::Get().messages[0].command, PXDCOMMAND_CB_ENGINE_EVENT18);
    EXPECT_EQ(Recorder::Get().messages[0].data[0].value, since.size());

    Recorder::Get().Clear();
    ASSERT_EQ(MakeFileList(), 0u);
    const RecordedMessage& end = Recorder::Get().messages.back();
    EXPECT_EQ(end.command, PXDCOMMAND_CB_BACKUP_END);
    EXPECT_EQ(end.data[1].value, since.size());
    ExpectRestores(Volumes(Host() / "d/Backups", "Since"));

    ASSERT_EQ(SetReferenceTimeGotFiles(FILETIME{0, 0}), 0u);
    EXPECT_EQ(listed().size(), std::size(files));
}

TEST_F(Run, BurningWithThreeVolumes) {
    File("Users/alice/Documents/a.bin", Noise(150000, 4), true);
    File("Users/alice/Documents/b.bin", Noise(30000, 5), true);
    fs::create_directories(C() / "WINDOWS/Temp");
    // An earlier list names volumes of another archive; the run replaces it.
    WriteBytes(BurnList(), "<Factory/>");
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    SetDestinationFolder(u"D:\\");
    SetArchiveName(u"Disc");
    SetBurn(u"E:");
    PXFBackup.PXProfile.bDoBurn = TRUE;
    AddElement(u"C:\\Users\\alice\\Documents");
    SetRunVolumeSizeForTesting(64 * 1024);
    Recorder::Get().Clear();
    ASSERT_EQ(MakeFileList(), 0u);
    SetRunVolumeSizeForTesting(0);

    const auto volumes = Volumes(C() / "WINDOWS/Temp", "Disc");
    ASSERT_EQ(volumes.size(), 3u);
    const RecordedMessage& end = Recorder::Get().messages.back();
    EXPECT_EQ(end.command, PXDCOMMAND_CB_BACKUP_END);
    EXPECT_EQ(end.data[2].text, u"C:\\Lumidor\\KRBackupForBurning.xml");
    EXPECT_EQ(PythonXml(BurnList(), "print([c.tag for c in r])\n"
                                    "for f in r.findall('FILE'): print(f.find('FullPath').text, f.find('TargetPath').text)\n"
                                    "print([m.find('Info').get('AllowCD') for m in r.findall('Media')])\n"),
              "['Media', 'FILE', 'Media', 'FILE', 'Media', 'FILE']\n"
              "C:\\WINDOWS\\Temp\\Disc.1.exe \\\nC:\\WINDOWS\\Temp\\Disc.2.lmx \\\nC:\\WINDOWS\\Temp\\Disc.3.lmx \\\n"
              "['1', '1', '1']\n");
    ExpectRestores(volumes);

    // After burning: the listed volumes go, read-only or not; nothing else does.
    for (const auto& v : volumes) chmod(v.c_str(), 0444);
    WriteBytes(C() / "WINDOWS/Temp/Disc.4.lmx", "not listed");
    WriteBytes(C() / "WINDOWS/Temp/other.txt", "other");
    EXPECT_EQ(DeleteBackupFiles(), 0u);
    for (const auto& v : volumes) EXPECT_FALSE(fs::exists(v)) << v;
    EXPECT_TRUE(fs::exists(C() / "WINDOWS/Temp/Disc.4.lmx"));
    EXPECT_TRUE(fs::exists(C() / "WINDOWS/Temp/other.txt"));
    EXPECT_TRUE(fs::exists(BurnList()));
    EXPECT_EQ(DeleteBackupFiles(), 0u);  // again: nothing left to do
}

TEST_F(Run, AFailedRunWithBurningRemovesTheEarlierBurnList) {
    fs::create_directories(C() / "WINDOWS/Temp");
    WriteBytes(C() / "WINDOWS/Temp/Disc.1.exe", "an earlier backup");
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    ASSERT_EQ(CreateXMLForBurn(u"Disc", CString(u"C:\\WINDOWS\\Temp"), CString(u"C:\\Lumidor\\KRBackupForBurning.xml")),
              0u);
    ASSERT_TRUE(fs::exists(BurnList()));
    File("Users/alice/Documents/a.txt", "a", true);
    SetDestinationFolder(u"D:\\");
    SetArchiveName(u"bad/name");  // the job is refused and writes nothing
    SetBurn(u"E:");
    PXFBackup.PXProfile.bDoBurn = TRUE;
    AddElement(u"C:\\Users\\alice\\Documents");
    Recorder::Get().Clear();
    ASSERT_EQ(MakeFileList(), 0u);
    EXPECT_EQ(Recorder::Get().messages.back().command, PXDCOMMAND_CB_BACKUP_FAILED);
    EXPECT_FALSE(fs::exists(BurnList()));
    EXPECT_EQ(DeleteBackupFiles(), 0x11u);
    EXPECT_EQ(ReadBytes(C() / "WINDOWS/Temp/Disc.1.exe"), "an earlier backup");
}

class RecoveryRun : public Run {
protected:
    RecoveryRun() : Run(true) {}
    void SetUp() override {
        setenv("USERPART", "C:", 1);
        Run::SetUp();
        File("Users/alice/Documents/a.txt", "a", true);
    }
    void TearDown() override { unsetenv("USERPART"); }

    // Runs with `destination` and gives the first volume written in `folder`.
    fs::path RunTo(const char16_t* destination, const fs::path& folder) {
        EXPECT_EQ(SetCB(Recorder::Callback()), 0u);
        SetDestinationFolder(destination);
        SetArchiveName(u"Ignored");
        AddElement(u"C:\\Users\\alice\\Documents");
        Recorder::Get().Clear();
        EXPECT_EQ(MakeFileList(), 0u);
        EXPECT_EQ(Recorder::Get().messages.back().command, PXDCOMMAND_CB_BACKUP_END);
        if (!fs::is_directory(folder)) return {};
        for (const auto& name : Names(folder))
            if (name.size() > 6 && name.substr(name.size() - 6) == ".1.exe") return folder / name;
        return {};
    }
};

TEST_F(RecoveryRun, EmptyDestinationGoesToEmergencyOnTheUserPartition) {
    const fs::path first = RunTo(u"", C() / "Emergency");
    ASSERT_FALSE(first.empty());
    // "Backup_" date "_" time, the slashes and colons turned into dashes.
    EXPECT_TRUE(std::regex_match(first.filename().string(),
                                 std::regex(R"(Backup_\d{1,2}-\d{1,2}-\d{4}_\d{1,2}-\d{2}-\d{2} [AP]M\.1\.exe)")))
        << first;
    ExpectRestores({first});
    EXPECT_FALSE(fs::exists(ListOfBackups()));  // nothing recorded in the recovery environment
}

// Without "USERPART" no user partition is known: the folder made for the
// backup is "Emergency", its name cut at no fixed place.
TEST_F(RecoveryRun, WithoutAUserPartitionTheEmergencyFolderKeepsItsName) {
    unsetenv("USERPART");
    machine_.OpenLog(0x01);
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    ASSERT_EQ(PXFBackup.PXProfile.strUPLetter.str(), u"");
    AddElement(u"C:\\Users\\alice\\Documents");
    EXPECT_EQ(MakeFileList(), 0u);
    int made = 0, other = 0;
    for (const auto& line : machine_.LogLines()) {
        const std::string text = Narrow(line);
        if (text.find("CreateDir") == std::string::npos) continue;
        if (text.find("CreateDir: Cannot create directory Emergency : ") != std::string::npos) ++made;
        else ++other;
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(other, 0);
}

TEST_F(RecoveryRun, ABareDriveLetter) { EXPECT_FALSE(RunTo(u"D", Host() / "d/Emergency").empty()); }

TEST_F(RecoveryRun, AFolderPathStandsForItsDrive) {
    fs::create_directories(Host() / "d/Backups");
    EXPECT_FALSE(RunTo(u"D:\\Backups", Host() / "d/Emergency").empty());
    EXPECT_TRUE(Names(Host() / "d/Backups").empty());
}

}  // namespace
