// Long and odd input: names and titles far beyond what a record or a read
// buffer holds, every byte value, case variants inside names, and integer
// arguments at their extremes. Nothing crashes, nothing is cut short in the
// lists, and a match happens exactly where the comparison rules allow it.
#include "Korvel.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace {

namespace sim = kv::sim;
using kv::platform::WindowHandle;

// Changes the pointer type alone; the handle value stays the same, so the simulation still
// recognises it.
KV_HWND AsHwnd(WindowHandle window) { return reinterpret_cast<KV_HWND>(window); }

// A name of `length` lower-case letters.
std::string NameOf(std::size_t length) {
    std::string name;
    // Stepping by 7 goes through all 26 letters before repeating, and i / 26 shifts each following
    // block by one. Index 0 gives a, 1 gives h, and 26 gives b. A cut or shifted copy therefore
    // differs from the original, which one repeated letter would not show.
    for (std::size_t i = 0; i < length; ++i) name += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return name;
}

// Pairs on either side of each limit the tests check: 255 and 256 for modules and window texts,
// 259 and 260 for process names. Zero covers the empty name.
const std::size_t kLengths[] = {0, 255, 256, 259, 260, 100000};

// ---- Lengths -----------------------------------------------------------------

class LongNameTest : public kv::testing::SimTest,
                     public ::testing::WithParamInterface<std::size_t> {};

TEST_P(LongNameTest, ListsStoreEveryByte) {
    const std::string name = NameOf(GetParam());
    // One letter longer than the class, so swapped fields would be noticed. At length 0 the class
    // is empty and the title is a single letter.
    const std::string title = NameOf(GetParam() + 1);
    KV_AddToProcessList(name.c_str());
    KV_AddToWindowFilterList(name.c_str(), title.c_str(), 0);
    ASSERT_EQ(kv::lists::processList().size(), 1u);
    // Comparing with a std::string checks both content and length, so a shortened entry fails.
    EXPECT_EQ(kv::lists::processList().begin()->c_str(), name);
    ASSERT_EQ(kv::lists::windowFilterList().size(), 1u);
    EXPECT_EQ(kv::lists::windowFilterList().begin()->className.c_str(), name);
    EXPECT_EQ(kv::lists::windowFilterList().begin()->windowTitle.c_str(), title);
}

// The process record holds 259 bytes of a name: a longer name cannot match.
TEST_P(LongNameTest, ProcessNameMatchesOnlyWhatTheRecordCanHold) {
    const std::string name = NameOf(GetParam());
    const auto target = sim::AddProcess(name);
    const auto bystander = sim::AddProcess("bystander.exe");
    // An empty name does not select the process with the empty name; it switches both exports to
    // the process list, which has no entries here.
    const bool matches = !name.empty() && name.size() <= 259;

    // Detection has to come first, since the call after it ends the process when the name matches.
    EXPECT_EQ(KV_TestForProcess(name.c_str()), matches ? 1 : 0);
    KV_TerminateProcess(name.c_str());
    EXPECT_EQ(sim::ProcessById(target).running, !matches);
    EXPECT_TRUE(sim::ProcessById(bystander).running);
}

// szModule holds 255 bytes.
TEST_P(LongNameTest, ModuleNameMatchesOnlyWhatTheRecordCanHold) {
    const std::string module = NameOf(GetParam());
    // The long name is the second module, so the walk has to get past the host's own entry to find
    // it.
    const auto target = sim::AddProcess("host.exe", {"host.exe", module});
    const bool matches = !module.empty() && module.size() <= 255;

    EXPECT_EQ(KV_TerminateProcessesByModule(module.c_str(), KV_MODULE_DETECT), matches ? 1 : 0);
    // Terminate mode returns 0 even when it ends a process, so the running flag below is what
    // shows the effect.
    EXPECT_EQ(KV_TerminateProcessesByModule(module.c_str(), KV_MODULE_TERMINATE), 0);
    EXPECT_EQ(sim::ProcessById(target).running, !matches);
}

