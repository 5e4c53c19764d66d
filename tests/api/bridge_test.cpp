// The engine's events turned into messages of the front end's callback,
// and the cancellation of a running backup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/PXFBackup.h"
#include "api/callback.h"
#include "api_machine.h"
#include "recorder.h"

namespace {

using halvard::testing::ApiMachine;
using halvard::testing::Narrow;
using halvard::testing::RecordedMessage;
using halvard::testing::Recorder;

DWORD Event(DWORD event, DWORD phase, void* p1 = nullptr, void* p2 = nullptr, void* p3 = nullptr) {
    CPXEngineCallback& engineSide = PXFBackup.PXMyCallBack;
    return engineSide.OnEngineEvent(event, phase, p1, p2, p3);
}

// Which events are relayed, in which phase, with which command.
TEST(Bridge, EventTable) {
    ApiMachine m;
    PXFBackup.CBfunction = Recorder::Callback();
    Recorder& r = Recorder::Get();
    r.answer = [](const RecordedMessage&) { return DWORD{0}; };  // ignored by these commands
    struct {
        DWORD event, phase;
        DWORD command;  // 0: nothing sent
    } cases[] = {
        {8, 0, PXDCOMMAND_CB_ENGINE_EVENT8},   {8, 1, 0},   {8, 2, 0},
        {10, 0, PXDCOMMAND_CB_ENGINE_EVENT10}, {10, 3, 0},
        {19, 0, PXDCOMMAND_CB_ENGINE_EVENT19}, {19, 2, 0},
        {22, 1, 0},                            {22, 2, 0},
        {4, 0, PXDCOMMAND_CB_ENGINE_EVENT4},   {4, 1, PXDCOMMAND_CB_ENGINE_EVENT4},
        {4, 2, PXDCOMMAND_CB_ENGINE_EVENT4},   {4, 7, PXDCOMMAND_CB_ENGINE_EVENT4},
        {21, 0, PXDCOMMAND_CB_END_SENDING_BROWSE_ELEMENT_IN_PROFIL},
        {21, 2, PXDCOMMAND_CB_END_SENDING_BROWSE_ELEMENT_IN_PROFIL},
        {3, 0, 0},                             {3, 1, 0},   {3, 3, 0},
        {0, 0, 0},                             {5, 2, 0},   {99, 0, 0},
        {0xFFFFFFFF, 0xFFFFFFFF, 0},
    };
    DWORD progress = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "event " << c.event << " phase " << c.phase);
        r.Clear();
        EXPECT_EQ(Event(c.event, c.phase, &progress), 1u);
        if (c.command == 0) {
            EXPECT_TRUE(r.messages.empty());
        } else {
            ASSERT_EQ(r.messages.size(), 1u);
            EXPECT_EQ(r.messages[0].command, c.command);
            EXPECT_EQ(r.messages[0].Count(), 0);
        }
    }
    EXPECT_EQ(PXFBackup.dwLastProgress, 0u);
    EXPECT_EQ(PXFBackup.PXBackupEngine.bCancel, 0);
}

// Event 18 in any phase: a copy of the engine's three values.
TEST(Bridge, CountsAndPathsAreCopied) {
    ApiMachine m;
    PXFBackup.CBfunction = Recorder::Callback();
    Recorder& r = Recorder::Get();
    DWORD files = 12;
    ULONGLONG done = 0x1'0000'0005ull, total = 0x2'0000'0000ull;
    for (DWORD phase : {0u, 2u, 5u}) {
        r.Clear();
        EXPECT_EQ(Event(18, phase, &files, &done, &total), 1u);
        ASSERT_EQ(r.messages.size(), 1u);
        const RecordedMessage& msg = r.messages[0];
        EXPECT_EQ(msg.command, PXDCOMMAND_CB_ENGINE_EVENT18);
        ASSERT_EQ(msg.Count(), 3);
        EXPECT_EQ(msg.data[0].type, PXDTYPE_NUMBER);
        EXPECT_EQ(msg.data[0].value, 12u);
        EXPECT_NE(msg.data[0].pointer, &files);  // a copy, not the engine's own
        EXPECT_EQ(msg.data[1].type, PXDTYPE_INT64);
        EXPECT_EQ(msg.data[1].value64, done);
        EXPECT_EQ(msg.data[2].type, PXDTYPE_INT64);
        EXPECT_EQ(msg.data[2].value64, total);
        EXPECT_TRUE(msg.data[3].null);
        EXPECT_EQ(msg.data[3].type, 0u);
    }

    std::u16string path = u"C:\\Users\\alice\\Documents";
    r.Clear();
    EXPECT_EQ(Event(20, 1, path.data()), 1u);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].command, PXDCOMMAND_CB_SEND_BROWSE_ELEMENT_IN_PROFIL);
    EXPECT_EQ(r.messages[0].data[0].type, PXDTYPE_TEXT);
    EXPECT_EQ(r.messages[0].data[0].text, path);
    EXPECT_NE(r.messages[0].data[0].pointer, path.data());

    // An empty path is sent as "", not as null.
    std::u16string empty;
    r.Clear();
    Event(20, 0, empty.data());
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_FALSE(r.messages[0].data[0].null);
    EXPECT_EQ(r.messages[0].data[0].text, u"");
}

