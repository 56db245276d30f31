// The waiting rule that every Korvel host shares, with the same names and
// the same loop: how often to look, how long unseen counts as gone, and how
// long to look again after terminating. The loop is driven by elapsed time,
// never by a count of looks, so a busy machine whose pauses run long still
// waits as long, and a program that a watchdog starts again (it has no name
// for a moment while it starts) is not taken for gone.
//
// Portable on purpose: the loop takes its looks and its clock as arguments,
// so that it is tested on Linux against a stand-in and a fake clock.
#pragma once

#include <cstdint>

namespace korvel {

constexpr std::uint32_t KORVEL_LOOK_EVERY_MS = 250;
constexpr std::uint32_t KORVEL_GONE_FOR_MS = 1000;
constexpr std::uint32_t KORVEL_LOOK_AGAIN_MS = 3000;

enum class WaitResult { kGone, kSeen, kCancelled };

// Looks every KORVEL_LOOK_EVERY_MS until none of the listed programs has
// been seen for KORVEL_GONE_FOR_MS (kGone), or one is seen at or after
// `limitMs` (kSeen). A program unseen at the limit is waited for until it
// has been unseen that long, or is seen again.
//
// `anyListedRunning()` is one look. `clock` has Now() in milliseconds,
// Pause(ms, cancellable), true when a cancel ended the pause (only when
// cancellable), and Cancelled(). With `cancellable`, a cancel during a pause
// ends the wait with kCancelled; without, the pause runs its full length.
template <class Look, class Clock>
WaitResult WaitFor(std::uint64_t limitMs, Look&& anyListedRunning, Clock& clock, bool cancellable) {
    const std::uint64_t began = clock.Now();
    bool unseen = false;  // since unseenSince
    std::uint64_t unseenSince = 0;
    for (;;) {
        if (clock.Pause(KORVEL_LOOK_EVERY_MS, cancellable)) return WaitResult::kCancelled;
        const std::uint64_t t = clock.Now();
        if (anyListedRunning()) {
            unseen = false;
        } else if (!unseen) {
            unseen = true;
            unseenSince = t;
        }
        if (unseen && t - unseenSince >= KORVEL_GONE_FOR_MS) return WaitResult::kGone;
        if (!unseen && t - began >= limitMs) return WaitResult::kSeen;
    }
}

}  // namespace korvel
