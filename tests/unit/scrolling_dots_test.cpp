// The animated waiting text on the simulated clock: Sleep only advances the
// clock, and processes end at chosen pauses, so a wait of many ticks runs at
// once. Every case checks the shape of each tick (test, then text, then
// pause), the ticks that wrote a text, the texts themselves, the pauses and
// that both lists are empty afterwards.
#include "progress/scrolling_dots.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace {

namespace sim = kv::sim;
using kv::platform::WindowHandle;

constexpr int kControlId = 1234;
// No case here needs this many pauses; reaching it means the wait would
// never end.
constexpr int kRunawaySleeps = 1000;

// The log cut into ticks: each tick ends with its pause.
struct Ticks {
    std::vector<std::string> shapes;  // per tick: "snap close", "snap close text", ...
    std::vector<int> textTicks;       // ticks that set the control's text
    std::vector<std::string> badSleeps;
    std::string trailing;  // what came after the last pause
};

bool StartsWith(const std::string& line, const char* prefix) {
    return line.rfind(prefix, 0) == 0;
}

Ticks ReadTicks() {
    Ticks ticks;
    std::string shape;
    for (const auto& line : sim::sys().log) {
        const char* token = nullptr;
        if (StartsWith(line, "CreateToolhelp32Snapshot(")) token = "snap";
        if (StartsWith(line, "CloseHandle(")) token = "close";
        if (StartsWith(line, "SetDlgItemTextW(")) {
            token = "text";
            ticks.textTicks.push_back(static_cast<int>(ticks.shapes.size()));
        }
        if (StartsWith(line, "Sleep(")) {
            if (line != "Sleep(250)") ticks.badSleeps.push_back(line);
            ticks.shapes.push_back(shape);
            shape.clear();
            continue;
        }
        if (token == nullptr) continue;  // the walk steps of the test
        if (!shape.empty()) shape += ' ';
        shape += token;
    }
    ticks.trailing = shape;
    return ticks;
}

std::vector<std::string> ListedNames() {
    std::vector<std::string> names;
    for (const auto& name : kv::lists::processList()) names.push_back(name.c_str());
    return names;
}

class ScrollingDotsTest : public kv::testing::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        dialog = sim::AddDialog();
        sim::sys().onSleep = [this](int sleepIndex) {
            for (std::uint32_t pid : endAfterSleep[sleepIndex]) sim::EndProcess(pid);
            if (sleepIndex == kRunawaySleeps) {
                ADD_FAILURE() << "the wait did not end";
                for (auto& process : sim::sys().processes) process.running = false;
            }
        };
    }

    // A running process that ends during the pause numbered sleepIndex
    // (1-based, counted over the whole test), so that the tests of the first
    // sleepIndex ticks see it. 0: it has ended before the call.
    std::uint32_t ProcessEndingAfter(const std::string& exeFile, int sleepIndex) {
        const std::uint32_t pid = sim::AddProcess(exeFile);
        if (sleepIndex == 0) {
            sim::EndProcess(pid);
        } else {
            endAfterSleep[sleepIndex].push_back(pid);
        }
        return pid;
    }

    void Wait(const char* exeName, const char16_t* baseText, WindowHandle target = nullptr) {
        kv::progress::AddScrollingDotsWhileProcessActive(exeName, target ? target : dialog,
                                                         kControlId, baseText);
    }

    std::vector<std::u16string> Shown() const {
        const auto& texts = sim::sys().controlTexts;
        const auto found = texts.find({dialog, kControlId});
        return found == texts.end() ? std::vector<std::u16string>{} : found->second;
    }

    void ExpectListsEmpty() {
        EXPECT_EQ(ListedNames(), std::vector<std::string>{});
        EXPECT_TRUE(kv::lists::windowFilterList().empty());
    }

    WindowHandle dialog = nullptr;
    std::map<int, std::vector<std::uint32_t>> endAfterSleep;
};

// Every tick: one snapshot, released, then perhaps the text, then the pause.
void ExpectWellFormedTicks(const Ticks& ticks) {
    for (std::size_t i = 0; i < ticks.shapes.size(); ++i) {
        const std::string& shape = ticks.shapes[i];
        EXPECT_TRUE(shape == "snap close" || shape == "snap close text")
            << "tick " << i << ": " << shape;
    }
    EXPECT_EQ(ticks.badSleeps, std::vector<std::string>{});
    EXPECT_EQ(ticks.trailing, "") << "calls after the last pause";
}

// ---- The tick table ------------------------------------------------------------

