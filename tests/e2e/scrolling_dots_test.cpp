// The waiting text in a real dialog. The call runs on a worker thread, as a
// host must run it; this thread owns the dialog and pumps its messages, so
// each SetDlgItemTextW from the worker arrives here as WM_SETTEXT, which a
// subclass of the static control records with the time it came. The helper
// process is ended once the third text has arrived, not after a fixed time.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "helper_process.h"
#include "korvel_host.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kTextId = 1042;
constexpr UINT kMarker = WM_APP + 9;

struct Update {
    Clock::time_point at;
    std::wstring text;
};

std::vector<Update> updates;
WNDPROC staticProc = nullptr;
int dialogCloses = 0;
bool markerSeen = false;

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTEXT) {
        updates.push_back({Clock::now(), reinterpret_cast<const wchar_t*>(lParam)});
    }
    return CallWindowProcW(staticProc, window, message, wParam, lParam);
}

INT_PTR CALLBACK DialogProc(HWND, UINT message, WPARAM, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_CLOSE:
        ++dialogCloses;  // counted, not closed
        return TRUE;
    case kMarker:
        markerSeen = true;
        return TRUE;
    }
    return FALSE;
}

// A dialog template in memory: a captioned popup with one static control.
class DialogTemplate {
public:
    explicit DialogTemplate(const std::wstring& title) {
        Put(DWORD{WS_POPUP | WS_CAPTION | WS_SYSMENU});  // style
        Put(DWORD{0});                                   // extended style
        Put(WORD{1});                                    // one control
        Put(WORD{0}), Put(WORD{0}), Put(WORD{200}), Put(WORD{60});
        Put(WORD{0});  // no menu
        Put(WORD{0});  // the standard dialog class
        PutText(title);
        while (words_.size() % 2 != 0) Put(WORD{0});  // items start on a DWORD
        Put(DWORD{WS_CHILD | WS_VISIBLE | SS_LEFT});
        Put(DWORD{0});
        Put(WORD{10}), Put(WORD{10}), Put(WORD{180}), Put(WORD{20});
        Put(WORD{kTextId});
        Put(WORD{0xFFFF}), Put(WORD{0x0082});  // the static class
        PutText(L"");
        Put(WORD{0});  // no creation data
    }
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

private:
    void Put(WORD word) { words_.push_back(word); }
    void Put(DWORD value) {
        words_.push_back(LOWORD(value));
        words_.push_back(HIWORD(value));
    }
    void PutText(const std::wstring& text) {
        for (const wchar_t unit : text) words_.push_back(unit);
        words_.push_back(0);
    }
    std::vector<WORD> words_;  // std::allocator aligns well beyond a DWORD
};

// Dispatches this thread's messages until `handle` is signalled or the time is
// up; true when it was signalled.
bool PumpUntilSignalled(HANDLE handle, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) return true;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        MsgWaitForMultipleObjects(1, &handle, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
    }
}

// Dispatches messages until `count` texts are recorded or `stop` is signalled.
bool PumpUntilUpdates(std::size_t count, HANDLE stop, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (updates.size() < count) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        if (PumpUntilSignalled(stop, std::min(left, milliseconds(20)))) return updates.size() >= count;
    }
    return true;
}

std::wstring Dots(int count) { return std::wstring(static_cast<std::size_t>(count), L'.'); }

class ScrollingDots : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(korvel_.complete());
        tag_ = std::to_string(GetCurrentProcessId());
        folder_ = e2e::MakeTempFolder("dots");
        title_ = L"Korvel dots " + std::wstring(tag_.begin(), tag_.end());
        dialog_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), DialogTemplate(title_).get(),
                                             nullptr, DialogProc, 0);
        ASSERT_NE(dialog_, nullptr);
        const HWND control = GetDlgItem(dialog_, kTextId);
        ASSERT_NE(control, nullptr);
        staticProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingProc)));
        ASSERT_NE(staticProc, nullptr);
        done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(done_, nullptr);
        updates.clear();
        dialogCloses = 0;
    }

    void TearDown() override {
        if (worker_.joinable()) {
            // Only reached after a failure; the call ends once no listed process runs.
            korvel_->TerminateProcess("");
            if (!PumpUntilSignalled(done_, milliseconds(10000))) {
                // A call that never returns would hang the run in join(); the
                // failure is already recorded, so end the program instead.
                std::fprintf(stderr, "the waiting call does not return; ending the test\n");
                std::fflush(stderr);
                ::TerminateProcess(GetCurrentProcess(), 3);
            }
            worker_.join();
        }
        if (done_ != nullptr) CloseHandle(done_);
        if (dialog_ != nullptr) DestroyWindow(dialog_);
        korvel_->ClearAllLists();
    }

    std::string Program(const std::string& name) {
        return e2e::Quote(e2e::CopyProgram(e2e::ProgramFolder() + "kv_sleeper.exe", folder_, name));
    }

    // Runs the call on a worker thread; done_ is set, and finished_ noted, when it returns.
    void Start(const std::string& exeName, HWND dialog, const std::wstring& baseText) {
        exeName_ = exeName;
        baseText_ = baseText;
        ResetEvent(done_);
        worker_ = std::thread([this, dialog] {
            korvel_->AddScrollingDotsWhileProcessActive(exeName_.c_str(), dialog, kTextId,
                                                         baseText_.c_str());
            finished_ = Clock::now();
            SetEvent(done_);
        });
    }

    bool Finish(milliseconds timeout) {
        if (!PumpUntilSignalled(done_, timeout)) return false;
        worker_.join();
        return true;
    }

    // WM_CLOSE requests the dialog received, pumped up to a marker posted behind them.
    int DialogCloses() {
        dialogCloses = 0;
        markerSeen = false;
        PostMessageW(dialog_, kMarker, 0, 0);
        const auto deadline = Clock::now() + milliseconds(10000);
        while (!markerSeen && Clock::now() < deadline) PumpUntilSignalled(done_, milliseconds(20));
        return markerSeen ? dialogCloses : -1;
    }

    e2e::KorvelLibrary korvel_;
    std::string tag_;
    std::string folder_;
    std::wstring title_;
    HWND dialog_ = nullptr;
    HANDLE done_ = nullptr;
    std::thread worker_;
    std::string exeName_;
    std::wstring baseText_;
    Clock::time_point finished_;
};

