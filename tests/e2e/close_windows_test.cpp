// Close requests to real top-level windows: those of kv_window_host.exe, which
// counts each WM_CLOSE without closing, and the test's own window. After each
// call the test posts a report request behind the close requests; messages
// posted to one thread arrive in order, so the report sees every request the
// call made, and no timing is involved.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helper_process.h"
#include "helpers/kv_window_host.h"
#include "korvel_host.h"

namespace {

using window_host::Window;
using Counts = std::vector<int>;

// Folds ASCII letters only, whatever the locale: 'a' (97) becomes 'A' (65), while a byte such as
// 0xE4 falls outside 'a'..'z' and stays. The umlaut cases depend on that.
std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The mirror of Upper: 0xC4 is kept, so lowering a title that holds it changes only the ASCII
// letters around it.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The counts expected when exactly the windows in `hits` got one request each.
Counts Expect(std::initializer_list<std::pair<Window, int>> hits) {
    // One slot for each host window, indexed by the Window enumerator. Expect({}) is therefore a
    // full row of zeros and never equals the empty Counts that stands for a failed report.
    Counts counts(window_host::kWindowCount, 0);
    for (const auto& [window, count] : hits) counts[window] = count;
    return counts;
}

// The test's own top-level window: counts WM_CLOSE in its window procedure.
constexpr UINT kSelfMarker = WM_APP + 7;
// Written by SelfProc, which Windows runs on the thread that created the window, and read by
// OwnCloses on that same thread, so neither variable needs a lock.
int selfCloses = 0;
bool selfMarkerSeen = false;

LRESULT CALLBACK SelfProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        ++selfCloses;
        // DefWindowProcA would destroy the window on WM_CLOSE. Returning here keeps it alive, so
        // that a second request can be counted too.
        return 0;
    }
    if (message == kSelfMarker) {
        selfMarkerSeen = true;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class CloseTopLevelWindows : public ::testing::Test {
protected:
    // Runs once per suite. OwnWindow inherits it and so gets a host process of its own;
    // ConfinedDesktop hides it with its own version.
    static void SetUpTestSuite() { StartHost(""); }

    // Starts kv_window_host, on `desktop` unless that is empty.
    static void StartHost(const std::string& desktop) {
        // For process 1234 the tag is "t1234". The host gets the same tag on its command line, and
        // OwnWindow builds its class and title from it.
        tag_ = std::to_string(GetCurrentProcessId());
        tag_.insert(tag_.begin(), 't');
        specs_ = window_host::Windows(tag_);
        korvel_ = std::make_unique<e2e::KorvelLibrary>();
        host_ = std::make_unique<e2e::HelperProcess>(
            e2e::Quote(e2e::ProgramFolder() + "kv_window_host.exe") + " " + tag_ + " " + desktop);
        const auto ready = host_->WaitForLine("ready", 20000);
        // On a timeout hostWindows_ stays empty, and the size check in SetUp then fails each test
        // with the host's fate in the message.
        if (!ready) return;
        // Skips the five letters of "ready". The first number after them is the id of the thread
        // that takes the posted commands; the rest are window handles in Window order.
        std::istringstream fields(ready->substr(5));
        fields >> hostThread_;
        // The host prints each handle's 32 significant bits; Windows
        // sign-extends them into a 64-bit HWND.
        long handle = 0;
        while (fields >> handle) hostWindows_.push_back(static_cast<HWND>(LongToHandle(handle)));
    }

    // The host is asked to quit before its wrapper is released, with up to five seconds to leave.
    // The guards cover a suite whose start failed half-way.
    static void TearDownTestSuite() {
        if (hostThread_ != 0) PostThreadMessageA(hostThread_, window_host::kQuit, 0, 0);
        if (host_) host_->WaitExit(5000);
        host_.reset();
        korvel_.reset();
        // StartHost only appends, so handles left here would make the next suite's count too large
        // and fail its SetUp.
        hostWindows_.clear();
        hostThread_ = 0;
    }

    void SetUp() override {
        ASSERT_TRUE(korvel_->complete());
        ASSERT_EQ(hostWindows_.size(), static_cast<std::size_t>(window_host::kWindowCount))
            << "kv_window_host did not get ready: " << (host_ ? host_->Fate() : "not started");
        // The library stays loaded for the whole suite, and its filter list survives from one test
        // to the next unless it is cleared.
        Kv().ClearWindowFilterList();
        // Counts left by an earlier test that failed half-way are dropped here.
        ASSERT_TRUE(Report().has_value());
    }

    void TearDown() override { Kv().ClearAllLists(); }

    // The WM_CLOSE counts of the host's windows since the last report.
    static std::optional<Counts> Report() {
        // The number goes out with the request and is awaited in the answer, so a late answer to a
        // report that timed out is not taken for this one. The trailing space in the awaited text
        // keeps 1 from matching 12.
        const WPARAM sequence = ++reports_;
        if (!PostThreadMessageA(hostThread_, window_host::kReport, sequence, 0)) return {};
        const auto line = host_->WaitForLine("counts " + std::to_string(sequence) + " ", 10000);
        if (!line) return {};
        // "counts " is seven characters long, so the search starts at the number and finds the
        // space behind it. In "counts 12 0 1" that space is at index 9, and parsing starts with "0
        // 1".
        std::istringstream fields(line->substr(line->find(' ', 7) + 1));
        Counts counts;
        int count = 0;
        while (fields >> count) counts.push_back(count);
        if (counts.size() != static_cast<std::size_t>(window_host::kWindowCount)) return {};
        return counts;
    }

    // The report is requested after the library call has returned, which puts it behind the posted
    // close requests. A failed report becomes an empty Counts, which equals no expectation.
    static Counts CallAndReport(const std::string& className, const std::string& title,
                                int includeOwned) {
        Kv().CloseTopLevelWindows(className.c_str(), title.c_str(), includeOwned);
        return Report().value_or(Counts{});
    }

    static const e2e::KorvelApi& Kv() { return korvel_->api(); }
    static const std::string& ClassOf(Window window) { return specs_[window].className; }
    static const std::string& TitleOf(Window window) { return specs_[window].title; }

    // These statics exist once and are shared with the derived fixtures. That works because suites
    // run one after another and each teardown releases the host and the library before the next
    // start.
    static inline std::string tag_;
    static inline std::vector<window_host::WindowSpec> specs_;
    static inline std::unique_ptr<e2e::KorvelLibrary> korvel_;
    static inline std::unique_ptr<e2e::HelperProcess> host_;
    static inline DWORD hostThread_ = 0;
    static inline std::vector<HWND> hostWindows_;
    // Not reset between suites; the first request carries 1.
    static inline WPARAM reports_ = 0;
};

TEST_F(CloseTopLevelWindows, HostWindowsAreWhatTheCasesAssume) {
    // Each case below relies on one property of these windows; a fixture
    // that did not stage it would let a wrong match rule pass.
    EXPECT_EQ(GetWindow(hostWindows_[window_host::kOwned], GW_OWNER),
              hostWindows_[window_host::kPlain]);
    // Having no owner itself, this window can be reached with includeOwned 0.
    EXPECT_EQ(GetWindow(hostWindows_[window_host::kPlain], GW_OWNER), nullptr);
    EXPECT_EQ(GetWindowTextLengthA(hostWindows_[window_host::kUntitled]), 0);
    EXPECT_EQ(GetWindowTextLengthA(hostWindows_[window_host::kLong]), 300);
    // Room for the 300-byte title and its terminator, so the comparison below sees the whole title
    // and not one cut by this buffer.
    char text[512] = {};
    GetWindowTextA(hostWindows_[window_host::kLong], text, sizeof text);
    EXPECT_EQ(std::string(text), TitleOf(window_host::kLong));
    GetWindowTextA(hostWindows_[window_host::kUmlautUpper], text, sizeof text);
    EXPECT_EQ(std::string(text), TitleOf(window_host::kUmlautUpper)) << "0xC4 survives the round trip";
    GetWindowTextA(hostWindows_[window_host::kUmlautLower], text, sizeof text);
    EXPECT_EQ(std::string(text), TitleOf(window_host::kUmlautLower));
    GetClassNameA(hostWindows_[window_host::kCaseUpper], text, sizeof text);
    EXPECT_EQ(std::string(text), ClassOf(window_host::kCaseUpper));
}

// An empty className or title puts no condition on that property; when both are given, a window
// must match both. The name is printed only when the case fails.
struct SingleFilterCase {
    const char* name;
    std::string className;
    std::string title;
    // An int and not a bool, so that the table can show 2 and -1 admitting owned windows just as 1
    // does.
    int includeOwned;
    Counts expected;
};

TEST_F(CloseTopLevelWindows, SingleFilterReachesExactlyTheMatchingWindows) {
    // The cases built from this title pin the cut-off: a long title is compared by its first 255
    // bytes. A filter of exactly 255 bytes matches, while 254, 256 and the full 300 do not.
    const std::string longTitle = TitleOf(window_host::kLong);
    // The two umlaut titles use 0xC4 and 0xE4, upper and lower case of one letter in Windows-1252.
    // A locale-aware comparison would treat them as equal; the cases demand that only ASCII
    // letters fold.
    const std::string umlautUpper = TitleOf(window_host::kUmlautUpper);
    const std::string umlautLower = TitleOf(window_host::kUmlautLower);
    const std::vector<SingleFilterCase> cases = {
        {"class only, every title of it", ClassOf(window_host::kCaseLower), "", 0,
         Expect({{window_host::kCaseLower, 1}, {window_host::kCaseUpper, 1}})},
        {"class only, ASCII case differs", Upper(ClassOf(window_host::kCaseLower)), "", 0,
         Expect({{window_host::kCaseLower, 1}, {window_host::kCaseUpper, 1}})},
        {"class only, window without a title", ClassOf(window_host::kUntitled), "", 0,
         Expect({{window_host::kUntitled, 1}})},
        {"title only, every class with it", "", TitleOf(window_host::kPlain), 0,
         Expect({{window_host::kPlain, 1}, {window_host::kTwin, 1}})},
        {"title only, ASCII case differs", "", Upper(TitleOf(window_host::kCaseLower)), 0,
         Expect({{window_host::kCaseLower, 1}, {window_host::kCaseUpper, 1}})},
        {"both, one window has both", ClassOf(window_host::kPlain), TitleOf(window_host::kPlain), 0,
         Expect({{window_host::kPlain, 1}})},
        {"both, class and title of different windows", ClassOf(window_host::kTwin),
         TitleOf(window_host::kCaseLower), 0, Expect({})},
        {"title of an untitled window's class", ClassOf(window_host::kUntitled), "Korvel", 0,
         Expect({})},
        {"title only, a prefix of a title", "", "Korvel plain", 0, Expect({})},
        {"owned window, includeOwned 0", ClassOf(window_host::kOwned),
         TitleOf(window_host::kOwned), 0, Expect({})},
        {"owned window, includeOwned 1", ClassOf(window_host::kOwned),
         TitleOf(window_host::kOwned), 1, Expect({{window_host::kOwned, 1}})},
        {"owned window, includeOwned 2", ClassOf(window_host::kOwned), "", 2,
         Expect({{window_host::kOwned, 1}})},
        {"owned window, includeOwned -1", "", TitleOf(window_host::kOwned), -1,
         Expect({{window_host::kOwned, 1}})},
        {"0xC4 matches 0xC4 only", "", umlautUpper, 0, Expect({{window_host::kUmlautUpper, 1}})},
        {"0xE4 matches 0xE4 only", "", umlautLower, 0, Expect({{window_host::kUmlautLower, 1}})},
        {"ASCII folded around 0xC4, 0xC4 kept", "", Lower(umlautUpper), 0,
         Expect({{window_host::kUmlautUpper, 1}})},
        {"class of both umlaut windows", Lower(ClassOf(window_host::kUmlautUpper)), "", 0,
         Expect({{window_host::kUmlautUpper, 1}, {window_host::kUmlautLower, 1}})},
        {"300-byte title, its first 255 bytes", "", longTitle.substr(0, 255), 0,
         Expect({{window_host::kLong, 1}})},
        {"300-byte title, its first 255 bytes in upper case", ClassOf(window_host::kLong),
         Upper(longTitle.substr(0, 255)), 0, Expect({{window_host::kLong, 1}})},
        {"300-byte title, the whole of it", "", longTitle, 0, Expect({})},
        {"300-byte title, its first 254 bytes", "", longTitle.substr(0, 254), 0, Expect({})},
        {"300-byte title, its first 256 bytes", "", longTitle.substr(0, 256), 0, Expect({})},
    };
    // Each report also resets the host's counts, so a failed case does not spill into the next
    // one, and EXPECT_EQ lets the remaining cases run.
    for (const auto& c : cases) {
        EXPECT_EQ(CallAndReport(c.className, c.title, c.includeOwned), c.expected) << c.name;
    }
}

TEST_F(CloseTopLevelWindows, EmptyListPostsNothing) {
    // Two empty arguments select list mode and do not mean "match everything". SetUp has cleared
    // the list, so there is no pass to run.
    EXPECT_EQ(CallAndReport("", "", 0), Expect({}));
    EXPECT_EQ(CallAndReport("", "", 1), Expect({})) << "includeOwned plays no part in list mode";
}

TEST_F(CloseTopLevelWindows, ListModeRunsOnePassPerEntryAndKeepsTheList) {
    // The first entry reaches kPlain by class. The second reaches kPlain and kTwin by their shared
    // title, which makes 2 and 1. The last two are identical and each reach kLong, which makes 2.
    Kv().AddToWindowFilterList(ClassOf(window_host::kPlain).c_str(), "", 0);
    Kv().AddToWindowFilterList("", Upper(TitleOf(window_host::kPlain)).c_str(), 0);
    Kv().AddToWindowFilterList(ClassOf(window_host::kLong).c_str(), "", 0);
    Kv().AddToWindowFilterList(ClassOf(window_host::kLong).c_str(), "", 0);
    const Counts expected =
        Expect({{window_host::kPlain, 2}, {window_host::kTwin, 1}, {window_host::kLong, 2}});
    EXPECT_EQ(CallAndReport("", "", 0), expected)
        << "a window matching two entries, or one entry listed twice, gets two requests";
    EXPECT_EQ(CallAndReport("", "", 0), expected) << "the list is unchanged by the call";

    // A call that names a filter leaves the list out entirely.
    EXPECT_EQ(CallAndReport(ClassOf(window_host::kTwin), "", 0), Expect({{window_host::kTwin, 1}}));
}

TEST_F(CloseTopLevelWindows, ListModeUsesEachEntrysOwnIncludeOwned) {
    Kv().AddToWindowFilterList(ClassOf(window_host::kOwned).c_str(), "", 0);
    EXPECT_EQ(CallAndReport("", "", 1), Expect({})) << "the argument does not admit owned windows";

    // Leaves the next entry alone in the list, so the one request expected can come only from it.
    Kv().ClearWindowFilterList();
    Kv().AddToWindowFilterList("", TitleOf(window_host::kOwned).c_str(), 7);
    EXPECT_EQ(CallAndReport("", "", 0), Expect({{window_host::kOwned, 1}}))
        << "the entry's nonzero includeOwned admits them";
}

// The test's own top-level window, on this thread.
class OwnWindow : public CloseTopLevelWindows {
protected:
    void SetUp() override {
        CloseTopLevelWindows::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure has to
        // be checked here before going on.
        if (HasFatalFailure()) return;
        className_ = "KvSelf-" + tag_;
        title_ = "Korvel self " + tag_;
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = SelfProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = className_.c_str();
        ASSERT_NE(RegisterClassA(&windowClass), 0);
        // No parent and no owner make this a top-level window that includeOwned 0 admits. It is
        // never shown, so the tests also rely on hidden windows being matched.
        window_ = CreateWindowExA(0, className_.c_str(), title_.c_str(), WS_OVERLAPPEDWINDOW, 0, 0,
                                  100, 100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(window_, nullptr);
    }

    void TearDown() override {
        // The window goes first, because a class cannot be unregistered while a window of it
        // exists.
        if (window_ != nullptr) DestroyWindow(window_);
        UnregisterClassA(className_.c_str(), GetModuleHandleA(nullptr));
        CloseTopLevelWindows::TearDown();
    }

    // Requests to this window since the last call: a marker posted behind
    // them, and the queue pumped until the marker comes through.
    int OwnCloses() {
        // Loses no posted request: those wait in the queue until the loop below dispatches them. A
        // request sent straight to SelfProc during the library call would be wiped here, so only
        // posted ones count.
        selfCloses = 0;
        selfMarkerSeen = false;
        if (!PostMessageA(window_, kSelfMarker, 0, 0)) return -1;
        const ULONGLONG deadline = GetTickCount64() + 10000;
        MSG message;
        while (!selfMarkerSeen && GetTickCount64() < deadline) {
            if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                // Sleeps until a message arrives, but for 100 ms at most, so that the deadline is
                // checked again even when the queue stays empty.
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        // -1 marks a marker that never came through; it differs from every count the tests expect,
        // zero included.
        return selfMarkerSeen ? selfCloses : -1;
    }

    std::string className_;
    std::string title_;
    HWND window_ = nullptr;
};

TEST_F(OwnWindow, ReceivesARequestWhenItMatches) {
    // Shows that creating the window brings no request of its own, so the counts below belong to
    // the calls.
    ASSERT_EQ(OwnCloses(), 0);
    Kv().CloseTopLevelWindows(className_.c_str(), title_.c_str(), 0);
    EXPECT_EQ(OwnCloses(), 1);
    EXPECT_EQ(Report(), Expect({}));

    Kv().CloseTopLevelWindows("", Upper(title_).c_str(), 0);
    EXPECT_EQ(OwnCloses(), 1) << "its title is read like any other";

    Kv().CloseTopLevelWindows(ClassOf(window_host::kPlain).c_str(), "", 0);
    EXPECT_EQ(OwnCloses(), 0);
    EXPECT_EQ(Report(), Expect({{window_host::kPlain, 1}}));
}

TEST_F(OwnWindow, ListModeReachesItAndTheHostsWindowsInOneCall) {
    // The first and third entries both name this window's class, the third in lower case, which
    // makes two requests. Its includeOwned 1 widens the pass and does not exclude unowned windows.
    // The title entry reaches both case windows, whose titles differ only in ASCII case.
    Kv().AddToWindowFilterList(className_.c_str(), "", 0);
    Kv().AddToWindowFilterList("", TitleOf(window_host::kCaseUpper).c_str(), 0);
    Kv().AddToWindowFilterList(Lower(className_).c_str(), "", 1);
    Kv().CloseTopLevelWindows("", "", 0);
    EXPECT_EQ(OwnCloses(), 2);
    EXPECT_EQ(Report(), Expect({{window_host::kCaseLower, 1}, {window_host::kCaseUpper, 1}}));
}

TEST_F(OwnWindow, EmptyListLeavesItAlone) {
    // includeOwned 1 does not turn an empty list into a match for everything.
    Kv().CloseTopLevelWindows("", "", 1);
    EXPECT_EQ(OwnCloses(), 0);
}

// A filter with two empty strings reaches every top-level window of the
// desktop. The host runs on a desktop of its own, and the call is made from a
// thread moved there, so only the host's windows are in reach; the test's own
// window, on the default desktop, shows that nothing else is.
class ConfinedDesktop : public OwnWindow {
protected:
    static void SetUpTestSuite() {
        const std::string name = "KorvelConfined" + std::to_string(GetCurrentProcessId());
        desktopName_ = name;
        desktop_ = CreateDesktopA(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        // Without a desktop no host is started, and SetUp then fails on the missing windows
        // instead of running the tests against the default desktop.
        if (desktop_ != nullptr) StartHost(name);
    }

    static void TearDownTestSuite() {
        // Stops the host first, while the handle still keeps its desktop in existence.
        CloseTopLevelWindows::TearDownTestSuite();
        if (desktop_ != nullptr) CloseDesktop(desktop_);
        desktop_ = nullptr;
    }

    // Runs `calls` on a new thread of the host's desktop, then reports.
    template <class Calls>
    static Counts OnHostDesktop(Calls calls) {
        // A thread that owns windows cannot change its desktop, and the test thread owns window_,
        // hence a fresh thread. Stays false if opening or switching fails, and then `calls` is not
        // run at all.
        bool moved = false;
        std::thread worker([&] {
            // Wine refuses the handle CreateDesktopA gave (ERROR_INVALID_HANDLE)
            // but takes one from OpenDesktopA.
            const HDESK desktop = OpenDesktopA(desktopName_.c_str(), 0, FALSE, GENERIC_ALL);
            if (desktop == nullptr) return;
            moved = SetThreadDesktop(desktop) != FALSE;
            if (moved) calls();
            CloseDesktop(desktop);
        });
        // Makes `moved` readable here and puts all close requests in the host's queue before
        // Report adds its own message.
        worker.join();
        if (!moved) return {};
        return Report().value_or(Counts{});
    }

    static inline HDESK desktop_ = nullptr;
    static inline std::string desktopName_;
};

TEST_F(ConfinedDesktop, EntryWithTwoEmptyStringsReachesEveryWindow) {
    // Run this entry only through OnHostDesktop: called from the test's own thread, it would post
    // WM_CLOSE to the windows of the user's desktop.
    Kv().AddToWindowFilterList("", "", 0);
    Counts everyUnowned(window_host::kWindowCount, 1);
    everyUnowned[window_host::kOwned] = 0;
    EXPECT_EQ(OnHostDesktop([] { Kv().CloseTopLevelWindows("", "", 1); }), everyUnowned)
        << "every window without an owner, whatever its class and title";

    // If the first entry stayed, the next call would run two passes, and each unowned window would
    // count 2 instead of 1.
    Kv().ClearWindowFilterList();
    Kv().AddToWindowFilterList("", "", 1);
    EXPECT_EQ(OnHostDesktop([] { Kv().CloseTopLevelWindows("", "", 0); }),
              Counts(window_host::kWindowCount, 1))
        << "with includeOwned, every window";
    EXPECT_EQ(OwnCloses(), 0) << "the default desktop was out of reach";
}

TEST_F(ConfinedDesktop, HostWindowsAreOutOfReachFromTheDefaultDesktop) {
    // The same title filter reaches kPlain when the host shares the test's desktop, so the zeros
    // here come from the separate desktop alone.
    Kv().CloseTopLevelWindows("", TitleOf(window_host::kPlain).c_str(), 1);
    EXPECT_EQ(Report(), Expect({}));
    // The counter-check: from this same thread the call does reach a window on the default
    // desktop.
    Kv().CloseTopLevelWindows(className_.c_str(), "", 1);
    EXPECT_EQ(OwnCloses(), 1);
}

}  // namespace
