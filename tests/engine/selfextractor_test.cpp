// The self-extractor at the head of a backup, run as a user runs it: with a
// password and no terminal (a script, a service), through a terminal, and
// with a volume missing. A password never comes from the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "PXBackupEngine.h"
#include "engine_support.h"
#include "temp_machine.h"

namespace fs = std::filesystem;
using namespace halvard::testing;

namespace {

constexpr std::uint64_t kVolume = 64 * 1024;
const char kPassword[] = "S\xc3\xa9same 42";

// How a stub's run is to end: its status and, for a failure, its one line
// (empty for a restore).
struct End {
    int status;
    std::string message;
};
const End kWrongPassword = {1, "Backup: wrong password, nothing extracted"};

class StubRestore : public ::testing::Test {
protected:
    StubRestore() : machine_("[drive D]\ntype = fixed\nroot = d\nfilesystem = NTFS\n") {}

    // An encrypted backup of a few volumes.
    void SetUp() override {
        fs::create_directories(Storage());
        fs::create_directories(machine_.DriveC() / "Stub");
        fs::copy_file(HALVARD_STUB_SOURCE, machine_.DriveC() / "Stub/QuentaStub.exe");
        for (int i = 0; i < 4; ++i)
            AddSource("Pictures/p" + std::to_string(i) + ".jpg", Noise(60000 + i, i));
        AddSource("Documents/letter.txt", "dear all");
        AddSource("Documents/\xc3\xa9t\xc3\xa9.txt", "a name outside ASCII");
        CPXBackupEngine engine;
        engine.CreateFilters(u"TreeView_Folder", CPXString(u"C:\\Users\\alice"), nullptr, 4,
                             nullptr);
        ASSERT_EQ(engine.MakeFileList(), 0u);
        PXS_ARCHIVE_INFO job = BackupJob(kVolume, u"S\u00e9same 42");
        ASSERT_EQ(engine.BackupControl(&job), 0u);
        ASSERT_GE(ArchiveVolumes(Storage()).size(), 4u);
        fs::create_directories(Out());
    }

    void AddSource(const std::string& relative, const std::string& content) {
        machine_.WriteFile("Users/alice/" + relative, content);
        sources_["C/Users/alice/" + relative] = content;
    }

    fs::path Storage() const { return machine_.Folder() / "d/Backups"; }
    fs::path Out() const { return machine_.Folder() / "out"; }

    // Runs the self-extractor from the volumes' folder in a session of its
    // own, without a terminal, standard input from /dev/null, after
    // `environment` ("NAME=value ..."). A stub that hangs fails the test.
    CommandResult Restore(const std::string& environment, const std::string& options = "") const {
        return Shell("cd " + Quote(Storage()) + " && " + environment +
                     " timeout 120 setsid -w sh ./Backup.1.exe " + options + " " + Quote(Out()) +
                     " </dev/null");
    }

    // The same with the stub named by its full path, into `destination`.
    CommandResult RestoreFrom(const fs::path& stub, const fs::path& destination,
                              const std::string& environment) const {
        return Shell(environment + " timeout 120 setsid -w sh " + Quote(stub) + " " +
                     Quote(destination) + " </dev/null");
    }

    // Runs it through a pseudo-terminal that answers `typed` to each
    // password prompt; its output (the terminal's), "prompts <n>" and
    // "status <n>".
    CommandResult RestoreInTerminal(const std::string& typed, const std::string& shell = "sh",
                                    const std::string& environment = "") const {
        const std::string script =
            "import os, pty, sys\n"
            "pid, fd = pty.fork()\n"
            "if pid == 0:\n"
            "    os.execvp(sys.argv[2], sys.argv[2:] + ['./Backup.1.exe', sys.argv[1]])\n"
            "out, prompts = b'', 0\n"
            "while True:\n"
            "    try:\n"
            "        data = os.read(fd, 4096)\n"
            "    except OSError:\n"
            "        break\n"
            "    if not data:\n"
            "        break\n"
            "    out += data\n"
            "    while out.count(b'Password of') > prompts:\n"
            "        prompts += 1\n"
            "        os.write(fd, os.environ['TYPED'].encode() + b'\\n')\n"
            "_, status = os.waitpid(pid, 0)\n"
            "sys.stdout.write(out.decode('utf-8', 'replace'))\n"
            "print('\\nprompts %d\\nstatus %d' % (prompts, os.waitstatus_to_exitcode(status)))\n";
        return Shell("cd " + Quote(Storage()) + " && " + environment + " TYPED=" + Quote(typed) +
                     " /usr/bin/timeout 120 /usr/bin/python3 -c " + Quote(script) + " " +
                     Quote(Out()) + " " + shell);
    }