// A path without a terminator within 32,767 units is cut there.
TEST(Bridge, PathTextIsBounded) {
    ApiMachine m;
    PXFBackup.CBfunction = Recorder::Callback();
    std::vector<char16_t> unterminated(32767, u'a');  // no 0 anywhere: reading on would overflow
    Recorder::Get().Clear();
    Event(20, 0, unterminated.data());
    ASSERT_EQ(Recorder::Get().messages.size(), 1u);
    EXPECT_EQ(Recorder::Get().messages[0].data[0].text.size(), 32767u);
}

// Events that need the engine's data send nothing without it.
TEST(Bridge, NullDataSendNothing) {
    ApiMachine m;
    PXFBackup.CBfunction = Recorder::Callback();
    Recorder& r = Recorder::Get();
    DWORD value = 1;
    ULONGLONG big = 2;
    struct {
        DWORD event, phase;
        void *p1, *p2, *p3;
    } cases[] = {
        {3, 2, nullptr, nullptr, nullptr},  {18, 0, nullptr, &big, &big}, {18, 0, &value, nullptr, &big},
        {18, 2, &value, &big, nullptr},     {20, 0, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "event " << c.event);
        r.Clear();
        EXPECT_EQ(Event(c.event, c.phase, c.p1, c.p2, c.p3), 1u);
        EXPECT_TRUE(r.messages.empty());
    }
    EXPECT_EQ(PXFBackup.dwLastProgress, 0u);
}

// Progress is sent only when it changed from dwLastProgress (0 here; a run
// sets it to a value no percentage takes, so that its 0 % is sent).
TEST(Bridge, ProgressOnlyWhenChanged) {
    ApiMachine m;
    PXFBackup.CBfunction = Recorder::Callback();
    Recorder& r = Recorder::Get();
    r.Clear();
    for (DWORD value : {0u, 0u, 5u, 5u, 7u}) EXPECT_EQ(Event(3, 2, &value), 1u);
    ASSERT_EQ(r.messages.size(), 2u);
    for (const RecordedMessage& msg : r.messages) {
        EXPECT_EQ(msg.command, PXDCOMMAND_CB_PROGRESS);
        EXPECT_EQ(msg.Count(), 1);
        EXPECT_EQ(msg.data[0].type, PXDTYPE_NUMBER);
    }
    EXPECT_EQ(r.messages[0].data[0].value, 5u);
    EXPECT_EQ(r.messages[1].data[0].value, 7u);

    r.Clear();
    for (DWORD value : {7u, 8u}) Event(3, 2, &value);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].data[0].value, 8u);
    EXPECT_EQ(PXFBackup.dwLastProgress, 8u);
}

// A progress message answered with 0 cancels the backup under Windows (with
// SetCancel's log lines and history entry), not in the recovery environment.
TEST(Bridge, ProgressAnsweredWithZeroCancels) {
    for (bool recovery : {false, true}) {
        SCOPED_TRACE(recovery ? "recovery environment" : "Windows");
        ApiMachine m(halvard::testing::RegFile(""), recovery);
        m.OpenLog(0x2D);
        PXFBackup.CBfunction = Recorder::Callback();
        PXFBackup.PXBackupEngine.bCancel = 0;
        Recorder& r = Recorder::Get();
        r.answer = [](const RecordedMessage& msg) { return msg.command == PXDCOMMAND_CB_PROGRESS ? 0u : 1u; };
        DWORD value = recovery ? 40 : 30;
        EXPECT_EQ(Event(3, 2, &value), 1u);
        EXPECT_EQ(PXFBackup.PXBackupEngine.bCancel, recovery ? 0 : 1);
        std::vector<std::string> lines;
        for (const auto& line : m.LogLines()) lines.push_back(Narrow(line));
        const std::vector<std::string> windows = {
            "  Halvard - SetCancel : ENTER Halvard - SetCancel(BOOL bCancel = TRUE)",
            "  Halvard - SetCancel : Environnement Vista",
            "  Halvard - SetCancel : RETURNED 0",
            "  ",
        };
        EXPECT_EQ(lines, recovery ? std::vector<std::string>{} : windows);
        EXPECT_EQ(m.HistoryLines().size(), recovery ? 0u : 1u);
        r.answer = nullptr;
    }
}