// The read buffer holds 255 bytes of a class name or title.
TEST_P(LongNameTest, WindowTextsMatchOnlyWhatTheReadBufferHolds) {
    const std::string text = NameOf(GetParam());
    const auto pid = sim::AddProcess("app.exe");
    const WindowHandle byClass = sim::AddWindow(sim::MainThreadOf(pid), text, "Title");
    const WindowHandle byTitle = sim::AddWindow(sim::MainThreadOf(pid), "Class", text);
    // At length 0 both calls below have two empty texts and run the filter list, which is empty,
    // so neither window is closed. At 256 the window yields only 255 bytes, which cannot equal the
    // longer text given.
    const int expected = (!text.empty() && text.size() <= 255) ? 1 : 0;

    // Each call filters on one text alone, so each window can be closed by just one of the two
    // calls.
    KV_CloseTopLevelWindows(text.c_str(), "", 0);
    KV_CloseTopLevelWindows("", text.c_str(), 0);
    EXPECT_EQ(sim::WindowByHandle(byClass).closeRequests(), expected);
    EXPECT_EQ(sim::WindowByHandle(byTitle).closeRequests(), expected);
}

// The waited name goes into the list whole; the process it names ends in the
// second pause, so a matching name waits three ticks and any other one.
TEST_P(LongNameTest, WaitingTextTakesLongNamesAndTexts) {
    const std::string name = NameOf(GetParam());
    const auto pid = sim::AddProcess(name);
    sim::sys().onSleep = [pid](int sleeps) {
        if (sleeps == 2) sim::EndProcess(pid);
    };
    // The text has as many characters as the name has bytes, all outside ASCII, so one case covers
    // a long name and a long wide text together.
    const std::u16string base(GetParam(), u'\x263A');
    const WindowHandle dialog = sim::AddDialog();
    KV_AddScrollingDotsWhileProcessActive(name.c_str(), AsHwnd(dialog), 3, base.c_str());

    // An empty name is an empty entry, which the process of empty name matches.
    EXPECT_EQ(sim::sys().sleeps, name.size() <= 259 ? 3 : 1);
    // Three ticks still give one text, because the dots change on every third tick and the second
    // text would be due on the fourth.
    EXPECT_EQ((sim::sys().controlTexts[{dialog, 3}]), std::vector<std::u16string>{base + u"."});
    EXPECT_TRUE(kv::lists::processList().empty());
}

INSTANTIATE_TEST_SUITE_P(Bytes, LongNameTest, ::testing::ValuesIn(kLengths));

using LongTitleTest = kv::testing::SimTest;

// A window's first 255 bytes stand for its whole title.
TEST_F(LongTitleTest, MatchesItsFirst255Bytes) {
    // Unlike the test above, the filter here is the title's first 255 bytes. For 256 letters that
    // gives a match where the full title as a filter gives none.
    for (const std::size_t length : {std::size_t{1}, std::size_t{255}, std::size_t{256},
                                     std::size_t{300}, std::size_t{100000}}) {
        // Removes the previous length's process and window, so a single window is present in each
        // round.
        sim::Reset();
        const std::string title = NameOf(length);
        const auto pid = sim::AddProcess("app.exe");
        const WindowHandle window = sim::AddWindow(sim::MainThreadOf(pid), "Class", title);
        KV_CloseTopLevelWindows("CLASS", title.substr(0, 255).c_str(), 0);
        EXPECT_EQ(sim::WindowByHandle(window).closeRequests(), 1) << length << " bytes";
    }
}

// ---- Every byte value --------------------------------------------------------

