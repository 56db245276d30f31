// Close requests to top-level windows: which windows one filter matches,
// the reads the match rule makes and in which order, and list mode's one
// pass per entry.
#include "windows/close_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "sim_fixture.h"

namespace {

namespace sim = kv::sim;
using kv::platform::WindowHandle;

// A text of `length` bytes that is no repetition of one letter, so that a cut
// in the wrong place shows.
std::string LongText(std::size_t length) {
    std::string text;
    // The step 7 shares no factor with 26, so the text runs a, h, o, v, c and on through all 26
    // letters before it repeats. Neighbouring letters always differ.
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + (i * 7) % 26);
    return text;
}

// 300 bytes is well past the 255 that take part in a match, and 256 is past it by exactly one. The
// table below uses both as window texts and as filter texts.
const std::string kTitle300 = LongText(300);
const std::string kText256 = LongText(256);

// The operations the log shows on one window, by name, in order.
std::string CallsOn(const std::string& windowName) {
    std::string calls;
    for (const auto& line : sim::sys().log) {
        // A log line reads like "GetWindow(w2,4)=0": the operation's name, then the window as
        // first argument. A line without a parenthesis, such as "EnumWindows", concerns no single
        // window and is skipped.
        const auto open = line.find('(');
        if (open == std::string::npos) continue;
        // Takes one character more than the name, so that the delimiter is compared too. For "w1"
        // the line "GetWindow(w1,4)=0" gives "w1,", which is accepted, while a window "w12" would
        // give "w12" and be left out.
        const std::string argument = line.substr(open + 1, windowName.size() + 1);
        if (argument != windowName + "," && argument != windowName + ")") continue;
        // The blank goes in front of every name but the first, so the result has none at either
        // end and can be compared whole with the constants below.
        if (!calls.empty()) calls += ' ';
        calls += line.substr(0, open);
    }
    return calls;
}

using Filters = std::vector<std::tuple<std::string, std::string, int>>;

// Copies the list into standard strings. A snapshot taken before a call therefore stays as it was
// whatever the call does to the list, and two snapshots compare with ==, order and duplicates
// included.
Filters ListedFilters() {
    Filters filters;
    for (const auto& f : kv::lists::windowFilterList()) {
        filters.emplace_back(f.className.c_str(), f.windowTitle.c_str(), f.includeOwned);
    }
    return filters;
}

class CloseWindowsTest : public kv::testing::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        // Every window a test adds through Window() belongs to this one thread, so windows differ
        // only in class, title and owner.
        thread = sim::MainThreadOf(sim::AddProcess("host.exe"));
    }

    // The order of the calls matters: the first window added is "w1" in the log, the second "w2",
    // and a pass visits them in that order. A null owner makes an unowned window.
    WindowHandle Window(const std::string& className, const std::string& title,
                        WindowHandle owner = nullptr) {
        return sim::AddWindow(thread, className, title, owner);
    }
    // Counts the requests that arrived. A post that was made to fail is not among them, which is
    // why some tests also count the PostMessageA calls.
    static int Requests(WindowHandle window) { return sim::WindowByHandle(window).closeRequests(); }

    std::uint32_t thread = 0;
};

// ---- One filter given in the call ------------------------------------------

struct WindowCase {
    const char* name;
    std::string windowClass;
    std::string windowTitle;
    bool owned;
    std::string filterClass;
    std::string filterTitle;
    bool includeOwned;
    bool closed;        // the window receives one WM_CLOSE
    const char* calls;  // the operations made on the window, in order
};

// The constants follow one fixed order: owner, title, class, post. One that ends without
// PostMessageA describes a window turned down at the last call it names; kBoth, for instance, is a
// window whose title matched and whose class did not.
constexpr const char* kOwner = "GetWindow";
constexpr const char* kTitleOnly = "GetWindow GetWindowTextA";
constexpr const char* kClassOnly = "GetWindow GetClassNameA";
constexpr const char* kBoth = "GetWindow GetWindowTextA GetClassNameA";
constexpr const char* kTitlePost = "GetWindow GetWindowTextA PostMessageA";
constexpr const char* kClassPost = "GetWindow GetClassNameA PostMessageA";
constexpr const char* kBothPost = "GetWindow GetWindowTextA GetClassNameA PostMessageA";

