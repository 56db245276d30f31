#include "stop_flow.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "console_cancel.h"
#include "console_dots.h"
#include "exit_codes.h"
#include "listed_wait.h"
#include "text.h"

namespace korvel {
namespace {

// Termination completes on its own, so the flow looks again for a while.
// A program that a watchdog starts again has no name for a moment while it
// starts, after it closed as after termination: gone means none seen for a
// whole second.
constexpr DWORD kLookAgainMs = 3000;
constexpr DWORD kLookAgainEveryMs = 250;
constexpr DWORD kGoneForMs = 1000;

// Both lists are the flow's while it runs and empty once it is over.
class FlowLists {
public:
    FlowLists(const KorvelExports& k, const Command& c) : k_(k) {
        k_.ClearAllLists();
        for (const auto& name : c.names) k_.AddToProcessList(name.c_str());
        for (const auto& f : c.filters) {
            k_.AddToWindowFilterList(f.className.c_str(), f.title.c_str(), f.owned ? 1 : 0);
        }
    }
    ~FlowLists() { k_.ClearAllLists(); }
    FlowLists(const FlowLists&) = delete;
    FlowLists& operator=(const FlowLists&) = delete;

private:
    const KorvelExports& k_;
};

// One line from standard input, at most a few dozen characters of it.
std::string ReadAnswer() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::string answer;
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return answer;
    char c = 0;
    DWORD got = 0;
    while (answer.size() < 64 && ReadFile(input, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
        answer += c;
    }
    return answer;
}

bool IsYes(std::string answer) {
    const auto first = answer.find_first_not_of(" \t\r");
    if (first == std::string::npos) return false;
    answer = answer.substr(first, answer.find_last_not_of(" \t\r") - first + 1);
    for (char& c : answer) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return answer == "y" || answer == "yes";
}

// No input, an empty one, or anything but a yes is a no: nothing is closed
// on a guess.
bool UserAgrees(const std::string& names, const ConsoleCancel& cancel) {
    std::printf("Close %s? [y/N] ", names.c_str());
    std::fflush(stdout);
    const std::string answer = ReadAnswer();
    // A console has echoed the answer and its line end; other input has not.
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) std::printf("\n");
    return !cancel.requested() && IsYes(answer);
}

// True once no listed process has run for kGoneForMs, false when one
// still runs after `ms`.
bool GoneWithin(const KorvelExports& k, DWORD ms) {
    const ULONGLONG deadline = GetTickCount64() + ms;
    ULONGLONG goneSince = 0;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (k.TestForProcess("") == 1) {
            goneSince = 0;
            if (now >= deadline) return false;
        } else if (goneSince == 0) {
            goneSince = now;
        } else if (now - goneSince >= kGoneForMs) {
            return true;
        }
        Sleep(kLookAgainEveryMs);
    }
}

}  // namespace

int Stop(const KorvelExports& k, const Command& c) {
    const std::string names = Either(c.names);
    const std::string all = Narrow(AllOf(c.wideNames), CP_ACP);
    const unsigned seconds = c.timeoutSeconds.value_or(kDefaultStopTimeoutSeconds);
    // Installed before the question, so that Ctrl+C there is a no rather
    // than an end without an outcome.
    const ConsoleCancel cancel;
    const FlowLists lists(k, c);

    if (k.TestForProcess("") != 1) {
        std::printf("none running: no process named %s runs\n", names.c_str());
        return kNoneRunning;
    }
    if (!c.yes && !UserAgrees(all, cancel)) {
        std::printf("declined: nothing was closed\n");
        return kDeclined;
    }
    if (!c.filters.empty()) k.CloseTopLevelWindows("", "", 0);

    WaitEnd end;
    {
        ConsoleDots dots(c.text ? *c.text : L"Waiting for " + AllOf(c.wideNames) + L" to close");
        end = WaitWhileListedRun(k, seconds * 1000ULL, kGoneForMs, dots, cancel.event());
    }
    switch (end) {
        case WaitEnd::kNoneLeft:
            std::printf("closed: no process named %s runs any more\n", names.c_str());
            return kClosed;
        case WaitEnd::kCancelled:
            std::printf("cancelled: the wait was cancelled; nothing was terminated\n");
            return kCancelled;
        case WaitEnd::kTimeLimit:
            break;
    }
    k.TerminateProcess("");
    if (GoneWithin(k, kLookAgainMs)) {
        std::printf("terminated: %s still ran after %u s and was terminated\n", names.c_str(), seconds);
        return kTerminated;
    }
    std::printf("still running: a process named %s runs after it was terminated\n", names.c_str());
    return kStillRunning;
}

}  // namespace korvel
