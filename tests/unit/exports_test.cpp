// The exported functions as a host calls them: the checks they make before
// any work, the exact 0 or 1 of their results, and that each one reaches
// the part of the library that does its work.
#include "Korvel.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace {

namespace sim = kv::sim;

// Keeps the order and the letter case of the entries, so tests can check both.
std::vector<std::string> ProcessNames() {
    std::vector<std::string> names;
    for (const auto& name : kv::lists::processList()) names.push_back(name.c_str());
    return names;
}

// Changes only the type, not the value: a test can still look up the dialog's texts under its
// platform handle after passing it to an export.
KV_HWND AsHwnd(kv::platform::WindowHandle window) { return reinterpret_cast<KV_HWND>(window); }

// The simulated record outlives its process, so this may be asked after a terminate.
bool Running(std::uint32_t pid) { return sim::ProcessById(pid).running; }

// A system on which every export, given proper arguments, would find work:
// a listed process that has a module loaded and a window, the updater, and
// a dialog for the waiting text. Both lists hold one entry.
class ExportsTest : public kv::testing::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        app = sim::AddProcess("app.exe", {"app.exe", "m.dll"});
        appWindow = sim::AddWindow(sim::MainThreadOf(app), "AppClass", "App");
        updater = sim::AddProcess("rundll32.exe", {"rundll32.exe", "zelGUI_v1.dll"});
        updaterWindow = sim::AddWindow(sim::MainThreadOf(updater), "UpdClass", "Updater");
        dialog = sim::AddDialog();
        // With these two entries in place, an export that wrongly fell back to list mode would
        // find the running process or the window, and one that wrongly cleared a list would be
        // noticed.
        kv::lists::AddToProcessList("app.exe");
        kv::lists::AddToWindowFilterList("AppClass", "", 0);
    }

    // Nothing touched: no platform call, both lists and every process as set up.
    void ExpectUntouched() {
        // Setting up leaves nothing in the log, so any line here comes from the export under test.
        EXPECT_EQ(sim::sys().log, std::vector<std::string>{});
        EXPECT_EQ(ProcessNames(), std::vector<std::string>{"app.exe"});
        // The count is enough: an entry added by mistake would make it 2, a cleared list 0.
        EXPECT_EQ(kv::lists::windowFilterList().size(), 1u);
        EXPECT_TRUE(Running(app));
        EXPECT_TRUE(Running(updater));
        EXPECT_EQ(sim::WindowByHandle(appWindow).closeRequests(), 0);
        EXPECT_EQ(sim::WindowByHandle(updaterWindow).closeRequests(), 0);
    }

    std::uint32_t app = 0;
    std::uint32_t updater = 0;
    kv::platform::WindowHandle appWindow = nullptr;
    kv::platform::WindowHandle updaterWindow = nullptr;
    kv::platform::WindowHandle dialog = nullptr;
};

// ---- Null text pointers ----------------------------------------------------

struct NullCase {
    const char* name;
    // The call's result, or nothing for an export without one.
    std::function<std::optional<int>(KV_HWND dialog)> call;
};
// GoogleTest finds this by its name and argument type and prints the case's name in place of the
// bytes of the struct.
void PrintTo(const NullCase& c, std::ostream* os) { *os << c.name; }

class NullPointerTest : public ExportsTest, public ::testing::WithParamInterface<NullCase> {};

TEST_P(NullPointerTest, ReturnsAtOnceWithoutAPlatformCall) {
    const std::optional<int> result = GetParam().call(AsHwnd(dialog));
    // An export without a result is judged by ExpectUntouched alone.
    if (result.has_value()) {
        EXPECT_EQ(*result, 0);
    }
    ExpectUntouched();
}

// Lets the call of an export without a result end in a plain return of the type that NullCase
// expects.
std::optional<int> None() { return std::nullopt; }