bool IsAsciiLetter(int byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'); }

// Where a reported name meets a name the host gives.
enum class Surface { ProcessName, ListEntry, ModuleName, WindowTitle, WindowClass };

// Runs one byte check over five places where names are compared. Finds clears the state and checks
// for leaks, and Try performs the lookup for the surface under test.
class ByteTest : public kv::testing::SimTest, public ::testing::WithParamInterface<Surface> {
protected:
    // Whether `given` finds a system object whose reported name is `reported`.
    bool Finds(const std::string& reported, const std::string& given) {
        // Finds runs twice for each byte within one test, so leftovers of an earlier pair could
        // otherwise produce a false match.
        sim::Reset();
        kv::lists::ClearAllLists();
        const bool found = Try(reported, given);
        EXPECT_EQ(sim::OpenHandleCount(), 0u);
        EXPECT_EQ(sim::sys().misuse, std::vector<std::string>{});
        return found;
    }

    bool Try(const std::string& reported, const std::string& given) {
        switch (GetParam()) {
            case Surface::ProcessName:
                sim::AddProcess(reported);
                return KV_TestForProcess(given.c_str()) == 1;
            case Surface::ListEntry:
                sim::AddProcess(reported);
                // The given name goes into the list and the empty argument below selects list
                // mode, so this case tests the list comparison instead of the direct one.
                KV_AddToProcessList(given.c_str());
                return KV_TestForProcess("") == 1;
            case Surface::ModuleName:
                sim::AddProcess("host.exe", {reported});
                return KV_TerminateProcessesByModule(given.c_str(), KV_MODULE_DETECT) == 1;
            case Surface::WindowTitle:
            case Surface::WindowClass: {
                // Both window surfaces share this path. The text not under test is a fixed letter
                // on the window and empty in the filter, so it does not affect the match.
                const bool title = GetParam() == Surface::WindowTitle;
                const auto pid = sim::AddProcess("app.exe");
                const WindowHandle window = sim::AddWindow(
                    sim::MainThreadOf(pid), title ? "C" : reported, title ? reported : "T");
                KV_CloseTopLevelWindows(title ? "" : given.c_str(), title ? given.c_str() : "", 0);
                return sim::WindowByHandle(window).closeRequests() == 1;
            }
        }
        return false;
    }
};

// Each byte equals itself; its partner 0x20 away equals it only for ASCII
// letters, whatever the code page would say of 0xC0 and 0xE0.
TEST_P(ByteTest, OnlyAsciiLettersFoldCase) {
    // Starts at 1 because a zero byte would end the C string passed to the library.
    for (int byte = 1; byte <= 0xFF; ++byte) {
        const std::string reported = std::string("x") + static_cast<char>(byte) + ".y";
        // For 0x41 the partner is 0x61, a real case pair; for 0x40 it is 0x60, which must not
        // match. For 0x20 the partner is a zero byte, so the library sees just "x", and the
        // leading letter keeps that from being the empty name that means list mode.
        const std::string partner = std::string("x") + static_cast<char>(byte ^ 0x20) + ".y";
        EXPECT_TRUE(Finds(reported, reported)) << "byte " << byte;
        // The loop reaches both members of a pair, so each is tried once as the reported name and
        // once as the given one.
        EXPECT_EQ(Finds(reported, partner), IsAsciiLetter(byte)) << "byte " << byte;
    }
}

INSTANTIATE_TEST_SUITE_P(Surfaces, ByteTest,
                         ::testing::Values(Surface::ProcessName, Surface::ListEntry,
                                           Surface::ModuleName, Surface::WindowTitle,
                                           Surface::WindowClass));

// ---- Case variants inside the updater's names ------------------------------

struct UpdaterCase {
    // The executable name and the second module of a simulated process; isUpdater says whether all
    // three actions must recognise that combination.
    const char* exe;
    const char* module;
    bool isUpdater;
};

class UpdaterNameTest : public kv::testing::SimTest,
                        public ::testing::WithParamInterface<UpdaterCase> {};

TEST_P(UpdaterNameTest, RecognisedOnlyByTheExactNamesInAnyAsciiCase) {
    const auto pid = sim::AddProcess(GetParam().exe, {"rundll32.exe", GetParam().module});
    // Closing windows reports 1 only if an unowned window was found, so without this window the
    // close action would return 0 even for a true updater.
    sim::AddWindow(sim::MainThreadOf(pid), "C", "T");
    const int expected = GetParam().isUpdater ? 1 : 0;
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_DETECT), expected);
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS), expected);
    // Termination comes last because it ends the process that the two calls before it need.
    // Closing windows merely posts messages and leaves it running.
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_TERMINATE), expected);
    EXPECT_EQ(sim::ProcessById(pid).running, !GetParam().isUpdater);
}