class WindowCaseTest : public CloseWindowsTest, public ::testing::WithParamInterface<WindowCase> {};

// Comparing the complete call sequence makes a needless read or a changed order fail, even where
// the right windows are closed. In "BothTitleDiffers" the title "Doc" fails against "Other", so a
// class read after it would break the test although no request was posted.
TEST_P(WindowCaseTest, PostsOnlyOnAMatchAfterTheReadsItNeeds) {
    const WindowCase& c = GetParam();
    // The owner window comes first in Z order and matches no filter below.
    const WindowHandle owner = Window("OwnerClass", "Owner window");
    // The owner window is always created, even for unowned cases, so that the window under test is
    // "w2" in every row.
    const WindowHandle window = Window(c.windowClass, c.windowTitle, c.owned ? owner : nullptr);

    kv::windows::CloseTopLevelWindows(c.filterClass.c_str(), c.filterTitle.c_str(), c.includeOwned);

    EXPECT_EQ(Requests(window), c.closed ? 1 : 0);
    EXPECT_EQ(CallsOn("w2"), c.calls);
    EXPECT_EQ(Requests(owner), 0);
    // A filter given in the call costs a single pass, whether or not it matches.
    EXPECT_EQ(sim::CallCount(sim::Op::EnumWindows), 1);
    EXPECT_TRUE(kv::lists::windowFilterList().empty()) << "the one-off filter entered the list";
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowCaseTest,
    ::testing::Values(
        // Owners.
        WindowCase{"OwnedIncludeOwned0", "Notepad", "Doc", true, "Notepad", "", 0, false, kOwner},
        WindowCase{"OwnedIncludeOwned1", "Notepad", "Doc", true, "Notepad", "", 1, true, kClassPost},
        WindowCase{"OwnedSkippedThoughBothMatch", "Notepad", "Doc", true, "Notepad", "Doc", 0, false,
                   kOwner},
        WindowCase{"UnownedIncludeOwned1", "Notepad", "Doc", false, "Notepad", "Doc", 1, true,
                   kBothPost},
        // Class only: any title, none read.
        WindowCase{"ClassOnlyMatch", "Notepad", "Doc", false, "Notepad", "", 0, true, kClassPost},
        WindowCase{"ClassOnlyMismatch", "Notepad", "Doc", false, "Wordpad", "", 0, false, kClassOnly},
        WindowCase{"ClassOnlyUntitledWindow", "Notepad", "", false, "Notepad", "", 0, true,
                   kClassPost},
        // Title only: any class, none read.
        WindowCase{"TitleOnlyMatch", "Notepad", "Doc", false, "", "Doc", 0, true, kTitlePost},
        WindowCase{"TitleOnlyMismatch", "Notepad", "Doc", false, "", "Other", 0, false, kTitleOnly},
        WindowCase{"TitleOnlyUntitledWindow", "Notepad", "", false, "", "Doc", 0, false, kTitleOnly},
        // Both: the class is read only after the title matched.
        WindowCase{"BothMatch", "Notepad", "Doc", false, "Notepad", "Doc", 0, true, kBothPost},
        WindowCase{"BothTitleDiffers", "Notepad", "Doc", false, "Notepad", "Other", 0, false,
                   kTitleOnly},
        WindowCase{"BothClassDiffers", "Notepad", "Doc", false, "Wordpad", "Doc", 0, false, kBoth},
        WindowCase{"BothUntitledWindow", "Notepad", "", false, "Notepad", "Doc", 0, false,
                   kTitleOnly},
        // Whole strings, ASCII letters without case, every other byte as is.
        WindowCase{"TitlePrefixOfWindow", "Notepad", "Document", false, "", "Doc", 0, false,
                   kTitleOnly},
        WindowCase{"WindowTitlePrefixOfFilter", "Notepad", "Doc", false, "", "Document", 0, false,
                   kTitleOnly},
        WindowCase{"ClassPrefixOfWindow", "Notepad", "Doc", false, "Note", "", 0, false, kClassOnly},
        WindowCase{"TitleAsciiCase", "Notepad", "Hello World", false, "", "hELLO wORLD", 0, true,
                   kTitlePost},
        WindowCase{"ClassAsciiCase", "Notepad", "Doc", false, "NOTEPAD", "", 0, true, kClassPost},
        WindowCase{"TitleNonAsciiCase", "Notepad", "\xC4pfel", false, "", "\xE4pfel", 0, false,
                   kTitleOnly},
        WindowCase{"ClassNonAsciiCase", "Kl\xE4sse", "Doc", false, "KL\xC4SSE", "", 0, false,
                   kClassOnly},
        WindowCase{"TitleNonAsciiSameBytes", "Notepad", "\xC4pfel", false, "", "\xC4PFEL", 0, true,
                   kTitlePost},
        // Only the first 255 bytes of a window's text take part.
        WindowCase{"Title300AgainstFirst255", "Notepad", kTitle300, false, "", kTitle300.substr(0, 255),
                   0, true, kTitlePost},
        WindowCase{"Title300AgainstWhole", "Notepad", kTitle300, false, "", kTitle300, 0, false,
                   kTitleOnly},
        WindowCase{"Title300AgainstFirst254", "Notepad", kTitle300, false, "", kTitle300.substr(0, 254),
                   0, false, kTitleOnly},
        WindowCase{"Class300AgainstFirst255", kTitle300, "Doc", false, kTitle300.substr(0, 255), "", 0,
                   true, kClassPost},
        // A filter text longer than 255 bytes never matches, not even itself.
        WindowCase{"FilterTitle256", "Notepad", kText256, false, "", kText256, 0, false, kTitleOnly},
        WindowCase{"FilterClass256", kText256, "Doc", false, kText256, "", 0, false, kClassOnly}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

TEST_F(CloseWindowsTest, ReadsUseOneBufferSizeAndThePostCarriesNoParameters) {
    Window("Notepad", "Doc");
    kv::windows::CloseTopLevelWindows("notepad", "doc", 0);
    // The 4 is GW_OWNER, and 16 is WM_CLOSE with both message parameters 0. The size 256 includes
    // the terminating null, which leaves the 255 bytes of text that can match. The results 3 and 7
    // are the lengths of "Doc" and "Notepad".
    EXPECT_EQ(sim::sys().log, (std::vector<std::string>{
                                  "EnumWindows",
                                  "GetWindow(w1,4)=0",
                                  "GetWindowTextA(w1,256)=3",
                                  "GetClassNameA(w1,256)=7",
                                  "PostMessageA(w1,16,0,0)",
                              }));
}

TEST_F(CloseWindowsTest, APassVisitsEveryWindowAndPostsToEachMatch) {
    const WindowHandle first = Window("Notepad", "A");
    const WindowHandle other = Window("Wordpad", "B");
    // Its class matches, so only the owner keeps it open. It stands between two matches so that a
    // pass which stopped at the first match or at a rejected window would miss the last one.
    const WindowHandle owned = Window("Notepad", "C", first);
    const WindowHandle last = Window("Notepad", "D");

    kv::windows::CloseTopLevelWindows("Notepad", "", 0);

    EXPECT_EQ(Requests(first), 1);
    EXPECT_EQ(Requests(other), 0);
    EXPECT_EQ(Requests(owned), 0);
    EXPECT_EQ(Requests(last), 1);
    EXPECT_EQ(sim::CallCount(sim::Op::GetWindow), 4) << "the owner is asked for every window";
}

// A read that fails yields 0 although the simulated read still fills the
// buffer with the matching text: only the count may decide.
class FailedReadTest : public CloseWindowsTest, public ::testing::WithParamInterface<sim::Op> {};

TEST_P(FailedReadTest, MeansNoMatchAndThePassGoesOn) {
    const WindowHandle first = Window("Notepad", "Doc");
    const WindowHandle second = Window("Notepad", "Doc");
    // Makes the first call of the chosen operation return 0. That is the read on the first window;
    // the one on the second works as usual.
    sim::Fail(GetParam(), 1, 0);

    // Both texts are given because a filter with only one of them would never make the other read,
    // and the failure would not be met.
    kv::windows::CloseTopLevelWindows("Notepad", "Doc", 0);

    EXPECT_EQ(Requests(first), 0);
    EXPECT_EQ(Requests(second), 1);
}

INSTANTIATE_TEST_SUITE_P(Reads, FailedReadTest,
                         ::testing::Values(sim::Op::GetWindowTextA, sim::Op::GetClassNameA),
                         [](const ::testing::TestParamInfo<sim::Op>& info) {
                             // Names each case after the operation that fails.
                             return std::string(sim::OpName(info.param));
                         });

TEST_F(CloseWindowsTest, AFailedPostIsPassedOver) {
    const WindowHandle first = Window("Notepad", "Doc");
    const WindowHandle second = Window("Notepad", "Doc");
    sim::Fail(sim::Op::PostMessageA, 1, 0);

    kv::windows::CloseTopLevelWindows("Notepad", "", 0);

    EXPECT_EQ(Requests(first), 0);
    EXPECT_EQ(Requests(second), 1);
    // The failed post counts as a call too: two windows and two calls mean that it was not tried
    // again.
    EXPECT_EQ(sim::CallCount(sim::Op::PostMessageA), 2);
}

TEST_F(CloseWindowsTest, AGivenFilterIgnoresTheListAndLeavesItAlone) {
    const WindowHandle notepad = Window("Notepad", "Doc");
    const WindowHandle wordpad = Window("Wordpad", "Doc");
    // This entry would match the second window. If the list took part, that window would get a
    // request and there would be a second enumeration.
    kv::lists::AddToWindowFilterList("Wordpad", "", 0);
    const Filters before = ListedFilters();

    kv::windows::CloseTopLevelWindows("Notepad", "", 0);

    EXPECT_EQ(Requests(notepad), 1);
    EXPECT_EQ(Requests(wordpad), 0);
    EXPECT_EQ(sim::CallCount(sim::Op::EnumWindows), 1);
    EXPECT_EQ(ListedFilters(), before);
}

// ---- List mode ---------------------------------------------------------------

TEST_F(CloseWindowsTest, EmptyListMeansNoEnumeration) {
    const WindowHandle window = Window("Notepad", "Doc");
    // Two empty strings select list mode whatever includeOwned says. They do not stand for a
    // filter that matches everything, so with no entries there is nothing to enumerate for.
    kv::windows::CloseTopLevelWindows("", "", 1);
    EXPECT_EQ(sim::CallCount(sim::Op::EnumWindows), 0);
    EXPECT_EQ(sim::sys().log, std::vector<std::string>{});
    EXPECT_EQ(Requests(window), 0);
}

// The two entries match the same window, one by class and one by title. No pass knows what an
// earlier one closed, so the window is asked twice. Each pass reads only the text its own entry
// names.
TEST_F(CloseWindowsTest, OnePassPerEntryOldestFirstAndTheListUnchanged) {
    const WindowHandle window = Window("Notepad", "Doc");
    const WindowHandle other = Window("Wordpad", "Other");
    kv::lists::AddToWindowFilterList("Notepad", "", 0);
    kv::lists::AddToWindowFilterList("", "doc", 0);
    const Filters before = ListedFilters();

    kv::windows::CloseTopLevelWindows("", "", 0);

    EXPECT_EQ(Requests(window), 2) << "one request per matching entry";
    EXPECT_EQ(Requests(other), 0);
    // The class entry's pass runs to its end before the title entry's begins.
    EXPECT_EQ(sim::sys().log, (std::vector<std::string>{
                                  "EnumWindows",
                                  "GetWindow(w1,4)=0",
                                  "GetClassNameA(w1,256)=7",
                                  "PostMessageA(w1,16,0,0)",
                                  "GetWindow(w2,4)=0",
                                  "GetClassNameA(w2,256)=7",
                                  "EnumWindows",
                                  "GetWindow(w1,4)=0",
                                  "GetWindowTextA(w1,256)=3",
                                  "PostMessageA(w1,16,0,0)",
                                  "GetWindow(w2,4)=0",
                                  "GetWindowTextA(w2,256)=5",
                              }));
    EXPECT_EQ(ListedFilters(), before);
}

// The list keeps equal entries apart, and each gets its own pass: two entries, two enumerations,
// two requests.
TEST_F(CloseWindowsTest, ADuplicateEntryPostsTwice) {
    const WindowHandle window = Window("Notepad", "Doc");
    kv::lists::AddToWindowFilterList("Notepad", "Doc", 0);
    kv::lists::AddToWindowFilterList("Notepad", "Doc", 0);
    kv::windows::CloseTopLevelWindows("", "", 0);
    EXPECT_EQ(Requests(window), 2);
    EXPECT_EQ(sim::CallCount(sim::Op::EnumWindows), 2);
}

TEST_F(CloseWindowsTest, AFailedEnumerationDoesNotStopTheNextPass) {
    const WindowHandle window = Window("Notepad", "Doc");
    kv::lists::AddToWindowFilterList("Notepad", "", 0);
    kv::lists::AddToWindowFilterList("", "Doc", 0);
    // Only the first enumeration fails, the one for the class entry. The single request expected
    // below therefore comes from the title entry's pass; without the failure there would be two.
    sim::Fail(sim::Op::EnumWindows, 1, 0);
    kv::windows::CloseTopLevelWindows("", "", 0);
    EXPECT_EQ(sim::CallCount(sim::Op::EnumWindows), 2);
    EXPECT_EQ(Requests(window), 1);
}

// An entry of two empty strings reads no text and closes every window it
// admits by owner; the call's own includeOwned plays no part.
struct EmptyEntryCase {
    const char* name;
    // The two values are set separately so that the table can make them disagree; with equal
    // values a mix-up would not show.
    int entryIncludeOwned;
    int argumentIncludeOwned;
    bool ownedClosed;
};

class EmptyEntryTest : public CloseWindowsTest,
                       public ::testing::WithParamInterface<EmptyEntryCase> {};

TEST_P(EmptyEntryTest, ClosesByOwnerAloneWithTheEntrysIncludeOwned) {
    const EmptyEntryCase& c = GetParam();
    const WindowHandle plain = Window("Notepad", "Doc");
    const WindowHandle untitled = Window("Wordpad", "");
    const WindowHandle owned = Window("Dialog", "Find", plain);
    // Such a filter can only come from the list, since two empty strings in the call itself choose
    // list mode.
    kv::lists::AddToWindowFilterList("", "", c.entryIncludeOwned);

    kv::windows::CloseTopLevelWindows("", "", c.argumentIncludeOwned);

    EXPECT_EQ(Requests(plain), 1);
    EXPECT_EQ(Requests(untitled), 1);
    EXPECT_EQ(Requests(owned), c.ownedClosed ? 1 : 0);
    // Three windows and one entry: the owner is asked once for each window, including the two that
    // have none.
    EXPECT_EQ(sim::CallCount(sim::Op::GetWindow), 3);
    EXPECT_EQ(sim::CallCount(sim::Op::GetWindowTextA), 0);
    EXPECT_EQ(sim::CallCount(sim::Op::GetClassNameA), 0);
}

// The first three rows keep the entry at 0 and vary the argument through 0, 1 and -1: the owned
// window stays open each time. The last two set the entry to 1 and 2 with the argument at 0, and
// it is closed.
INSTANTIATE_TEST_SUITE_P(
    Table, EmptyEntryTest,
    ::testing::Values(EmptyEntryCase{"Entry0Argument0", 0, 0, false},
                      EmptyEntryCase{"Entry0Argument1", 0, 1, false},
                      EmptyEntryCase{"Entry0ArgumentMinus1", 0, -1, false},
                      EmptyEntryCase{"Entry1Argument0", 1, 0, true},
                      EmptyEntryCase{"Entry2Argument0", 2, 0, true}),
    [](const ::testing::TestParamInfo<EmptyEntryCase>& info) { return std::string(info.param.name); });

}  // namespace
