// The log writes its closing block at exit whatever the order in which a
// program links it with the parts it writes through.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "read_utf16.h"
#include "temp_machine.h"

namespace {

using halvard::testing::Narrow;
using halvard::testing::ReadUtf16Lines;
using halvard::testing::TempMachine;

TEST(LogAtExit, LinkedAheadOfTheHandleTable) {
    TempMachine m;
    m.WriteFile("PX_LOG.INI", "[LOG]\r\nOutputName=exit.log\r\nLogLevel=15\r\n");
    const int status = std::system(HALVARD_LOG_LINKED_FIRST);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto lines = ReadUtf16Lines(m.DriveC() / "exit.log");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], u"running");
    EXPECT_TRUE(std::regex_match(Narrow(lines[4]), std::regex("-> \\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d")))
        << Narrow(lines[4]);
}

}  // namespace
