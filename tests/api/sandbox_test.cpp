// A front end in a sandbox whose system call filter refuses openat2 with
// EPERM, as container and sandbox filters refuse the calls they do not
// know: it loads the library, backs up and finds its trace log, as anywhere.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "../engine/engine_support.h"
#include "Halvard.h"
#include "child_process.h"
#include "read_utf16.h"
#include "recorder.h"
#include "refused_call.h"
#include "temp_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace halvard::testing;

// What a run in the sandbox reports back to the test.
std::string Outcome(DWORD result) {
    const auto& messages = Recorder::Get().messages;
    std::string out = "result " + std::to_string(result);
    if (!messages.empty()) {
        const RecordedMessage& last = messages.back();
        out += "; last " + std::to_string(last.command);
        if (last.command == PXDCOMMAND_CB_BACKUP_END)
            out += "; files " + std::to_string(last.data[1].value);
    }
    const auto commands = Recorder::Get().Commands();
    out += "; missing " + std::to_string(std::count(commands.begin(), commands.end(),
                                                    PXDCOMMAND_CB_DESTINATION_MISSING));
    return out;
}

class Sandbox : public ::testing::Test {
protected:
    Sandbox()
        : machine_("\n[drive D]\ntype = fixed\nroot = d\nfilesystem = NTFS\n",
                   "registry = hklm.reg\nhistory = history.log\n") {}

    void SetUp() override {
        std::ofstream(machine_.Folder() / "hklm.reg", std::ios::binary)
            << "Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\Software\\orvane\\lumidor]\r\n"
               "\"InstallPath\"=\"C:\\\\Lumidor\"\r\n"
               "\"UserPath\"=\"C:\\\\Users\\\\alice\"\r\n";
        const fs::path quenta = C() / "Lumidor/Components/Quenta";
        fs::create_directories(quenta);
        fs::copy_file(HALVARD_DATA_DIR "/GpExt.xml", quenta / "GpExt.xml");
        fs::copy_file(HALVARD_DATA_DIR "/Exclusions.xml", quenta / "Exclusions.xml");
        fs::copy_file(HALVARD_STUB_SOURCE, quenta / "QuentaStub.exe");
        fs::create_directories(machine_.Folder() / "d/Backups");
        machine_.WriteFile("PX_LOG.INI", "[LOG]\nOutputName=sandbox.log\nLogLevel=3\n");
    }

    fs::path C() const { return machine_.DriveC(); }

    void File(const std::string& relative, const std::string& content, bool kept) {
        machine_.WriteFile(relative, content);
        if (kept) expected_["C/" + relative] = content;
    }

    // Loads the library as a front end does and backs up C:\Users\alice
    // into D:\Backups; `running` is called when the run tells that the job
    // starts. What happened (Outcome), or what went wrong on the way.
    static std::string BackUp(const std::function<void()>& running) {
        void* library = dlopen(HALVARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) return std::string("not loaded: ") + dlerror();
        auto setCB = reinterpret_cast<DWORD (*)(QWTLCALLBACK)>(dlsym(library, "SetCB"));
        auto setDestination =
            reinterpret_cast<DWORD (*)(LPCTSTR)>(dlsym(library, "SetDestinationFolder"));
        auto setName = reinterpret_cast<DWORD (*)(LPCTSTR)>(dlsym(library, "SetArchiveName"));
        auto add = reinterpret_cast<DWORD (*)(LPCTSTR)>(dlsym(library, "AddElement"));
        auto run = reinterpret_cast<DWORD (*)()>(dlsym(library, "MakeFileList"));
        if (!setCB || !setDestination || !setName || !add || !run) return "an export is missing";
        Recorder::Get().answer = [&running](const RecordedMessage& m) -> DWORD {
            if (m.command == PXDCOMMAND_CB_BACKUP_RUNNING && running) running();
            return 1;
        };
        if (setCB(Recorder::Callback()) != 0) return "SetCB failed";
        setDestination(u"D:\\Backups");
        setName(u"Nightly");
        add(u"C:\\Users\\alice\\Documents");
        const std::string outcome = Outcome(run());
        dlclose(library);  // the trace log is closed
        return outcome;
    }