struct DotsCase {
    const char* name;
    int endsAfterSleep;  // 0: no listed process runs at the first test
    const char16_t* baseText;
    bool dialogIsWindow;
    int pauses;
    std::vector<int> textTicks;
    std::vector<std::u16string> shown;  // what the control receives
};

class DotsTableTest : public ScrollingDotsTest, public ::testing::WithParamInterface<DotsCase> {};

TEST_P(DotsTableTest, WritesTheTextOfEachThirdTickAndPausesEveryTick) {
    const DotsCase& c = GetParam();
    ProcessEndingAfter("app.exe", c.endsAfterSleep);
    // A handle value that no simulated window has.
    const WindowHandle target = c.dialogIsWindow ? dialog : reinterpret_cast<WindowHandle>(0xBAD0);

    Wait("app.exe", c.baseText, target);

    const Ticks ticks = ReadTicks();
    ExpectWellFormedTicks(ticks);
    EXPECT_EQ(static_cast<int>(ticks.shapes.size()), c.pauses);
    EXPECT_EQ(sim::sys().sleeps, c.pauses);
    EXPECT_EQ(sim::sys().clockMs, 250u * static_cast<unsigned>(c.pauses));
    EXPECT_EQ(ticks.textTicks, c.textTicks);
    EXPECT_EQ(Shown(), c.shown);
    if (!c.dialogIsWindow) {
        EXPECT_EQ(sim::sys().controlTexts.size(), 0u);
    }
    ExpectListsEmpty();
}

INSTANTIATE_TEST_SUITE_P(
    Table, DotsTableTest,
    ::testing::Values(
        DotsCase{"NothingRunsAtTheFirstTest", 0, u"Wait", true, 1, {0}, {u"Wait."}},
        DotsCase{"EndsBetweenTicks1And2", 2, u"Wait", true, 3, {0}, {u"Wait."}},
        // Tick 5 finds nothing, writes nothing and still pauses.
        DotsCase{"EndsBetweenTicks4And5", 5, u"Wait", true, 6, {0, 3}, {u"Wait.", u"Wait.."}},
        // The tick that finds nothing still writes its text.
        DotsCase{"FirstMissOnTick6", 6, u"Wait", true, 7, {0, 3, 6},
                 {u"Wait.", u"Wait..", u"Wait..."}},
        DotsCase{"FirstMissOnTick9", 9, u"Wait", true, 10, {0, 3, 6, 9},
                 {u"Wait.", u"Wait..", u"Wait...", u"Wait."}},
        DotsCase{"LongWaitRestartsTheCycle",
                 34,
                 u"Wait",
                 true,
                 35,
                 {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33},
                 {u"Wait.", u"Wait..", u"Wait...", u"Wait.", u"Wait..", u"Wait...", u"Wait.",
                  u"Wait..", u"Wait...", u"Wait.", u"Wait..", u"Wait..."}},
        DotsCase{"EmptyBaseText", 6, u"", true, 7, {0, 3, 6}, {u".", u"..", u"..."}},
        // UTF-16 units above 0x7F and a surrogate pair pass unchanged.
        DotsCase{"NonAsciiBaseText", 3, u"Warte \u00E4\U0001F600", true, 4, {0, 3},
                 {u"Warte \u00E4\U0001F600.", u"Warte \u00E4\U0001F600.."}},
        // The updates fail; the rest is unchanged.
        DotsCase{"DialogIsNotAWindow", 5, u"Wait", false, 6, {0, 3}, {}}),
    [](const ::testing::TestParamInfo<DotsCase>& info) { return std::string(info.param.name); });

TEST_F(ScrollingDotsTest, UpdatesNameTheDialogAndControl) {
    ProcessEndingAfter("app.exe", 0);
    Wait("app.exe", u"Wait");
    EXPECT_EQ(sim::LogOf(sim::Op::SetDlgItemTextW),
              std::vector<std::string>{"SetDlgItemTextW(dialog,1234,\"Wait.\")"});
}

// ---- The lists -------------------------------------------------------------------

TEST_F(ScrollingDotsTest, WaitsForNamesListedBeforeTheCallAndClearsBothLists) {
    ProcessEndingAfter("early.exe", 4);
    ProcessEndingAfter("app.exe", 1);
    kv::lists::AddToProcessList("early.exe");
    kv::lists::AddToWindowFilterList("Notepad", "", 0);
    std::vector<std::string> listedDuringWait;
    auto endProcesses = sim::sys().onSleep;
    sim::sys().onSleep = [&](int sleepIndex) {
        if (sleepIndex == 1) listedDuringWait = ListedNames();
        endProcesses(sleepIndex);
    };

    Wait("app.exe", u"Wait");

    EXPECT_EQ(listedDuringWait, (std::vector<std::string>{"early.exe", "app.exe"}));
    EXPECT_EQ(sim::sys().sleeps, 5) << "early.exe keeps the wait going after app.exe ended";
    EXPECT_EQ(ReadTicks().textTicks, (std::vector<int>{0, 3}));
    ExpectListsEmpty();
}

