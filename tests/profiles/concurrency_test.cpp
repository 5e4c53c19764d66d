// Profiles saved by several processes at once, saves killed half-way, and
// the listing that follows: every profile kept whole, nothing left behind.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../api/recorder.h"
#include "held_elsewhere.h"
#include "new_profiles.h"
#include "profile_machine.h"
#include "profiles/PXProfilManager.h"
#include "support/PX_LOG.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::HeldElsewhere;
using halvard::testing::ProfileMachine;
using halvard::testing::Recorder;
using halvard::testing::SaveNewProfiles;

// A child process running `work`; its exit code is what `work` gives.
pid_t Child(const std::function<int()>& work) {
    const pid_t pid = fork();
    if (pid == 0) {
        PXLog.bOpen = FALSE;  // the parent's log is not shared
        _exit(work());
    }
    return pid;
}

int ExitCode(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The ProfileName of every file of the folder, read by Python's parser (one
// line per file; a file it cannot parse fails the whole run).
std::vector<std::string> ProfileNames(const fs::path& folder) {
    const fs::path out = folder.parent_path() / "names.txt";
    const std::string cmd =
        "python3 -c \"import sys,os,xml.etree.ElementTree as E\n"
        "d=sys.argv[1]\n"
        "open(sys.argv[2],'w').write(''.join(E.parse(os.path.join(d,f)).getroot()"
        ".find('ProfileName').text+'\\n' for f in sorted(os.listdir(d))))\" '" +
        folder.string() + "' '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {"<python failed>"};
    std::ifstream in(out);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) names.push_back(line);
    fs::remove(out);
    return names;
}

TEST(ProfileConcurrency, ProcessesSavingNewProfilesAtOnceKeepEveryOne) {
    struct Case {
        int processes, saves;
    };
    for (const Case c : {Case{2, 20}, Case{3, 12}}) {
        SCOPED_TRACE(c.processes);
        ProfileMachine pm;
        fs::create_directories(pm.Profiles());
        std::vector<pid_t> children;
        for (int p = 0; p < c.processes; ++p)
            children.push_back(
                Child([&, p] { return SaveNewProfiles("p" + std::to_string(p), c.saves); }));
        for (pid_t child : children) EXPECT_EQ(ExitCode(child), c.saves) << "every save succeeded";
        std::set<std::string> want;
        for (int p = 0; p < c.processes; ++p)
            for (int i = 0; i < c.saves; ++i)
                want.insert("p" + std::to_string(p) + "-" + std::to_string(i));
        const std::vector<std::string> names = ProfileNames(pm.Profiles());
        EXPECT_EQ(names.size(), want.size()) << "one file per save, nothing else";
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);
        for (const auto& e : fs::directory_iterator(pm.Profiles())) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name.starts_with("Profil") && name.ends_with(".xml")) << name;
        }
    }
}

// The folder holds one profile file for each of `saved` saves that
// succeeded and nothing else: each parses and is its owner's alone (0600).
void ExpectOnlyWholePrivateProfiles(const fs::path& folder, int saved) {
    int files = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name.starts_with("Profil") && name.ends_with(".xml")) << name;
        struct stat st {};
        ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
        ++files;
    }
    EXPECT_EQ(files, saved) << "one file for each save that succeeded, none for the others";
    EXPECT_EQ(ProfileNames(folder).size(), static_cast<std::size_t>(files));
}

// A process number of this machine that no process has, or 0.
pid_t UnusedPid() {
    std::ifstream in("/proc/sys/kernel/pid_max");
    long max = 0;
    if (!(in >> max) || max < 1000) return 0;
    for (pid_t pid = static_cast<pid_t>(max - 1); pid > max - 500; --pid)
        if (kill(pid, 0) != 0 && errno == ESRCH) return pid;
    return 0;
}

// Runs `work` in a PID namespace of its own, as process `pid` there (a
// number that names no process of this machine); its exit code, or 200 when
// the machine allows no such namespace.
int InPidNamespace(pid_t pid, const std::function<int()>& work) {
    return ExitCode(Child([&] {
        if (pid <= 1 || unshare(CLONE_NEWPID) != 0) return 200;
        const pid_t first = fork();  // process 1 of the namespace
        if (first != 0) return ExitCode(first);
        {
            std::ofstream last("/proc/sys/kernel/ns_last_pid");
            last << (pid - 1);
            if (!last.flush()) _exit(200);
        }
        const pid_t worker = fork();
        if (worker == 0) _exit(getpid() == pid ? work() : 200);
        _exit(ExitCode(worker));
    }));
}

