#include "stop_flow.h"

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "console_cancel.h"
#include "console_dots.h"
#include "exit_codes.h"
#include "flows.h"
#include "system_clock.h"
#include "text.h"

namespace korvel {
namespace {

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

// The flow's calls on Korvel.dll: the lists hold the names and filters.
class DllCalls {
public:
    explicit DllCalls(const KorvelExports& k) : k_(k) {}
    bool AnyListedRunning() const { return k_.TestForProcess("") == 1; }
    void CloseWindows() const { k_.CloseTopLevelWindows("", "", 0); }
    void TerminateListed() const { k_.TerminateProcess(""); }

private:
    const KorvelExports& k_;
};

// What the user sees: the question on the console, then the waiting text,
// its dots moved on every third look.
class ConsoleUser {
public:
    ConsoleUser(const std::string& names, std::wstring text) : names_(names), text_(std::move(text)) {}

    // No input, an empty one, or anything but a yes is a no: nothing is
    // closed on a guess. Ctrl+C at the question is a cancel, which the flow
    // reads from its clock.
    Answer Ask() const {
        std::printf("Close %s? [y/N] ", names_.c_str());
        std::fflush(stdout);
        const std::string answer = ReadAnswer();
        // A console has echoed the answer and its line end; other input has not.
        DWORD mode = 0;
        if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) std::printf("\n");
        return IsYes(answer) ? Answer::kYes : Answer::kNo;
    }
    void WaitBegins() {
        dots_.emplace(text_);
        looks_ = 0;
        dots_->Show(1);
    }
    void Looked() {
        if (++looks_ % 3 == 0) dots_->Show(looks_ / 3 % 3 + 1);
    }
    void WaitEnds() { dots_.reset(); }

private:
    std::string names_;
    std::wstring text_;
    std::optional<ConsoleDots> dots_;
    int looks_ = 0;
};

}  // namespace

int Stop(const KorvelExports& k, const Command& c) {
    const std::string names = Either(c.names);
    const unsigned seconds = c.timeoutSeconds.value_or(kDefaultStopTimeoutSeconds);
    // Installed before the question, so that Ctrl+C there is a cancel rather
    // than an end without an outcome.
    const ConsoleCancel cancel;
    const FlowLists lists(k, c);

    DllCalls calls(k);
    SystemClock clock(cancel.event());
    ConsoleUser user(Narrow(AllOf(c.wideNames), CP_ACP),
                     c.text ? *c.text : L"Waiting for " + AllOf(c.wideNames) + L" to close");
    StopSettings settings;
    settings.timeoutMs = seconds * 1000ULL;
    settings.ask = !c.yes;
    settings.closeWindows = !c.filters.empty();
    const Outcome outcome = StopFlow(calls, clock, user, settings);

    const char* word = OutcomeWord(outcome);
    switch (outcome) {
        case Outcome::kNoneRunning:
            std::printf("%s: no process named %s runs\n", word, names.c_str());
            break;
        case Outcome::kDeclined:
            std::printf("%s: nothing was closed\n", word);
            break;
        case Outcome::kCancelled:
            std::printf("%s: the flow was cancelled; nothing was terminated\n", word);
            break;
        case Outcome::kClosed:
            std::printf("%s: no process named %s runs any more\n", word, names.c_str());
            break;
        case Outcome::kTerminated:
            std::printf("%s: %s still ran after %u s and was terminated\n", word, names.c_str(), seconds);
            break;
        case Outcome::kStillRunning:
            std::printf("%s: a process named %s runs after it was terminated\n", word, names.c_str());
            break;
    }
    return StopExitCode(outcome);
}

}  // namespace korvel