// Apart from the row that passes two nulls, each row has one null text, and the other arguments
// are ones the export could work with. The null alone must therefore stop the call. A null is not
// an empty string either: CloseTopLevelWindows with two empty strings would use the listed filter
// and post to the app's window.
INSTANTIATE_TEST_SUITE_P(
    EveryTextArgument, NullPointerTest,
    ::testing::Values(
        NullCase{"AddToProcessList", [](KV_HWND) { KV_AddToProcessList(nullptr); return None(); }},
        NullCase{"AddToWindowFilterListClass",
                 [](KV_HWND) { KV_AddToWindowFilterList(nullptr, "App", 1); return None(); }},
        NullCase{"AddToWindowFilterListTitle",
                 [](KV_HWND) { KV_AddToWindowFilterList("AppClass", nullptr, 1); return None(); }},
        NullCase{"CloseTopLevelWindowsClass",
                 [](KV_HWND) { KV_CloseTopLevelWindows(nullptr, "App", 1); return None(); }},
        NullCase{"CloseTopLevelWindowsTitle",
                 [](KV_HWND) { KV_CloseTopLevelWindows("AppClass", nullptr, 1); return None(); }},
        NullCase{"CloseTopLevelWindowsBoth",
                 [](KV_HWND) { KV_CloseTopLevelWindows(nullptr, nullptr, 0); return None(); }},
        NullCase{"TerminateProcess", [](KV_HWND) { KV_TerminateProcess(nullptr); return None(); }},
        // With "app.exe" listed and running, a null read as list mode would give 1.
        NullCase{"TestForProcess",
                 [](KV_HWND) { return std::optional<int>(KV_TestForProcess(nullptr)); }},
        NullCase{"ModuleDetect",
                 [](KV_HWND) {
                     return std::optional<int>(
                         KV_TerminateProcessesByModule(nullptr, KV_MODULE_DETECT));
                 }},
        NullCase{"ModuleTerminate",
                 [](KV_HWND) {
                     return std::optional<int>(
                         KV_TerminateProcessesByModule(nullptr, KV_MODULE_TERMINATE));
                 }},
        // Neither appends, waits nor clears the lists.
        NullCase{"ScrollingDotsExeName",
                 [](KV_HWND d) {
                     // Had the call gone on, a wait would leave a Sleep line in the log and a
                     // clear would empty the lists; ExpectUntouched looks for both.
                     KV_AddScrollingDotsWhileProcessActive(nullptr, d, 7, u"Wait");
                     return None();
                 }},
        NullCase{"ScrollingDotsBaseText",
                 [](KV_HWND d) {
                     KV_AddScrollingDotsWhileProcessActive("app.exe", d, 7, nullptr);
                     return None();
                 }}),
    [](const ::testing::TestParamInfo<NullCase>& info) { return std::string(info.param.name); });

// ---- Values outside an enumeration -----------------------------------------

class BadModeTest : public ExportsTest, public ::testing::WithParamInterface<int> {};

TEST_P(BadModeTest, ModuleSearchReturnsZeroWithoutAPlatformCall) {
    // The app has m.dll loaded, so a bad mode taken for Detect would return 1, and one taken for
    // Terminate would end the app.
    EXPECT_EQ(KV_TerminateProcessesByModule("m.dll", GetParam()), 0);
    ExpectUntouched();
}

// 256 and 257 share their low byte with Detect and Terminate.
INSTANTIATE_TEST_SUITE_P(Values, BadModeTest,
                         ::testing::Values(2, -1, INT_MIN, INT_MAX, 256, 257));

class BadActionTest : public ExportsTest, public ::testing::WithParamInterface<int> {};

TEST_P(BadActionTest, UpdaterReturnsZeroWithoutAPlatformCall) {
    // The updater is running, so a bad action taken for a valid one would find it and return 1.
    EXPECT_EQ(KV_TerminateStandaloneAUv1(GetParam()), 0);
    ExpectUntouched();
}

// 3 is the first value past the valid actions. 256 and 258 have the low bytes 0 and 2, so an
// action cut down to one byte would turn into one of those smaller values.
INSTANTIATE_TEST_SUITE_P(Values, BadActionTest,
                         ::testing::Values(3, -1, INT_MIN, INT_MAX, 256, 258));

class EmptyModuleNameTest : public ExportsTest, public ::testing::WithParamInterface<int> {};