// A front end in another PID namespace (or on another host sharing the
// folder) saves while another lists every few milliseconds: the saver's
// process number names no process here, yet no listing takes its files for
// a dead save's. Every save succeeds and every profile is its owner's alone.
TEST(ProfileConcurrency, SavesOfAnotherPidNamespaceSurviveListingsAndStayPrivate) {
    ProfileMachine pm;
    fs::create_directories(pm.Profiles());
    const fs::path stop = pm.Host("stop");
    constexpr int kSaves = 40;
    const pid_t lister = Child([&] {
        while (!fs::exists(stop)) {
            CPXProfilManager m;
            PX_ARCHIVE_PROFILE_BACKUP record;
            m.pxapbProfilMgt = &record;
            m.GetProfilInfos();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return 0;
    });
    const int saved = InPidNamespace(UnusedPid(), [] { return SaveNewProfiles("ns", kSaves); });
    std::ofstream(stop).put('x');
    EXPECT_EQ(ExitCode(lister), 0);
    if (saved == 200) GTEST_SKIP() << "no PID namespace of a chosen number here";
    EXPECT_EQ(saved, kSaves) << "every save succeeded";
    ExpectOnlyWholePrivateProfiles(pm.Profiles(), saved);
}

// A cleaner that takes temporary files without asking for their lock (a
// tool of the user's, another program) removes a save's file under it: that
// save fails, and never makes the file again with another mode. What is
// saved is whole and its owner's alone.
TEST(ProfileConcurrency, ASaveWhoseTemporaryFileIsTakenAwayFailsAndMakesNoOther) {
    ProfileMachine pm;
    fs::create_directories(pm.Profiles());
    const mode_t mask = umask(022);
    const fs::path folder = pm.Profiles();
    // Each save's file is taken once, as soon as it is seen.
    const pid_t cleaner = Child([&] {
        std::set<std::string> taken;
        for (;;) {
            for (const auto& e : fs::directory_iterator(folder)) {
                const std::string name = e.path().filename().string();
                if (name.starts_with("~Profil.") && taken.insert(name).second)
                    unlink(e.path().c_str());
            }
        }
        return 0;
    });
    const int saved = SaveNewProfiles("taken", 60);
    kill(cleaner, SIGKILL);
    ExitCode(cleaner);
    umask(mask);
    ExpectOnlyWholePrivateProfiles(folder, saved);
}

// Saves killed at any point leave temporary files: the listing never
// shows them, and the next listing or save removes them once no writer holds
// them (even before the killed process was collected). Those a writer still
// holds stay, whatever their process number says; an unheld one goes even
// when its number names a running process.
TEST(ProfileConcurrency, LeftoversOfKilledSavesAreNeitherListedNorKept) {
    ProfileMachine pm;
    fs::create_directories(pm.Profiles());
    const std::string folder = "Users/alice/AppData/Local/Brevant/Profiles/";
    // Leftovers in both forms, of a process that has ended and of one that
    // runs, and one that a writer in another PID namespace still holds.
    const pid_t ended = Child([] { return 0; });
    ASSERT_EQ(ExitCode(ended), 0);
    const std::string e = std::to_string(ended);
    const std::string running = "~Profil." + e + ".1.tmp";
    for (const std::string& n : {"~Profil." + e + ".0.tmp", "~Profil001.xml." + e + ".3.tmp",
                                 "~~Profil." + e + ".4.tmp." + e + ".5.tmp",
                                 "~Profil." + std::to_string(getppid()) + ".2.tmp", running})
        pm.Api().Machine().WriteFile(folder + n, "<Caravel><ProfileName>part");
    HeldElsewhere writer(pm.Profiles() / running);
    ASSERT_TRUE(writer.Held());
    pm.Api().Machine().WriteFile(folder + "Profil001.xml",
                                 "<Caravel><ProfileName>Kept</ProfileName></Caravel>");

    // Savers killed at varied moments; the last one is left unreaped.
    pid_t unreaped = 0;
    for (int k = 0; k < 8; ++k) {
        const pid_t saver = Child([k] { return SaveNewProfiles("k" + std::to_string(k), 1000); });
        std::this_thread::sleep_for(std::chrono::milliseconds(15 + 9 * k));
        kill(saver, SIGKILL);
        if (k < 7) {
            ExitCode(saver);
        } else {
            siginfo_t info{};
            waitid(P_PID, static_cast<id_t>(saver), &info, WEXITED | WNOWAIT);  // ended, not reaped
            unreaped = saver;
        }
    }

    Recorder::Get().Clear();
    CPXProfilManager m;
    PX_ARCHIVE_PROFILE_BACKUP record;
    m.pxapbProfilMgt = &record;
    m.CBfunctionProfilMgt = Recorder::Callback();
    EXPECT_EQ(m.GetProfilInfos(), 0u);
    std::vector<std::string> listed;
    for (const auto& msg : Recorder::Get().messages)
        if (msg.command == PXDCOMMAND_CB_XMLPROFIL_INFOS)
            listed.push_back(win::Utf16ToUtf8(msg.data[0].text));

    std::vector<std::string> files, others;
    for (const auto& entry : fs::directory_iterator(pm.Profiles())) {
        const std::string name = entry.path().filename().string();
        (name.starts_with("Profil") && name.ends_with(".xml") ? files : others).push_back(name);
    }
    EXPECT_EQ(others, std::vector<std::string>{running}) << "only the held file is left";
    writer.Release();
    EXPECT_EQ(listed.size(), files.size()) << "one message per profile file, none for the rest";
    EXPECT_NE(std::find(listed.begin(), listed.end(), "Kept"), listed.end());
    fs::remove(pm.Profiles() / running);
    const std::vector<std::string> names = ProfileNames(pm.Profiles());  // every file parses
    EXPECT_EQ(names.size(), files.size());
    ExitCode(unreaped);
}

}  // namespace