// Non-ASCII letters, a CJK pair and a character outside the BMP (two units).
const std::wstring kWideBase = L"Warte auf \u00C4nderung \u00DF \u65E5\u672C \U0001F600";

TEST_F(ScrollingDots, CyclesWhileTheProcessRunsThenReturnsAndClearsBothLists) {
    const std::string exe = "kvDots" + tag_ + ".exe";
    const std::string later = "kvDotsLater" + tag_ + ".exe";
    e2e::HelperProcess sleeper(Program(exe));
    ASSERT_TRUE(sleeper.WaitForLine("ready")) << sleeper.Fate();

    // Entries made before the call: a name that does not run yet, and a filter
    // that reaches the dialog, as the first close request shows.
    korvel_->AddToProcessList(later.c_str());
    const std::string ansiTitle = "Korvel dots " + tag_;
    korvel_->AddToWindowFilterList("", ansiTitle.c_str(), 0);
    korvel_->CloseTopLevelWindows("", "", 0);
    ASSERT_EQ(DialogCloses(), 1);

    const auto started = Clock::now();
    Start(exe, dialog_, kWideBase);
    // The third text comes on the seventh tick, about 1.5 s in.
    ASSERT_TRUE(PumpUntilUpdates(3, done_, milliseconds(10000)));
    ASSERT_EQ(WaitForSingleObject(done_, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "returned while the process still ran";
    ASSERT_TRUE(TerminateProcess(sleeper.handle(), 0));
    ASSERT_TRUE(PumpUntilSignalled(sleeper.handle(), milliseconds(5000)));
    const auto ended = Clock::now();
    ASSERT_TRUE(Finish(milliseconds(5000))) << "did not return after the process ended";

    ASSERT_GE(updates.size(), 3u);
    for (std::size_t i = 0; i < updates.size(); ++i) {
        EXPECT_EQ(updates[i].text, kWideBase + Dots(static_cast<int>(i % 3) + 1)) << "text " << i;
    }
    // Timing bounds with a margin: no fixed waits anywhere, only lower bounds
    // of what the call must at least take, and generous upper ones.
    for (std::size_t i = 1; i < updates.size(); ++i) {
        const auto gap = std::chrono::duration_cast<milliseconds>(updates[i].at - updates[i - 1].at);
        EXPECT_GE(gap.count(), 700) << "each text stands for three ticks of 250 ms";
    }
    // The third text came after the test of tick 6 had seen the process, so
    // ticks 0 to 7 at least each paused for 250 ms.
    EXPECT_GE(std::chrono::duration_cast<milliseconds>(finished_ - started).count(), 1950);
    const auto afterEnd = std::chrono::duration_cast<milliseconds>(finished_ - ended);
    EXPECT_GE(afterEnd.count(), 200) << "the last tick still makes its pause";
    EXPECT_LT(afterEnd.count(), 3000);

    // Both lists are empty now: the name added before the call is no longer
    // listed though a process of that name runs, and the filter is gone.
    e2e::HelperProcess laterSleeper(Program(later));
    ASSERT_TRUE(laterSleeper.WaitForLine("ready")) << laterSleeper.Fate();
    EXPECT_EQ(korvel_->TestForProcess(later.c_str()), 1);
    EXPECT_EQ(korvel_->TestForProcess(""), 0);
    korvel_->CloseTopLevelWindows("", "", 0);
    EXPECT_EQ(DialogCloses(), 0);
}

TEST_F(ScrollingDots, WithNoListedProcessShowsOneTextAndReturnsAfterOnePause) {
    const std::string absent = "kvDotsAbsent" + tag_ + ".exe";
    // Three calls in a row on one load: each starts again with one dot.
    for (const std::wstring& base : {kWideBase, std::wstring(), std::wstring(L"Please wait")}) {
        updates.clear();
        const auto started = Clock::now();
        Start(absent, dialog_, base);
        ASSERT_TRUE(Finish(milliseconds(5000)));
        const auto took = std::chrono::duration_cast<milliseconds>(finished_ - started);
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0].text, base + L".");
        EXPECT_GE(took.count(), 240);
        EXPECT_GE(std::chrono::duration_cast<milliseconds>(finished_ - updates[0].at).count(), 240)
            << "the text comes first, the pause after it";
        EXPECT_LT(took.count(), 3000);
        EXPECT_EQ(korvel_->TestForProcess(""), 0);
    }
}

TEST_F(ScrollingDots, ADialogThatIsNoWindowChangesNothingElse) {
    const std::string absent = "kvDotsAbsent" + tag_ + ".exe";
    const HWND gone = dialog_;
    ASSERT_TRUE(DestroyWindow(dialog_));
    dialog_ = nullptr;
    korvel_->AddToProcessList("kvDotsOther.exe");
    const auto started = Clock::now();
    Start(absent, gone, L"Please wait");
    ASSERT_TRUE(Finish(milliseconds(5000)));
    EXPECT_GE(std::chrono::duration_cast<milliseconds>(finished_ - started).count(), 240);
    EXPECT_TRUE(updates.empty());
    EXPECT_EQ(korvel_->TestForProcess(""), 0);
}

}  // namespace
