// Loading and unloading the library as a front end does, with dlopen and
// dlclose, in a child process each (the library keeps process-wide state).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "read_utf16.h"
#include "Halvard.h"
#include "temp_machine.h"

namespace {

using halvard::testing::Narrow;
using halvard::testing::ReadUtf16Lines;
using halvard::testing::TempMachine;

std::vector<std::string> ReadLines(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs `body` in a child process that ends with exit() (so that whatever
// dlclose left loaded is unloaded then); its exit status.
template <class Body>
int InChild(Body body) {
    const pid_t child = fork();
    if (child == 0) std::exit(body());
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void Note(const char* file, const char* event) {
    std::ofstream(file, std::ios::app) << event << "\n";
}

// The engine is built first, then the profile record, then the trace log; at
// unload the log writes its closing block and goes first, then the record,
// and the engine last. Whether dlclose unloads the library at once or the
// process's exit does, the order is the same.
TEST(LoadAndUnload, OrderOfTheGlobalObjects) {
    TempMachine m;
    m.WriteFile("PX_LOG.INI", "[LOG]\nOutputName=order.log\nLogLevel=45\n");
    const std::string probe = (m.Folder() / "probe.txt").string();
    setenv("HALVARD_ORDER_PROBE", probe.c_str(), 1);
    const int status = InChild([&] {
        void* library = dlopen(HALVARD_ORDER_PROBE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) return 2;
        Note(probe.c_str(), "loaded");
        if (dlclose(library) != 0) return 3;
        Note(probe.c_str(), "dlclose returned");
        return 0;
    });
    unsetenv("HALVARD_ORDER_PROBE");
    ASSERT_EQ(status, 0);

    const auto events = ReadLines(probe);
    auto first = [&](const std::string& e) {
        return std::find(events.begin(), events.end(), e) - events.begin();
    };
    auto last = [&](const std::string& e) {
        const auto it = std::find(events.rbegin(), events.rend(), e);
        return it == events.rend() ? -1 : events.rend() - it - 1;
    };
    const auto n = static_cast<std::ptrdiff_t>(events.size());
    ASSERT_LT(first("engine built"), n);
    ASSERT_LT(first("log destroyed"), n);
    ASSERT_LT(first("engine destroyed"), n);
    // Load: the engine, then the record (its four lists), then the log.
    EXPECT_LT(first("engine building"), first("engine built"));
    EXPECT_LT(first("engine built"), first("log built"));
    EXPECT_LT(first("log built"), first("loaded"));
    EXPECT_EQ(std::count(events.begin() + first("engine built"), events.begin() + first("log built"),
                         std::string("list built")),
              4);
    // Unload: the log first (its closing block written while the engine
    // and the record still exist), then the record's texts, the engine last.
    EXPECT_LT(first("log closing"), first("log destroyed"));
    EXPECT_LT(first("log destroyed"), last("text destroyed"));
    EXPECT_LT(first("log destroyed"), first("engine destroyed"));
    EXPECT_GT(std::count(events.begin() + first("log destroyed"), events.begin() + first("engine destroyed"),
                         std::string("text destroyed")),
              0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "engine destroyed"), 1);
    const bool unloadedAtDlclose = first("log destroyed") < first("dlclose returned");
    RecordProperty("unloaded_at_dlclose", unloadedAtDlclose ? "yes" : "no");

    const auto log = ReadUtf16Lines(m.DriveC() / "order.log");
    ASSERT_GE(log.size(), 4u);
    EXPECT_TRUE(std::regex_match(Narrow(log[log.size() - 2]),
                                 std::regex("-> \\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d")));
}

DWORD Ignore(DWORD, void*, DWORD, void*, DWORD, void*, DWORD, void*, DWORD, void*, DWORD) { return 1; }

// A front end finds the exports by name, registers its callback, and
// unloads the library; the log has the call and its closing block.
TEST(LoadAndUnload, FrontEndUse) {
    TempMachine m("", "registry = hklm.reg\n");
    std::ofstream(m.Folder() / "hklm.reg") << "Windows Registry Editor Version 5.00\r\n\r\n"
                                              "[HKEY_LOCAL_MACHINE\\Software\\orvane\\lumidor]\r\n"
                                              "\"InstallPath\"=\"C:\\\\Lumidor\"\r\n";
    m.WriteFile("PX_LOG.INI", "[LOG]\nOutputName=front.log\nLogLevel=45\n");
    const int status = InChild([] {
        void* library = dlopen(HALVARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) return 2;
        for (const char* name : {"SetCB", "SetUP", "SetBasePath", "KeepOnlyFolderOfCurrentUserLogued"}) {
            if (!dlsym(library, name)) return 3;
        }
        auto setCB = reinterpret_cast<DWORD (*)(QWTLCALLBACK)>(dlsym(library, "SetCB"));
        if (setCB(&Ignore) != 0) return 4;
        return dlclose(library) == 0 ? 0 : 5;
    });
    ASSERT_EQ(status, 0);
    std::vector<std::string> lines;
    for (const auto& line : ReadUtf16Lines(m.DriveC() / "front.log")) lines.push_back(Narrow(line));
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[2], "  Halvard - DWORD SetCB : ENTER Halvard - DWORD SetCB(QWTLCALLBACK CBFunction)");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  Halvard - DWORD SetCB : Location of Lumidor C:\\Lumidor\\"),
              lines.end());
    // The closing block: the time, then the count of errors (the registry
    // has no user folder here).
    EXPECT_TRUE(std::regex_match(lines[lines.size() - 3], std::regex("-> \\d\\d/\\d\\d/\\d{4} - .*")));
    EXPECT_TRUE(std::regex_match(lines[lines.size() - 2], std::regex("-> \\d+ error\\(s\\), 0 warning\\(s\\)")));
}

// Where a front end started on a faulty machine finds out why: a map with
// errors has no drives, so no PX_LOG.INI is found at load (neither at the
// root of C: nor in the current folder) and its errors are on standard
// error alone; a registry file that cannot be read leaves the drives, and
// its error reaches the trace log as well.
TEST(LoadAndUnload, WhereAFaultyMachineIsTold) {
    struct Fault {
        const char* what;
        const char* extraIni;  // continues [drive C]
        const char* registry;  // the text of hklm.reg
        const char* reason;    // in the stderr line and, when there is one, the log's
        bool log;
    };
    const std::string goodRegistry = "Windows Registry Editor Version 5.00\r\n";
    const Fault faults[] = {
        {"a key the map does not know", "tpye = fixed\n", goodRegistry.c_str(),
         "unknown key \"tpye\" in [drive C]", false},
        {"a registry file that cannot be read", "", "not a registry file\n",
         "does not start with \"Windows Registry Editor Version 5.00\"", true},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        TempMachine m(fault.extraIni, "registry = hklm.reg\n");
        std::ofstream(m.Folder() / "hklm.reg") << fault.registry;
        m.WriteFile("PX_LOG.INI", "[LOG]\nOutputName=front.log\nLogLevel=1\n");
        const std::filesystem::path err = m.Folder() / "stderr.txt";
        const int status = InChild([&] {
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || ::dup2(fd, 2) < 0 || ::chdir(m.DriveC().c_str()) != 0) return 2;
            void* library = dlopen(HALVARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
            if (!library) return 3;
            auto setCB = reinterpret_cast<DWORD (*)(QWTLCALLBACK)>(dlsym(library, "SetCB"));
            if (!setCB) return 4;
            setCB(&Ignore);
            return dlclose(library) == 0 ? 0 : 5;
        });
        ASSERT_EQ(status, 0);
        std::ifstream in(err);
        const std::string told((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_NE(told.find(fault.reason), std::string::npos) << told;
        const std::filesystem::path log = m.DriveC() / "front.log";
        ASSERT_EQ(std::filesystem::exists(log), fault.log);
        if (!fault.log) continue;
        int lines = 0;
        for (const auto& line : ReadUtf16Lines(log))
            lines += Narrow(line).find(fault.reason) != std::string::npos ? 1 : 0;
        EXPECT_GE(lines, 1);
    }
}

// Descriptors this process has open.
int OpenDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count - 1;  // the listing's own
}

// A front end that loads the library, uses two drives and unloads it, again
// and again in one process, ends with the descriptors it began with.
TEST(LoadAndUnload, UnloadingClosesWhatTheLibraryOpened) {
    TempMachine m("\n[drive D]\ntype = fixed\nroot = d\n",
                  "registry = hklm.reg\n");
    std::filesystem::create_directories(m.Folder() / "d/Backups");
    std::ofstream(m.Folder() / "hklm.reg") << "Windows Registry Editor Version 5.00\r\n\r\n"
                                              "[HKEY_LOCAL_MACHINE\\Software\\orvane\\lumidor]\r\n"
                                              "\"InstallPath\"=\"C:\\\\Lumidor\"\r\n";
    constexpr int kCycles = 40;
    const int status = InChild([] {
        auto cycle = [] {
            void* library = dlopen(HALVARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
            if (!library) return false;
            auto setCB = reinterpret_cast<DWORD (*)(QWTLCALLBACK)>(dlsym(library, "SetCB"));
            auto setDestination = reinterpret_cast<DWORD (*)(LPCTSTR)>(dlsym(library, "SetDestinationFolder"));
            if (!setCB || !setDestination || setCB(&Ignore) != 0) return false;
            setDestination(u"D:\\Backups");
            return dlclose(library) == 0 && !dlopen(HALVARD_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        };
        if (!cycle()) return 2;  // the first load may open what stays for the process
        const int before = OpenDescriptors();
        for (int i = 0; i < kCycles; ++i)
            if (!cycle()) return 2;
        const int after = OpenDescriptors();
        std::fprintf(stderr, "descriptors: %d before, %d after %d cycles\n", before, after, kCycles);
        return after == before ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "1: descriptors left open by the unloads; 2: a cycle failed";
}

}  // namespace
