#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <regex>

#include "read_utf16.h"
#include "temp_machine.h"

namespace {

using halvard::testing::Narrow;
using halvard::testing::ReadUtf16Lines;
using halvard::testing::TempMachine;

// The library's own global log: opened at load from PX_LOG.INI, closed
// with its closing block at unload.
TEST(GlobalLog, BuiltAtLoadAndClosedAtUnload) {
    TempMachine m("[version 040904B0]\nOriginalFilename = front.exe\nProductVersion = 2.1.0.7\n");
    m.WriteFile("PX_LOG.INI", "[LOG]\nOutputName=load.log\n");
    // A child process loads the library and ends: the unload runs the
    // library's global destructors.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        void* library = dlopen(HALVARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) _exit(2);
        const auto open = ReadUtf16Lines(m.DriveC() / "load.log");
        const bool ok = open.size() == 2 && Narrow(open[0]).rfind("front.exe - 2.1.0.7 - Compiled on ", 0) == 0 &&
                        open[1].empty();
        std::exit(ok ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const auto closed = ReadUtf16Lines(m.DriveC() / "load.log");
    ASSERT_EQ(closed.size(), 5u);
    EXPECT_EQ(closed[2], u"");
    EXPECT_TRUE(std::regex_match(Narrow(closed[3]), std::regex("-> \\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d")));
    EXPECT_EQ(closed[4], u"");
}

TEST(GlobalLog, UnreadableMachineMapDoesNotStopTheLoad) {
    setenv("HALVARD_MACHINE", "/nonexistent/machine.ini", 1);
    void* library = dlopen(HALVARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_EQ(dlclose(library), 0);
    unsetenv("HALVARD_MACHINE");
}

// A front end may unload the library and load it again: dlclose really
// unloads it (its log writes the closing block then, not at process exit),
// and the next load starts from fresh globals, with a new log and the first
// kept as ".bak".
TEST(GlobalLog, UnloadedByDlcloseAndFreshWhenLoadedAgain) {
    TempMachine m("[version 040904B0]\nOriginalFilename = front.exe\nProductVersion = 2.1.0.7\n");
    m.WriteFile("PX_LOG.INI", "[LOG]\nOutputName=load.log\n");
    const auto log = m.DriveC() / "load.log";

    void* library = dlopen(HALVARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_EQ(ReadUtf16Lines(log).size(), 2u);
    ASSERT_EQ(dlclose(library), 0);
    void* still = dlopen(HALVARD_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "still loaded after dlclose";
    if (still) dlclose(still);
    const auto first = ReadUtf16Lines(log);
    ASSERT_EQ(first.size(), 5u);
    EXPECT_TRUE(std::regex_match(Narrow(first[3]), std::regex("-> \\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d")));

    library = dlopen(HALVARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_EQ(ReadUtf16Lines(log).size(), 2u);
    EXPECT_EQ(ReadUtf16Lines(m.DriveC() / "load.log.bak"), first);
    ASSERT_EQ(dlclose(library), 0);
    EXPECT_EQ(ReadUtf16Lines(log).size(), 5u);
}

}  // namespace