    // Runs the stub with `shell` ("sh", "busybox sh"), from `folder`, with
    // `arguments`, in a session of its own, without a terminal.
    CommandResult RunStub(const std::string& shell, const fs::path& folder,
                          const std::string& environment, const std::string& arguments) const {
        return Shell("cd " + Quote(folder) + " && " + environment +
                     " /usr/bin/timeout 120 /usr/bin/setsid -w " + shell + " " +
                     Quote(Storage() / "Backup.1.exe") + " " + arguments + " </dev/null");
    }

    // A folder for PATH holding a `setsid` that knows no -w: busybox's.
    fs::path BusyboxSetsid() const {
        const fs::path folder = machine_.Folder() / "busybox-setsid";
        fs::create_directories(folder);
        if (!fs::exists(folder / "setsid"))
            fs::create_symlink("/usr/bin/busybox", folder / "setsid");
        return folder;
    }

    // A folder to be the whole PATH: every program of /usr/bin but setsid.
    fs::path WithoutSetsid() const {
        const fs::path folder = machine_.Folder() / "no-setsid";
        if (fs::exists(folder)) return folder;
        fs::create_directories(folder);
        for (const auto& program : fs::directory_iterator("/usr/bin"))
            if (program.path().filename() != "setsid")
                fs::create_symlink(program.path(), folder / program.path().filename());
        return folder;
    }

