// The recovery-environment test and the history service, as the machine
// map makes them.
#include <gtest/gtest.h>

#include <regex>

#include "PXHistory.h"
#include "PXPE.h"
#include "api_machine.h"

namespace {

using halvard::testing::ApiMachine;

TEST(RecoveryEnvironment, AnswersTheMachineMap) {
    for (bool recovery : {false, true}) {
        ApiMachine m(halvard::testing::RegFile(""), recovery);
        CPXPE pe;
        EXPECT_EQ(pe.IsWinPE(0) != 0, recovery);
    }
}

// One UTF-8 line per entry, the local time first; a line break in an
// entry does not start another line; no file, no entry.
TEST(History, AppendsOneLinePerEntry) {
    ApiMachine m;
    CPXHistory* history = GetHistoryInstance();
    ASSERT_EQ(history, GetHistoryInstance());
    EXPECT_EQ(history->Add(u"SetCb"), 0u);
    EXPECT_EQ(history->Add(u"%s %d", u"Sauvegarde \u00e9t\u00e9\r\nsuite", 7), 0u);
    const auto lines = m.HistoryLines();
    ASSERT_EQ(lines.size(), 2u);
    const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*))");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, stamp));
    EXPECT_EQ(match[1], "SetCb");
    ASSERT_TRUE(std::regex_match(lines[1], match, stamp));
    EXPECT_EQ(match[1], "Sauvegarde \xC3\xA9t\xC3\xA9  suite 7");
}

TEST(History, WithoutAFileNothingIsWritten) {
    halvard::testing::TempMachine m;  // no "history" in the map
    EXPECT_EQ(GetHistoryInstance()->Add(u"SetCb"), 1u);
}

}  // namespace
