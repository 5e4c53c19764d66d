// A sample PC for the tests of the backup run and its lists: the program's
// data files below C:\Lumidor, users alice and bob, a fixed drive D: and a
// removable drive E:, the recording callback; the volumes read back by 7z
// and bsdtar, the lists by Python's XML parser.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <regex>
#include <set>

#include "../engine/engine_support.h"
#include "api/PXFBackup.h"
#include "api/lists.h"
#include "api_machine.h"
#include "read_utf16.h"
#include "recorder.h"
#include "support/PX_LOG.h"

namespace fs = std::filesystem;

namespace halvard::testing {

inline std::string Reg() {
    return RegFile("[HKEY_LOCAL_MACHINE\\Software\\orvane\\lumidor]\r\n"
                   "\"InstallPath\"=\"C:\\\\Lumidor\"\r\n"
                   "\"UserPath\"=\"C:\\\\Users\\\\alice\"\r\n");
}

inline const char kDrives[] =
    "\n[drive D]\ntype = fixed\nroot = d\nfilesystem = NTFS\n"
    "\n[drive E]\ntype = removable\nroot = e\nfilesystem = FAT32\n";

// Python reads an XML file and prints what `script` makes of its root `r`.
inline std::string PythonXml(const fs::path& file, const std::string& script) {
    const auto result = Shell("python3 -c " +
                              Quote("import sys, xml.etree.ElementTree as E\nr = E.parse(sys.argv[1]).getroot()\n" +
                                    script) +
                              " " + Quote(file));
    return result.status == 0 ? result.output : "python failed: " + result.output;
}

inline std::vector<DWORD> Without(std::vector<DWORD> commands, std::set<DWORD> dropped) {
    commands.erase(std::remove_if(commands.begin(), commands.end(), [&](DWORD c) { return dropped.count(c) != 0; }),
                   commands.end());
    return commands;
}

class BackupPc : public ::testing::Test {
protected:
    explicit BackupPc(bool recovery = false) : machine_(Reg(), recovery, kDrives) {}

    void SetUp() override {
        fs::create_directories(Host() / "d");
        fs::create_directories(Host() / "e");
        const fs::path quenta = machine_.C() / "Lumidor/Components/Quenta";
        fs::create_directories(quenta);
        fs::copy_file(HALVARD_DATA_DIR "/GpExt.xml", quenta / "GpExt.xml");
        fs::copy_file(HALVARD_DATA_DIR "/Exclusions.xml", quenta / "Exclusions.xml");
        fs::copy_file(HALVARD_STUB_SOURCE, quenta / "QuentaStub.exe");
        Recorder::Get().Clear();
        Recorder::Get().answer = nullptr;
    }

    fs::path Host() const { return machine_.C().parent_path(); }
    fs::path C() const { return machine_.C(); }

    // A file below C:, and what the backup should hold of it.
    void File(const std::string& relative, const std::string& content, bool kept) {
        machine_.Machine().WriteFile(relative, content);
        if (kept) expected_["C/" + relative] = content;
    }

    void SamplePc() {
        File("Users/alice/Pictures/beach.jpg", Noise(70000, 1), true);
        File("Users/alice/Pictures/Trip/map.PNG", Noise(30000, 2), true);
        File("Users/alice/Music/song.mp3", Noise(50000, 3), true);
        File("Users/alice/Documents/letter.docx", std::string(8000, 'l'), true);
        File("Users/alice/Documents/notes.txt", "notes", true);
        File("Users/alice/Documents/\xc3\xa9t\xc3\xa9.txt", "summer", true);
        File("Users/alice/Documents/draft.tmp", "temporary", false);  // excluded extension
        File("Users/alice/Downloads/setup.exe", "not chosen", false);
        File("Users/bob/Pictures/bob.jpg", "another user's", false);  // other users' folders
        File("Windows/Temp/cache.jpg", "temporary", false);           // shipped exclusion
        File("$Recycle.Bin/old.jpg", "deleted", false);
    }

    std::vector<fs::path> Volumes(const fs::path& folder, const std::string& name) const {
        std::vector<fs::path> out;
        for (int i = 1;; ++i) {
            const fs::path p = folder / (name + "." + std::to_string(i) + (i == 1 ? ".exe" : ".lmx"));
            if (!fs::exists(p)) break;
            out.push_back(p);
        }
        return out;
    }

    // Joins the volumes and extracts them with both peers.
    void ExpectRestores(const std::vector<fs::path>& volumes, const std::string& password = "") {
        ASSERT_FALSE(volumes.empty());
        const fs::path joined = Host() / "joined.zip";
        JoinFiles(volumes, joined);
        ExpectPeersExtract(joined, Host(), expected_, password);
    }

    // The run just made stored no file and told `reported` items left out
    // (engine event 19) before its end message.
    static void ExpectNothingStoredAndTold(long reported) {
        const auto commands = Recorder::Get().Commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), PXDCOMMAND_CB_ENGINE_EVENT19), reported);
        const RecordedMessage& end = Recorder::Get().messages.back();
        EXPECT_EQ(end.command, PXDCOMMAND_CB_BACKUP_END);
        EXPECT_EQ(end.data[1].value, 0u);
    }

    // The trace log's lines that name an item left out or a link not
    // followed.
    std::vector<std::string> LeftOutInLog() {
        PXLog.Flush();
        std::vector<std::string> named;
        for (const auto& line : machine_.LogLines()) {
            const std::string text = Narrow(line);
            if (text.find("left out of the backup") != std::string::npos ||
                text.find("link not followed") != std::string::npos)
                named.push_back(text.substr(text.find("Halvard::OnEngineEvent")));
        }
        return named;
    }

    fs::path ListOfBackups() const { return C() / "Lumidor/Components/Quenta/KRBackups.xml"; }
    fs::path BurnList() const { return C() / "Lumidor/KRBackupForBurning.xml"; }

    ApiMachine machine_;
    std::map<std::string, std::string> expected_;
};

}  // namespace halvard::testing