// The module needs only the six-letter prefix, while the executable name must match in full, so a
// path or an extra suffix fails. 0xC7 and 0xC5 are G and E with the top bit set, which must not be
// folded or masked into letters.
INSTANTIATE_TEST_SUITE_P(
    Names, UpdaterNameTest,
    ::testing::Values(UpdaterCase{"RUNDLL32.EXE", "ZELGUI", true},
                      UpdaterCase{"rUnDlL32.eXe", "zElGuI_setup.dll", true},
                      UpdaterCase{"rundll32.exe", "zelgui\xFF", true},
                      UpdaterCase{"rundll32.exe", "zelGU", false},
                      UpdaterCase{"rundll32.exe", "xzelGUI.dll", false},
                      UpdaterCase{"rundll32.exe", "zel\xC7UI.dll", false},
                      UpdaterCase{"rundll32", "zelGUI.dll", false},
                      UpdaterCase{"C:\\Windows\\rundll32.exe", "zelGUI.dll", false},
                      UpdaterCase{"rundll32.exe.exe", "zelGUI.dll", false},
                      UpdaterCase{"rundll32.ex\xC5", "zelGUI.dll", false}));

// ---- Integers at their extremes ------------------------------------------------

class IncludeOwnedTest : public kv::testing::SimTest, public ::testing::WithParamInterface<int> {};

TEST_P(IncludeOwnedTest, AnyNonzeroValueMeansYes) {
    const int value = GetParam();
    const int expected = value != 0 ? 1 : 0;
    const auto pid = sim::AddProcess("app.exe");
    const WindowHandle owner = sim::AddWindow(sim::MainThreadOf(pid), "Main", "Main");
    const WindowHandle owned = sim::AddWindow(sim::MainThreadOf(pid), "Dlg", "Dialog", owner);

    KV_AddToWindowFilterList("Dlg", "", value);
    ASSERT_EQ(kv::lists::windowFilterList().size(), 1u);
    // The list stores 0 or 1, not the value passed: -1 and INT_MIN both become 1.
    EXPECT_EQ(kv::lists::windowFilterList().begin()->includeOwned, expected);

    // The class differs in case from the window's and the title is empty, so ownership is what
    // decides here.
    KV_CloseTopLevelWindows("DLG", "", value);
    EXPECT_EQ(sim::WindowByHandle(owned).closeRequests(), expected);
    KV_CloseTopLevelWindows("", "", value);  // the listed filter's own flag applies
    // Counts both passes, the direct one and the one through the list: two requests for a nonzero
    // value, none for zero.
    EXPECT_EQ(sim::WindowByHandle(owned).closeRequests(), 2 * expected);
    EXPECT_EQ(sim::WindowByHandle(owner).closeRequests(), 0);
}

// 256 and INT_MIN have an all-zero low byte, so a conversion that kept one byte would turn them
// into no. The value 2 does the same for a test of the lowest bit.
INSTANTIATE_TEST_SUITE_P(Values, IncludeOwnedTest,
                         ::testing::Values(0, 1, -1, 2, 3, INT_MIN, INT_MAX, 256));

class ControlIdTest : public kv::testing::SimTest, public ::testing::WithParamInterface<int> {};

TEST_P(ControlIdTest, PassedToTheControlUnchanged) {
    const WindowHandle dialog = sim::AddDialog();
    // No process has this name, so the loop runs for one tick and writes exactly one text.
    KV_AddScrollingDotsWhileProcessActive("none.exe", AsHwnd(dialog), GetParam(), u"W");
    EXPECT_EQ((sim::sys().controlTexts[{dialog, GetParam()}]), std::vector<std::u16string>{u"W."});
    // A text sent to any other control would add a second key to the map.
    EXPECT_EQ(sim::sys().controlTexts.size(), 1u);
}

// Zero and negative numbers are ordinary ids here; none of them may be treated as a missing
// control.
INSTANTIATE_TEST_SUITE_P(Values, ControlIdTest, ::testing::Values(0, -1, INT_MIN, INT_MAX));

}  // namespace