// An empty module name is no wildcard and does not select list mode, unlike the empty name in
// KV_TestForProcess.
TEST_P(EmptyModuleNameTest, ReturnsZeroWithoutAPlatformCall) {
    EXPECT_EQ(KV_TerminateProcessesByModule("", GetParam()), 0);
    ExpectUntouched();
}

INSTANTIATE_TEST_SUITE_P(BothModes, EmptyModuleNameTest,
                         ::testing::Values(KV_MODULE_DETECT, KV_MODULE_TERMINATE));

// ---- Results are exactly 0 or 1 --------------------------------------------

TEST_F(ExportsTest, ResultsStayOneWhenSeveralProcessesMatch) {
    // The names and modules differ from the fixture's only in letter case, so three processes
    // match "app.exe" and "m.dll". A result that counted them would be 3, not 1.
    const auto app2 = sim::AddProcess("APP.EXE", {"m.dll"});
    const auto app3 = sim::AddProcess("app.exe", {"M.DLL"});
    const auto updater2 = sim::AddProcess("rundll32.exe", {"zelGUI_v1.dll"});
    sim::AddWindow(sim::MainThreadOf(updater), "UpdClass", "Second");
    sim::AddWindow(sim::MainThreadOf(updater2), "UpdClass", "Other");

    EXPECT_EQ(KV_TestForProcess("app.exe"), 1);
    // The empty name asks for the listed processes, here the "app.exe" entry made in SetUp.
    EXPECT_EQ(KV_TestForProcess(""), 1);
    EXPECT_EQ(KV_TerminateProcessesByModule("m.dll", KV_MODULE_DETECT), 1);
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_DETECT), 1);
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS), 1);
    // Detecting and closing come before this call because it ends both updaters and leaves them
    // nothing to find.
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_TERMINATE), 1);
    EXPECT_FALSE(Running(updater));
    EXPECT_FALSE(Running(updater2));

    // The result in Terminate mode is 0 even though three processes end here, so a caller cannot
    // read success from it.
    EXPECT_EQ(KV_TerminateProcessesByModule("m.dll", KV_MODULE_TERMINATE), 0);
    EXPECT_FALSE(Running(app));
    EXPECT_FALSE(Running(app2));
    EXPECT_FALSE(Running(app3));
}

TEST_F(ExportsTest, ResultsAreZeroWhenNothingMatches) {
    EXPECT_EQ(KV_TestForProcess("none.exe"), 0);
    EXPECT_EQ(KV_TerminateProcessesByModule("none.dll", KV_MODULE_DETECT), 0);
    // The updater has to be gone first, since each of the three actions returns 1 while it runs.
    sim::EndProcess(updater);
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_DETECT), 0);
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS), 0);
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_TERMINATE), 0);
    EXPECT_TRUE(Running(app));
}

// ---- Each export reaches its subsystem -------------------------------------

TEST_F(ExportsTest, ListFunctionsChangeTheLists) {
    KV_AddToProcessList("Second.EXE");
    // The -5 is stored as 1, as checked below: the list keeps only whether owned windows are
    // included, not the number passed.
    KV_AddToWindowFilterList("Cls", "Title", -5);
    EXPECT_EQ(ProcessNames(), (std::vector<std::string>{"app.exe", "Second.EXE"}));
    // An ASSERT, because the next line reads the second entry and must not run if there is none.
    // New entries go to the end, behind the one from SetUp.
    ASSERT_EQ(kv::lists::windowFilterList().size(), 2u);
    const auto& added = *(kv::lists::windowFilterList().begin() + 1);
    EXPECT_STREQ(added.className.c_str(), "Cls");
    EXPECT_STREQ(added.windowTitle.c_str(), "Title");
    EXPECT_EQ(added.includeOwned, 1);

    KV_ClearProcessList();
    EXPECT_TRUE(kv::lists::processList().empty());
    // Still 2: clearing the process list must not touch the window filters.
    EXPECT_EQ(kv::lists::windowFilterList().size(), 2u);
    KV_ClearWindowFilterList();
    EXPECT_TRUE(kv::lists::windowFilterList().empty());

    // Both lists are empty by now, so each needs an entry again for KV_ClearAllLists to have
    // something to clear.
    KV_AddToProcessList("a.exe");
    KV_AddToWindowFilterList("", "", 0);
    KV_ClearAllLists();
    EXPECT_TRUE(kv::lists::processList().empty());
    EXPECT_TRUE(kv::lists::windowFilterList().empty());
    EXPECT_EQ(sim::sys().log, std::vector<std::string>{});
}