    // The trace log's lines that hold `text`, from that text on.
    std::vector<std::string> LogLinesWith(const std::string& text) const {
        std::vector<std::string> out;
        for (const auto& line : ReadUtf16Lines(C() / "sandbox.log")) {
            const std::string narrow = Narrow(line);
            const auto at = narrow.find(text);
            if (at != std::string::npos) out.push_back(narrow.substr(at));
        }
        return out;
    }

    TempMachine machine_;
    std::map<std::string, std::string> expected_;
};

// The backup is stored and restores; a folder swapped for a link after the
// files were listed is never gone through: what lies below it is reported
// with 5 (access denied), as where openat2 works.
TEST_F(Sandbox, ABackupWhereOpenat2IsRefusedIsStoredAndLogged) {
    File("Users/alice/Documents/a.txt", Noise(20000, 1), true);
    File("Users/alice/Documents/Notes/b.txt", "notes", true);
    File("Users/alice/Documents/Deep/Sub/c.txt", "listed, then behind a link", false);
    File("Users/alice/Moved/Sub/c.txt", "another folder's", false);
    const fs::path documents = C() / "Users/alice/Documents";
    const auto swap = [&] {
        fs::remove_all(documents / "Deep");
        fs::create_directory_symlink(C() / "Users/alice/Moved", documents / "Deep");
    };

    const std::string outcome = WithCallRefused(SYS_openat2, EPERM, [&] { return BackUp(swap); });
    EXPECT_EQ(outcome, "result 0; last " + std::to_string(PXDCOMMAND_CB_BACKUP_END) +
                           "; files 2; missing 0");
    const auto volumes = ArchiveVolumes(machine_.Folder() / "d/Backups", "Nightly");
    ASSERT_EQ(volumes.size(), 1u);
    const fs::path joined = machine_.Folder() / "joined.zip";
    JoinFiles(volumes, joined);
    ExpectPeersExtract(joined, machine_.Folder(), expected_);

    ASSERT_TRUE(fs::exists(C() / "sandbox.log")) << "no trace log";
    const auto leftOut = LogLinesWith("left out of the backup");
    EXPECT_NE(
        std::find(
            leftOut.begin(), leftOut.end(),
            "left out of the backup (Error 5): C:\\Users\\alice\\Documents\\Deep\\Sub\\c.txt : "
            "Access is denied."),
        leftOut.end());
    for (const auto& line : leftOut) EXPECT_NE(line.find("(Error 5)"), std::string::npos) << line;
}

// A destination that is there but cannot be looked at when the run checks
// it is never called missing: the job meets the same failure and the run
// fails with it, named in the trace log. Every opening fails with the
// error from the moment the files are listed.
TEST_F(Sandbox, ADestinationThatCannotBeLookedAtFailsWithWhatItMet) {
    File("Users/alice/Documents/a.txt", "alpha", true);
    struct Case {
        int error;
        const char* logged;
    } const cases[] = {
        {EACCES, "wrote no backup (Error 5)"},
        {EMFILE, "wrote no backup (Error 4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        fs::remove(C() / "sandbox.log");
        const std::string outcome = InChildTelling([&] {
            return BackUp([&] {
                if (!RefuseSystemCall(SYS_openat2, c.error)) std::abort();
            });
        });
        EXPECT_EQ(outcome,
                  "result 0; last " + std::to_string(PXDCOMMAND_CB_BACKUP_FAILED) + "; missing 0");
        EXPECT_EQ(LogLinesWith("wrote no backup").size(), 1u);
        EXPECT_EQ(LogLinesWith(c.logged).size(), 1u);
        EXPECT_TRUE(ArchiveVolumes(machine_.Folder() / "d/Backups", "Nightly").empty());
    }
}

}  // namespace