    TempMachine machine_;
    std::map<std::string, std::string> sources_;
};

// The lines of `output` that are not empty.
std::vector<std::string> Lines(const std::string& output) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find_first_of("\r\n", start);
        if (end == std::string::npos) end = output.size();
        if (end > start) out.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Checks that `run` ended as `end` says. True when it was to restore.
bool ExpectEnd(const CommandResult& run, const End& end) {
    EXPECT_EQ(run.status, end.status) << run.output;
    if (!end.message.empty()) {
        EXPECT_EQ(Lines(run.output), std::vector<std::string>{end.message});
    }
    return end.message.empty();
}

// Without a terminal the password comes from RESTORE_PASSWORD or from the
// file named by --password-file. Without one, or with a wrong one, the
// stub stops at once with one line and creates nothing.
TEST_F(StubRestore, WithoutATerminalThePasswordComesFromTheVariableOrAFile) {
    const fs::path file = machine_.Folder() / "password";
    std::ofstream(file) << kPassword << "\n";
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const fs::path wrongFile = machine_.Folder() / "wrong";
    std::ofstream(wrongFile) << "sesame";

    struct Case {
        const char* label;
        std::string environment;
        std::string options;
        End end;
    };
    const End restored = {0, ""};
    const End encrypted = {
        1,
        "Backup is encrypted: give its password in RESTORE_PASSWORD or with --password-file FILE"};
    const fs::path none = machine_.Folder() / "none";
    const End unread = {2, none.string() + ": no password file to read"};
    const std::vector<Case> cases = {
        {"no password", "", "", encrypted},
        {"wrong password in the variable", "RESTORE_PASSWORD=sesame", "", kWrongPassword},
        {"wrong password in the file", "", "--password-file " + Quote(wrongFile), kWrongPassword},
        {"a file that is not there", "", "--password-file " + Quote(none), unread},
        {"the variable", std::string("RESTORE_PASSWORD=") + Quote(kPassword), "", restored},
        {"the variable, in the C locale of a service",
         std::string("LC_ALL=C RESTORE_PASSWORD=") + Quote(kPassword), "", restored},
        {"the file, before the variable", "RESTORE_PASSWORD=sesame",
         "--password-file " + Quote(file), restored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(Out());
        fs::create_directories(Out());
        const auto run = Restore(c.environment, c.options);
        EXPECT_EQ(run.output.find("Enter passphrase"), std::string::npos) << run.output;
        if (ExpectEnd(run, c.end)) {
            EXPECT_EQ(Tree(Out()), sources_);
        } else {
            EXPECT_TRUE(fs::is_empty(Out()));  // not even an empty file
        }
    }
}

// In a terminal the stub asks once for the whole backup, without echo; a
// wrong answer is one message and nothing is created.
TEST_F(StubRestore, InATerminalItAsksOnceForTheWholeBackup) {
    const auto right = RestoreInTerminal(kPassword);
    EXPECT_NE(right.output.find("prompts 1\nstatus 0"), std::string::npos) << right.output;
    EXPECT_EQ(right.output.find("sesame"), std::string::npos) << right.output;  // not echoed
    EXPECT_EQ(Tree(Out()), sources_);

    fs::remove_all(Out());
    fs::create_directories(Out());
    const auto wrong = RestoreInTerminal("sesame");
    EXPECT_NE(wrong.output.find(kWrongPassword.message), std::string::npos) << wrong.output;
    EXPECT_NE(wrong.output.find("prompts 1\nstatus 1"), std::string::npos) << wrong.output;
    EXPECT_TRUE(fs::is_empty(Out()));
}

// Joined volumes that lack the archive's end record name the first volume
// missing, whether a middle one or the last is gone; nothing is created.
TEST_F(StubRestore, AMissingVolumeIsNamed) {
    const auto volumes = ArchiveVolumes(Storage());
    const std::string last = "Backup." + std::to_string(volumes.size()) + ".lmx";
    for (const std::string& missing : {std::string("Backup.3.lmx"), last}) {
        SCOPED_TRACE(missing);
        const fs::path aside = machine_.Folder() / "aside";
        fs::rename(Storage() / missing, aside);
        const auto run = Restore(std::string("RESTORE_PASSWORD=") + Quote(kPassword));
        fs::rename(aside, Storage() / missing);
        ExpectEnd(run,
                  {1, missing + " is missing: put every volume of the backup beside Backup.1.exe"});
        EXPECT_TRUE(fs::is_empty(Out()));
    }
}

// A volume cut short (a copy that stopped part way) is named as such,
// whether it is the last or one in the middle: every volume but the last
// is as long as the first. Nothing is created.
TEST_F(StubRestore, AVolumeCutShortIsNamed) {
    const auto volumes = ArchiveVolumes(Storage());
    const std::string last = "Backup." + std::to_string(volumes.size()) + ".lmx";
    for (const std::string& shortened : {std::string("Backup.2.lmx"), last}) {
        SCOPED_TRACE(shortened);
        const std::string whole = FileBytes(Storage() / shortened);
        WriteBytes(Storage() / shortened, whole.substr(0, whole.size() - 100));
        const auto run = Restore(std::string("RESTORE_PASSWORD=") + Quote(kPassword));
        WriteBytes(Storage() / shortened, whole);
        ExpectEnd(run, {1, shortened + " is incomplete: copy it again beside Backup.1.exe"});
        EXPECT_TRUE(fs::is_empty(Out()));
    }
}

// The volumes are found beside the first whatever their folder's name, even
// one that ends with a newline.
TEST_F(StubRestore, FindsItsVolumesInAFolderOfAnyName) {
    for (const char* name : {"volumes\n", "\n\n"}) {
        SCOPED_TRACE(name);
        const fs::path folder = machine_.Folder() / "d" / name;
        fs::rename(Storage(), folder);
        fs::remove_all(Out());
        fs::create_directories(Out());
        const auto run = RestoreFrom(folder / "Backup.1.exe", Out(),
                                     std::string("RESTORE_PASSWORD=") + Quote(kPassword));
        fs::rename(folder, Storage());
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(Tree(Out()) == sources_);  // a failure would print every byte
    }
}

// The password in RESTORE_PASSWORD goes to no program the stub starts, not
// even those it runs before it reads the password: each program on PATH is
// replaced by one that records its environment and arguments, then runs it.
TEST_F(StubRestore, NoProgramItStartsSeesThePassword) {
    const fs::path spies = machine_.Folder() / "spies";
    const fs::path log = machine_.Folder() / "spied";
    fs::create_directories(spies);
    std::ofstream(spies / ".record")
        << "#!/bin/sh\n"
           "{ printf '%s\\n' \"${0##*/}\" \"$@\"; /usr/bin/env; } >>\"$SPY_LOG\"\n"
           "exec \"/usr/bin/${0##*/}\" \"$@\"\n";
    fs::permissions(spies / ".record", fs::perms::owner_all);
    for (const auto& program : fs::directory_iterator("/usr/bin"))
        fs::create_symlink(spies / ".record", spies / program.path().filename());
    const fs::path file = machine_.Folder() / "password";
    std::ofstream(file) << kPassword << "\n";

    // Only the stub's shell is started with the password; what runs it is
    // named by its full path, past the spies. Variables of the caller's
    // that bear the names the stub keeps the password in are exported: the
    // stub's own must not be.
    const std::string variable =
        std::string("password=x restore_password=x RESTORE_PASSWORD=") + Quote(kPassword);
    for (const std::string& options : {std::string(), "--password-file " + Quote(file)}) {
        SCOPED_TRACE(options);
        fs::remove(log);
        fs::remove_all(Out());
        fs::create_directories(Out());
        const auto run = Shell("cd " + Quote(Storage()) + " && SPY_LOG=" + Quote(log) +
                               " PATH=" + Quote(spies) + ":$PATH " + variable +
                               " /usr/bin/timeout 120 /usr/bin/setsid -w /bin/sh ./Backup.1.exe " +
                               options + " " + Quote(Out()) + " </dev/null");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(Tree(Out()) == sources_);
        const std::string spied = FileBytes(log);
        EXPECT_NE(spied.find("\nbsdtar\n"), std::string::npos);  // the spies ran
        EXPECT_EQ(spied.find(kPassword), std::string::npos);
    }
}

// A destination that is not there is created with its parents, once the
// password has opened the backup; a wrong password creates nothing, and a
// destination that is something else than a folder is refused.
TEST_F(StubRestore, ADestinationThatIsNotThereIsCreated) {
    const fs::path deeper = Out() / "new/deeper";
    const fs::path file = Out() / "file";
    struct Case {
        const char* label;
        fs::path destination;
        std::string password;
        End end;
    };
    const std::vector<Case> cases = {
        {"with its parents", deeper, kPassword, {0, ""}},
        {"not with a wrong password", deeper, "sesame", kWrongPassword},
        {"a file", file, kPassword, {2, file.string() + ": not a folder"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(Out());
        fs::create_directories(Out());
        WriteBytes(file, "kept");
        const auto run = RestoreFrom(Storage() / "Backup.1.exe", c.destination,
                                     "RESTORE_PASSWORD=" + Quote(c.password));
        EXPECT_EQ(FileBytes(file), "kept");
        if (ExpectEnd(run, c.end)) {
            EXPECT_TRUE(fs::is_directory(c.destination) && Tree(c.destination) == sources_);
        } else {
            EXPECT_FALSE(fs::exists(Out() / "new"));
        }
    }
}

// bsdtar runs detached from the terminal so that it reads the password from
// the stub's pipe. Where setsid knows no -w (busybox's) the stub restores
// all the same, under dash and under busybox sh, with and without a
// terminal; where there is no setsid at all, a run without a terminal has
// nothing to detach from and restores, and one with a terminal says what
// is missing before anything else, and creates nothing.
TEST_F(StubRestore, RestoresWhereSetsidKnowsNoWaitOrIsMissing) {
    const std::string password = std::string("RESTORE_PASSWORD=") + Quote(kPassword);
    const std::string busybox = "PATH=" + Quote(BusyboxSetsid()) + ":$PATH";
    const std::string none = "PATH=" + Quote(WithoutSetsid());
    struct Case {
        const char* label;
        std::string shell;
        std::string environment;
    };
    const std::vector<Case> cases = {
        {"busybox's setsid under dash", "sh", busybox},
        {"busybox's setsid under busybox sh", "busybox sh", busybox},
        {"no setsid, no terminal, under dash", "sh", none},
        {"no setsid, no terminal, under busybox sh", "/usr/bin/busybox sh", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(Out());
        const auto run =
            RunStub(c.shell, machine_.Folder(), c.environment + " " + password, Quote(Out()));
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("setsid"), std::string::npos) << run.output;
        EXPECT_TRUE(fs::is_directory(Out()) && Tree(Out()) == sources_);
    }

    for (const std::string shell : {"sh", "busybox sh"}) {
        SCOPED_TRACE("a terminal and busybox's setsid under " + shell);
        fs::remove_all(Out());
        const auto run = RestoreInTerminal(kPassword, shell, busybox);
        EXPECT_NE(run.output.find("prompts 1\nstatus 0"), std::string::npos) << run.output;
        EXPECT_TRUE(fs::is_directory(Out()) && Tree(Out()) == sources_);
    }

    SCOPED_TRACE("a terminal and no setsid");
    fs::remove_all(Out());
    const auto run = RestoreInTerminal(kPassword, "sh", none);
    EXPECT_EQ(Lines(run.output),
              (std::vector<std::string>{
                  "setsid is needed to extract this backup (package util-linux or busybox)",
                  "prompts 0", "status 2"}));
    EXPECT_FALSE(fs::exists(Out()));
}

// A destination the stub made goes again, with the parents it made, when
// the extraction fails (here a volume whose bytes were damaged after the
// first entry); one that was there before stays, with what it held.
TEST_F(StubRestore, ADestinationItMadeGoesWhenTheRestoreFails) {
    const auto volumes = ArchiveVolumes(Storage());
    std::string bytes = FileBytes(volumes[2]);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    WriteBytes(volumes[2], bytes);
    const std::string password = std::string("RESTORE_PASSWORD=") + Quote(kPassword);

    for (const std::string shell : {"sh", "busybox sh"}) {
        SCOPED_TRACE(shell);
        fs::remove_all(Out());
        const auto made = RunStub(shell, machine_.Folder(), password, Quote(Out() / "new/deeper"));
        EXPECT_NE(made.status, 0) << made.output;
        EXPECT_FALSE(fs::exists(Out())) << made.output;

        fs::create_directories(Out());
        WriteBytes(Out() / "kept.txt", "kept");
        const auto there = RunStub(shell, machine_.Folder(), password, Quote(Out()));
        EXPECT_NE(there.status, 0) << there.output;
        EXPECT_EQ(FileBytes(Out() / "kept.txt"), "kept");
    }
}

// An archive that holds no entry extracts nothing: the folder made for it
// goes again, and the run ends well.
TEST_F(StubRestore, ARestoreThatExtractsNothingLeavesNoFolder) {
    const fs::path folder = machine_.Folder() / "empty";
    const std::string endRecord = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    WriteBytes(folder / "Empty.1.exe", FileBytes(HALVARD_STUB_SOURCE) + endRecord);
    for (const std::string shell : {"sh", "busybox sh"}) {
        SCOPED_TRACE(shell);
        const auto run = Shell("cd " + Quote(folder) + " && timeout 120 setsid -w " + shell +
                               " ./Empty.1.exe " + Quote(Out() / "new/deeper") + " </dev/null");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(fs::is_empty(Out())) << run.output;
    }
}

// "--" ends the options: a destination that begins with a dash comes after
// it; before it, such a word is an option the stub does not know.
TEST_F(StubRestore, TwoDashesEndTheOptions) {
    const fs::path file = machine_.Folder() / "password";
    std::ofstream(file) << kPassword << "\n";
    const std::string password = std::string("RESTORE_PASSWORD=") + Quote(kPassword);
    const std::string usage =
        "usage: sh <name>.1.exe [--password-file FILE] [--] [destination [extension]]";
    struct Case {
        const char* label;
        std::string environment;
        std::string arguments;
        End end;
    };
    const std::vector<Case> cases = {
        {"a destination after --", password, "-- -x", {0, ""}},
        {"a password file, then --", "", "--password-file " + Quote(file) + " -- -x", {0, ""}},
        {"-- and the extension", password, "-- -x lmx", {0, ""}},
        {"a dash word without --", password, "-x", {2, usage}},
        {"an option it does not know", password, "--force -- -x", {2, usage}},
    };
    for (const std::string shell : {"sh", "busybox sh"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(shell + ": " + c.label);
            fs::remove_all(Out());
            fs::create_directories(Out());
            const auto run = RunStub(shell, Out(), c.environment, c.arguments);
            if (ExpectEnd(run, c.end)) {
                EXPECT_TRUE(fs::is_directory(Out() / "-x") && Tree(Out() / "-x") == sources_);
            } else {
                EXPECT_TRUE(fs::is_empty(Out()));
            }
        }
    }
}

}  // namespace