TEST_F(ScrollingDotsTest, TwoCallsInARowEachStartAgain) {
    ProcessEndingAfter("first.exe", 1);
    Wait("first.exe", u"Wait");
    EXPECT_EQ(sim::sys().sleeps, 2);
    ExpectListsEmpty();

    // The second call waits for its own name and for one listed since the
    // first call ended; first.exe runs again but is no longer listed.
    const std::uint32_t again = sim::AddProcess("first.exe");
    ProcessEndingAfter("second.exe", 3);
    ProcessEndingAfter("listed.exe", 6);
    kv::lists::AddToProcessList("listed.exe");
    Wait("second.exe", u"Wait");

    EXPECT_EQ(sim::sys().sleeps, 7);
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"Wait.", u"Wait.", u"Wait.."}));
    // Ticks of the second call, counted from its first.
    std::vector<int> secondCallTextTicks;
    for (int tick : ReadTicks().textTicks) {
        if (tick >= 2) secondCallTextTicks.push_back(tick - 2);
    }
    EXPECT_EQ(secondCallTextTicks, (std::vector<int>{0, 3}));
    EXPECT_TRUE(sim::ProcessById(again).running);
    ExpectListsEmpty();
}

// An empty exeName is listed as it is and matches only a process whose
// reported name is empty; the wait rests on the other entries.
struct EmptyNameCase {
    const char* name;
    int unnamedEndsAfterSleep;  // -1: no process with an empty name
    int pauses;
};

class EmptyExeNameTest : public ScrollingDotsTest,
                         public ::testing::WithParamInterface<EmptyNameCase> {};

TEST_P(EmptyExeNameTest, IsListedAndMatchesOnlyAnUnnamedProcess) {
    const EmptyNameCase& c = GetParam();
    sim::AddProcess("other.exe");  // runs throughout, listed nowhere
    ProcessEndingAfter("listed.exe", 2);
    if (c.unnamedEndsAfterSleep >= 0) ProcessEndingAfter("", c.unnamedEndsAfterSleep);
    kv::lists::AddToProcessList("listed.exe");
    std::vector<std::string> listedDuringWait;
    auto endProcesses = sim::sys().onSleep;
    sim::sys().onSleep = [&](int sleepIndex) {
        if (sleepIndex == 1) listedDuringWait = ListedNames();
        endProcesses(sleepIndex);
    };

    Wait("", u"Wait");

    EXPECT_EQ(listedDuringWait, (std::vector<std::string>{"listed.exe", ""}));
    EXPECT_EQ(sim::sys().sleeps, c.pauses);
    ExpectListsEmpty();
}

INSTANTIATE_TEST_SUITE_P(Table, EmptyExeNameTest,
                         ::testing::Values(EmptyNameCase{"NoUnnamedProcess", -1, 3},
                                           EmptyNameCase{"UnnamedProcessOutlastsTheOther", 5, 6}),
                         [](const ::testing::TestParamInfo<EmptyNameCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Failures ----------------------------------------------------------------------

TEST_F(ScrollingDotsTest, AFailedSnapshotEndsTheWaitLikeNoListedProcess) {
    const std::uint32_t app = sim::AddProcess("app.exe");
    sim::Fail(sim::Op::CreateToolhelp32Snapshot, 3, -1);

    Wait("app.exe", u"Wait");

    const Ticks ticks = ReadTicks();
    EXPECT_EQ(ticks.shapes, (std::vector<std::string>{"snap close text", "snap close", "snap"}));
    EXPECT_EQ(Shown(), std::vector<std::u16string>{u"Wait."});
    EXPECT_TRUE(sim::ProcessById(app).running);
    ExpectListsEmpty();
}

TEST_F(ScrollingDotsTest, AFailedUpdateChangesNothingElse) {
    ProcessEndingAfter("app.exe", 4);
    sim::Fail(sim::Op::SetDlgItemTextW, 1, 0);

    Wait("app.exe", u"Wait");

    EXPECT_EQ(sim::CallCount(sim::Op::SetDlgItemTextW), 2);
    EXPECT_EQ(Shown(), std::vector<std::u16string>{u"Wait.."});
    EXPECT_EQ(sim::sys().sleeps, 5);
    ExpectListsEmpty();
}

}  // namespace