// Event 22 asks the front end; its answer goes back to the engine.
TEST(Bridge, QueryPassesTheAnswerBack) {
    ApiMachine m;
    PXFBackup.CBfunction = Recorder::Callback();
    Recorder& r = Recorder::Get();
    int engineDatum = 0;
    for (DWORD answer : {0u, 1u, 0xDEADBEEFu}) {
        r.Clear();
        r.answer = [answer](const RecordedMessage&) { return answer; };
        EXPECT_EQ(Event(22, 0, &engineDatum), answer);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0].command, PXDCOMMAND_CB_ENGINE_QUERY22);
        EXPECT_EQ(r.messages[0].data[0].pointer, &engineDatum);
        EXPECT_EQ(r.messages[0].data[0].type, PXDTYPE_NONE);
        EXPECT_EQ(r.messages[0].Count(), 1);
    }
    r.answer = nullptr;
}

// Without a callback: nothing sent, nothing changed, 1 for every event.
TEST(Bridge, WithoutCallback) {
    ApiMachine m;
    ASSERT_EQ(PXFBackup.CBfunction, nullptr);
    DWORD value = 9;
    ULONGLONG big = 1;
    for (DWORD event : {3u, 4u, 8u, 10u, 18u, 19u, 20u, 21u, 22u}) {
        for (DWORD phase : {0u, 2u}) EXPECT_EQ(Event(event, phase, &value, &big, &big), 1u);
    }
    EXPECT_EQ(PXFBackup.dwLastProgress, 0u);
    EXPECT_EQ(PXFBackup.PXBackupEngine.bCancel, 0);
}

// An exception in the front end's callback does not reach the engine.
TEST(Bridge, NoExceptionReachesTheEngine) {
    ApiMachine m;
    m.OpenLog(0x01);
    PXFBackup.CBfunction = Recorder::Callback();
    Recorder::Get().answer = [](const RecordedMessage&) -> DWORD { throw std::bad_alloc(); };
    DWORD value = 3;
    EXPECT_EQ(Event(3, 2, &value), 1u);
    EXPECT_EQ(Event(22, 0, &value), 1u);
    Recorder::Get().answer = nullptr;
    const auto lines = m.LogLines();
    // Each failure line carries the exception's own reason (the Windows
    // text ends with a line break, as the system's does).
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ(Narrow(lines[i]), "ERROR : Halvard::OnEngineEvent () -> Failed. : Not enough memory resources are "
                                    "available to process this command.");
    }
}

// The sending helper: data first, empty pairs (null, 0), texts never null,
// nothing without a callback.
TEST(Callback, SendingHelper) {
    Recorder& r = Recorder::Get();
    r.Clear();
    DWORD answer = 77;
    EXPECT_FALSE(PXSendCallback(nullptr, PXDCOMMAND_CB_BACKUP_END, &answer, PXCallbackDatum::Flag(1)));
    EXPECT_EQ(answer, 77u);
    EXPECT_TRUE(r.messages.empty());

    r.answer = [](const RecordedMessage&) { return DWORD{5}; };
    EXPECT_TRUE(PXSendCallback(Recorder::Callback(), PXDCOMMAND_CB_BACKUP_END, &answer, PXCallbackDatum::Flag(3),
                               PXCallbackDatum::Number(4), PXCallbackDatum::Text(nullptr)));
    EXPECT_EQ(answer, 5u);
    r.answer = nullptr;
    ASSERT_EQ(r.messages.size(), 1u);
    const RecordedMessage& msg = r.messages[0];
    EXPECT_EQ(msg.Count(), 3);
    EXPECT_EQ(msg.data[0].type, PXDTYPE_FLAG);
    EXPECT_EQ(msg.data[0].value, 3u);
    EXPECT_EQ(msg.data[1].type, PXDTYPE_NUMBER);
    EXPECT_EQ(msg.data[1].value, 4u);
    EXPECT_EQ(msg.data[2].type, PXDTYPE_TEXT);
    EXPECT_FALSE(msg.data[2].null);
    EXPECT_EQ(msg.data[2].text, u"");
    for (int i = 3; i < 5; ++i) {
        EXPECT_TRUE(msg.data[i].null);
        EXPECT_EQ(msg.data[i].type, 0u);
    }
}

}  // namespace