TEST_F(ExportsTest, ProcessesByNameAreFoundAndTerminated) {
    EXPECT_EQ(KV_TestForProcess("APP.exe"), 1);
    // Yet another spelling of the same name: both the search and the terminate ignore ASCII case.
    // The updater, which has another name, goes on running.
    KV_TerminateProcess("App.Exe");
    EXPECT_FALSE(Running(app));
    EXPECT_TRUE(Running(updater));
}

TEST_F(ExportsTest, ModuleSearchDetectsThenTerminates) {
    EXPECT_EQ(KV_TerminateProcessesByModule("M.dll", KV_MODULE_DETECT), 1);
    EXPECT_TRUE(Running(app));
    // Returns 0 while ending the process, so the test asks for the process itself and not only for
    // the result.
    EXPECT_EQ(KV_TerminateProcessesByModule("M.dll", KV_MODULE_TERMINATE), 0);
    EXPECT_FALSE(Running(app));
    EXPECT_TRUE(Running(updater));
}

// The actions run from mildest to strongest, and each step checks that it did no more than its own
// part: detecting posts nothing, closing posts one request but leaves the process running, and
// only the last one ends it.
TEST_F(ExportsTest, UpdaterIsDetectedAskedToCloseAndTerminated) {
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_DETECT), 1);
    EXPECT_EQ(sim::WindowByHandle(updaterWindow).closeRequests(), 0);
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS), 1);
    EXPECT_EQ(sim::WindowByHandle(updaterWindow).closeRequests(), 1);
    EXPECT_EQ(sim::WindowByHandle(appWindow).closeRequests(), 0);
    EXPECT_TRUE(Running(updater));
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_TERMINATE), 1);
    EXPECT_FALSE(Running(updater));
    EXPECT_TRUE(Running(app));
}

TEST_F(ExportsTest, CloseTopLevelWindowsPostsToTheMatchingWindow) {
    KV_CloseTopLevelWindows("appclass", "", 0);
    // Exactly 1 shows that the listed filter stayed out of it; it names the same class and would
    // have added a second request.
    EXPECT_EQ(sim::WindowByHandle(appWindow).closeRequests(), 1);
    EXPECT_EQ(sim::WindowByHandle(updaterWindow).closeRequests(), 0);
    // Both strings empty: the listed filter applies.
    KV_CloseTopLevelWindows("", "", 1);
    // The total over both calls: one request from the given filter, one from the listed one.
    EXPECT_EQ(sim::WindowByHandle(appWindow).closeRequests(), 2);
    EXPECT_EQ(sim::WindowByHandle(updaterWindow).closeRequests(), 0);
}

TEST_F(ExportsTest, ScrollingDotsShowsTheTextWaitsAndClearsTheLists) {
    // With app.exe ended and no gone.exe ever added, nothing keeps the wait going. One round is
    // still made: the text appears with a single dot, followed by one sleep of 250 milliseconds.
    sim::EndProcess(app);
    KV_AddScrollingDotsWhileProcessActive("gone.exe", AsHwnd(dialog), 7, u"Wait");
    EXPECT_EQ((sim::sys().controlTexts[{dialog, 7}]), std::vector<std::u16string>{u"Wait."});
    EXPECT_EQ(sim::LogOf(sim::Op::Sleep), std::vector<std::string>{"Sleep(250)"});
    // SetUp put one entry into each list, so both are emptied by the export itself, unlike in the
    // null cases, where they must stay.
    EXPECT_TRUE(kv::lists::processList().empty());
    EXPECT_TRUE(kv::lists::windowFilterList().empty());
}

}  // namespace
