// korvel stop and korvel kill as steps over three parameters, so that they
// run on Linux against a stand-in:
//   calls: AnyListedRunning() (one look at the process list),
//          CloseWindows() (WM_CLOSE to the window filters),
//          TerminateListed() (every process of a listed name);
//   clock: as WaitFor (waiting_rule.h) takes it;
//   user:  Ask() (the question; kYes, kNo or kCancel), and what the user sees
//          of the wait: WaitBegins(), Looked(), WaitEnds().
#pragma once

#include <cstdint>

#include "exit_codes.h"
#include "waiting_rule.h"

namespace korvel {

enum class Outcome { kNoneRunning, kDeclined, kCancelled, kClosed, kTerminated, kStillRunning };

enum class Answer { kYes, kNo, kCancel };

// The word every host gives the outcome; korvel's lines begin with it.
constexpr const char* OutcomeWord(Outcome outcome) {
    switch (outcome) {
        case Outcome::kNoneRunning: return "none running";
        case Outcome::kDeclined: return "declined";
        case Outcome::kCancelled: return "cancelled";
        case Outcome::kClosed: return "closed";
        case Outcome::kTerminated: return "terminated";
        case Outcome::kStillRunning: return "still running";
    }
    return "error";
}

constexpr int StopExitCode(Outcome outcome) {
    switch (outcome) {
        case Outcome::kNoneRunning: return kNoneRunning;
        case Outcome::kDeclined: return kDeclined;
        case Outcome::kCancelled: return kCancelled;
        case Outcome::kClosed: return kClosed;
        case Outcome::kTerminated: return kTerminated;
        case Outcome::kStillRunning: return kStillRunning;
    }
    return kNoLibrary;
}

// kill keeps the one-shot commands' codes, and shares "still running" with
// stop: 0 terminated, 1 none ran, 20 one runs after the look again.
constexpr int KillExitCode(Outcome outcome) {
    switch (outcome) {
        case Outcome::kNoneRunning: return kNo;
        case Outcome::kTerminated: return kYes;
        default: return kStillRunning;
    }
}

struct StopSettings {
    std::uint64_t timeoutMs = 0;
    bool ask = true;
    bool closeWindows = true;  // there are window filters to ask
};

// Look once, ask, close, wait(timeout), terminate, wait(look again). A
// cancel before termination gives kCancelled; after it, a cancel changes
// nothing.
template <class Calls, class Clock, class User>
Outcome StopFlow(Calls& calls, Clock& clock, User& user, const StopSettings& settings) {
    if (!calls.AnyListedRunning()) return Outcome::kNoneRunning;
    if (settings.ask) {
        if (clock.Cancelled()) return Outcome::kCancelled;
        const Answer answer = user.Ask();
        if (answer == Answer::kCancel || clock.Cancelled()) return Outcome::kCancelled;
        if (answer == Answer::kNo) return Outcome::kDeclined;
    }
    if (settings.closeWindows) calls.CloseWindows();
    user.WaitBegins();
    const WaitResult closing = WaitFor(
        settings.timeoutMs,
        [&] {
            const bool running = calls.AnyListedRunning();
            user.Looked();
            return running;
        },
        clock, true);
    user.WaitEnds();
    if (closing == WaitResult::kCancelled) return Outcome::kCancelled;
    if (closing == WaitResult::kGone) return Outcome::kClosed;
    calls.TerminateListed();
    const WaitResult ending = WaitFor(KORVEL_LOOK_AGAIN_MS, [&] { return calls.AnyListedRunning(); }, clock, false);
    return ending == WaitResult::kGone ? Outcome::kTerminated : Outcome::kStillRunning;
}

// Look once, terminate, wait(look again): kNoneRunning, kTerminated or
// kStillRunning.
template <class Calls, class Clock>
Outcome KillFlow(Calls& calls, Clock& clock) {
    if (!calls.AnyListedRunning()) return Outcome::kNoneRunning;
    calls.TerminateListed();
    const WaitResult ending = WaitFor(KORVEL_LOOK_AGAIN_MS, [&] { return calls.AnyListedRunning(); }, clock, false);
    return ending == WaitResult::kGone ? Outcome::kTerminated : Outcome::kStillRunning;
}

}  // namespace korvel
