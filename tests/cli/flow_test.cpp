// korvel stop and korvel kill by the waiting rule, against a stand-in for
// Korvel.dll that runs a scripted program and a clock that moves only when
// the flow pauses. Every time below is exact: a look lands on each multiple
// of KORVEL_LOOK_EVERY_MS after the flow's start (or after a slower pause).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "flows.h"

namespace korvel {
namespace {

constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();

class FakeClock {
public:
    std::uint64_t now = 0;
    std::optional<std::uint64_t> cancelAt;
    std::uint32_t pauseOverrunMs = 0;  // a busy machine: every pause lasts this much longer
    std::vector<std::uint32_t> asked;  // the length of every pause asked for

    std::uint64_t Now() const { return now; }
    bool Pause(std::uint32_t ms, bool cancellable) {
        asked.push_back(ms);
        const std::uint64_t end = now + ms + pauseOverrunMs;
        if (cancellable && cancelAt && *cancelAt <= end) {
            if (*cancelAt > now) now = *cancelAt;
            return true;
        }
        now = end;
        return false;
    }
    bool Cancelled() const { return cancelAt && now >= *cancelAt; }
};

// One program (every process of the listed names), running in the spans
// given; close requests and termination end the span that runs.
struct Span {
    std::uint64_t from;
    std::uint64_t to;  // exclusive
};

class StandIn {
public:
    explicit StandIn(FakeClock& clock, std::vector<Span> script = {}) : spans(std::move(script)), clock_(clock) {}

    std::vector<Span> spans;
    std::optional<std::uint64_t> closesAfterMs;         // none: it ignores the request
    std::optional<std::uint64_t> terminationTakesMs = 0;  // none: it survives termination
    std::optional<std::uint64_t> backAfterMs;           // a watchdog starts it again after an end

    std::vector<std::uint64_t> looks;
    std::vector<std::uint64_t> closes;
    std::vector<std::uint64_t> terminations;

    bool AnyListedRunning() {
        looks.push_back(clock_.now);
        return RunningAt(clock_.now);
    }
    void CloseWindows() {
        closes.push_back(clock_.now);
        if (closesAfterMs) EndAt(clock_.now + *closesAfterMs);
    }
    void TerminateListed() {
        terminations.push_back(clock_.now);
        if (terminationTakesMs) EndAt(clock_.now + *terminationTakesMs);
    }

private:
    bool RunningAt(std::uint64_t t) const {
        for (const auto& span : spans) {
            if (span.from <= t && t < span.to) return true;
        }
        return false;
    }
    void EndAt(std::uint64_t at) {
        for (std::size_t i = 0; i < spans.size(); ++i) {
            if (spans[i].from <= clock_.now && clock_.now < spans[i].to && at < spans[i].to) {
                spans[i].to = at;
                if (backAfterMs) spans.push_back({at + *backAfterMs, kForever});
                return;
            }
        }
    }

    FakeClock& clock_;
};

class FakeUser {
public:
    explicit FakeUser(FakeClock& clock) : clock_(clock) {}

    Answer answer = Answer::kYes;
    bool cancelWhileAsked = false;  // Ctrl+C at the question: the input then reads empty
    int asked = 0;
    int waitsBegun = 0;
    int looked = 0;
    int waitsEnded = 0;

    Answer Ask() {
        ++asked;
        if (cancelWhileAsked) {
            clock_.cancelAt = clock_.now;
            return Answer::kNo;
        }
        return answer;
    }
    void WaitBegins() { ++waitsBegun; }
    void Looked() { ++looked; }
    void WaitEnds() { ++waitsEnded; }

private:
    FakeClock& clock_;
};

struct Run {
    Outcome outcome;
    std::uint64_t endMs;
};

// --- every outcome of stop ------------------------------------------------------

struct StopCase {
    const char* label;
    std::vector<Span> spans;
    std::optional<std::uint64_t> closesAfterMs;
    std::optional<std::uint64_t> terminationTakesMs;
    std::optional<std::uint64_t> backAfterMs;
    Answer answer;
    bool ask;
    Outcome outcome;
    int exitCode;
    std::uint64_t endMs;
    bool terminated;
};

TEST(StopFlow, EveryOutcomeWithItsExitCodeAndTime) {
    const std::vector<Span> always = {{0, kForever}};
    const StopCase cases[] = {
        {"nothing runs", {}, {}, 0, {}, Answer::kYes, true, Outcome::kNoneRunning, 0, 0, false},
        {"the user says no", always, 600, 0, {}, Answer::kNo, true, Outcome::kDeclined, 21, 0, false},
        {"the user cancels", always, 600, 0, {}, Answer::kCancel, true, Outcome::kCancelled, 22, 0, false},
        // Gone at 600: unseen from the look at 750, gone a second later.
        {"it closes when asked", always, 600, 0, {}, Answer::kYes, true, Outcome::kClosed, 10, 1750, false},
        {"it closes, no question", always, 600, 0, {}, Answer::kNo, false, Outcome::kClosed, 10, 1750, false},
        // Seen at the limit (2000), terminated, unseen from 2250.
        {"it ignores the request", always, {}, 0, {}, Answer::kYes, true, Outcome::kTerminated, 11, 3250, true},
        {"it survives termination", always, {}, {}, {}, Answer::kYes, true, Outcome::kStillRunning, 20, 5000,
         true},
        // A watchdog starts it 400 ms after each end: unseen at 500 and 750,
        // seen at the limit; after termination unseen at 2250 only.
        {"a watchdog starts it again", always, 500, 0, 400, Answer::kYes, true, Outcome::kStillRunning, 20, 5000,
         true},
        // Back only after it has been unseen for a second (500 to 1500): gone.
        {"a watchdog that takes longer", always, 500, 0, 1300, Answer::kYes, true, Outcome::kClosed, 10, 1500,
         false},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        StandIn korvel(clock, c.spans);
        korvel.closesAfterMs = c.closesAfterMs;
        korvel.terminationTakesMs = c.terminationTakesMs;
        korvel.backAfterMs = c.backAfterMs;
        FakeUser user(clock);
        user.answer = c.answer;
        StopSettings settings;
        settings.timeoutMs = 2000;
        settings.ask = c.ask;
        const Outcome outcome = StopFlow(korvel, clock, user, settings);
        EXPECT_EQ(outcome, c.outcome) << c.label << ": " << OutcomeWord(outcome);
        EXPECT_EQ(StopExitCode(outcome), c.exitCode) << c.label;
        EXPECT_EQ(clock.now, c.endMs) << c.label;
        EXPECT_EQ(korvel.terminations.size(), c.terminated ? 1u : 0u) << c.label;
        EXPECT_EQ(user.asked, c.ask && !c.spans.empty() ? 1 : 0) << c.label;
        const bool closeAsked = outcome != Outcome::kNoneRunning && outcome != Outcome::kDeclined &&
                                outcome != Outcome::kCancelled;
        EXPECT_EQ(korvel.closes.size(), closeAsked ? 1u : 0u) << c.label;
        for (const std::uint32_t ms : clock.asked) EXPECT_EQ(ms, KORVEL_LOOK_EVERY_MS) << c.label;
    }
}

TEST(StopFlow, OutcomeWordsAndExitCodes) {
    struct Case {
        Outcome outcome;
        const char* word;
        int stop;
        int kill;
    };
    const Case cases[] = {
        {Outcome::kNoneRunning, "none running", 0, 1}, {Outcome::kDeclined, "declined", 21, 20},
        {Outcome::kCancelled, "cancelled", 22, 20},    {Outcome::kClosed, "closed", 10, 20},
        {Outcome::kTerminated, "terminated", 11, 0},   {Outcome::kStillRunning, "still running", 20, 20},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(OutcomeWord(c.outcome), c.word);
        EXPECT_EQ(StopExitCode(c.outcome), c.stop) << c.word;
        if (c.outcome == Outcome::kNoneRunning || c.outcome == Outcome::kTerminated ||
            c.outcome == Outcome::kStillRunning) {
            EXPECT_EQ(KillExitCode(c.outcome), c.kill) << c.word;
        }
    }
}

TEST(StopFlow, WithoutFiltersNoCloseRequestIsSent) {
    FakeClock clock;
    StandIn korvel(clock, {{0, 1000}});
    FakeUser user(clock);
    StopSettings settings;
    settings.timeoutMs = 10000;
    settings.closeWindows = false;
    EXPECT_EQ(StopFlow(korvel, clock, user, settings), Outcome::kClosed);
    EXPECT_TRUE(korvel.closes.empty());
    EXPECT_EQ(clock.now, 2000u) << "unseen from the look at 1000";
}

// --- the program ends just before, at and just after each limit ----------------

TEST(StopFlow, AProgramEndingNearEitherLimit) {
    struct Case {
        const char* label;
        std::vector<Span> spans;  // it ignores requests and survives termination
        Outcome outcome;
        std::uint64_t endMs;
        std::uint64_t terminatedAt;  // 0: not terminated
    };
    // The wait's limit is 2000; after termination at 2000 the look again
    // lasts to 5000.
    const Case cases[] = {
        {"ends one look before the limit", {{0, 1750}}, Outcome::kClosed, 2750, 0},
        {"ends just before the limit", {{0, 1999}}, Outcome::kClosed, 3000, 0},
        {"ends at the limit", {{0, 2000}}, Outcome::kClosed, 3000, 0},
        {"ends just after the limit", {{0, 2001}}, Outcome::kTerminated, 3250, 2000},
        // Unseen at the limit, seen again before a second has passed.
        {"gone at the limit, back before gone", {{0, 1900}, {2600, kForever}}, Outcome::kStillRunning, 5750, 2750},
        {"ends one look before the look again's limit", {{0, 4750}}, Outcome::kTerminated, 5750, 2000},
        {"ends just before the look again's limit", {{0, 4999}}, Outcome::kTerminated, 6000, 2000},
        {"ends at the look again's limit", {{0, 5000}}, Outcome::kTerminated, 6000, 2000},
        {"ends just after the look again's limit", {{0, 5001}}, Outcome::kStillRunning, 5000, 2000},
        // Unseen at the look again's limit, seen again: still running.
        {"gone at the look again's limit, back", {{0, 4900}, {5600, kForever}}, Outcome::kStillRunning, 5750,
         2000},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        StandIn korvel(clock, c.spans);
        korvel.terminationTakesMs.reset();
        FakeUser user(clock);
        StopSettings settings;
        settings.timeoutMs = 2000;
        settings.ask = false;
        EXPECT_EQ(StopFlow(korvel, clock, user, settings), c.outcome) << c.label;
        EXPECT_EQ(clock.now, c.endMs) << c.label;
        if (c.terminatedAt == 0) {
            EXPECT_TRUE(korvel.terminations.empty()) << c.label;
        } else {
            ASSERT_EQ(korvel.terminations.size(), 1u) << c.label;
            EXPECT_EQ(korvel.terminations[0], c.terminatedAt) << c.label;
        }
    }
}

TEST(StopFlow, AZeroLimitTerminatesAtTheFirstLookThatSeesIt) {
    FakeClock clock;
    StandIn korvel(clock, {{0, kForever}});
    FakeUser user(clock);
    StopSettings settings;
    settings.ask = false;
    EXPECT_EQ(StopFlow(korvel, clock, user, settings), Outcome::kTerminated);
    ASSERT_EQ(korvel.terminations.size(), 1u);
    EXPECT_EQ(korvel.terminations[0], 250u);
    EXPECT_EQ(clock.now, 1500u);
}

// --- driven by time, not by a count of looks --------------------------------------

TEST(WaitFor, LooksAfterEachPauseAndCountsElapsedTime) {
    // Looks at every 250 ms; gone at 500, so unseen from 500 and gone at 1500.
    FakeClock clock;
    StandIn korvel(clock, {{0, 500}});
    EXPECT_EQ(WaitFor(10000, [&] { return korvel.AnyListedRunning(); }, clock, false), WaitResult::kGone);
    EXPECT_EQ(korvel.looks, (std::vector<std::uint64_t>{250, 500, 750, 1000, 1250, 1500}));
}

TEST(WaitFor, ABusyMachineWaitsAsLongNotAsManyLooks) {
    struct Case {
        const char* label;
        std::vector<Span> spans;
        WaitResult result;
        std::vector<std::uint64_t> looks;
    };
    // Every pause of 250 ms takes 600.
    const Case cases[] = {
        {"gone after a second, in three looks", {{0, 100}}, WaitResult::kGone, {600, 1200, 1800}},
        {"seen at the limit, in four looks", {{0, kForever}}, WaitResult::kSeen, {600, 1200, 1800, 2400}},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        clock.pauseOverrunMs = 350;
        StandIn korvel(clock, c.spans);
        EXPECT_EQ(WaitFor(2000, [&] { return korvel.AnyListedRunning(); }, clock, false), c.result) << c.label;
        EXPECT_EQ(korvel.looks, c.looks) << c.label;
    }
}

// --- kill -------------------------------------------------------------------------

TEST(KillFlow, TerminatesThenLooksAgainByTheRule) {
    struct Case {
        const char* label;
        std::vector<Span> spans;
        std::optional<std::uint64_t> terminationTakesMs;
        std::optional<std::uint64_t> backAfterMs;
        Outcome outcome;
        int exitCode;
        std::uint64_t endMs;
    };
    const std::vector<Span> always = {{0, kForever}};
    const Case cases[] = {
        {"nothing runs", {}, 0, {}, Outcome::kNoneRunning, 1, 0},
        {"it ends at once", always, 0, {}, Outcome::kTerminated, 0, 1250},
        {"it takes 2 s to end", always, 2000, {}, Outcome::kTerminated, 0, 3000},
        {"it ends at the look again's limit", always, 3000, {}, Outcome::kTerminated, 0, 4000},
        {"it ends just after the limit", always, 3001, {}, Outcome::kStillRunning, 20, 3000},
        {"it survives", always, {}, {}, Outcome::kStillRunning, 20, 3000},
        {"a watchdog starts it again", always, 0, 400, Outcome::kStillRunning, 20, 3000},
        {"a watchdog that takes longer", always, 0, 1300, Outcome::kTerminated, 0, 1250},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        StandIn korvel(clock, c.spans);
        korvel.terminationTakesMs = c.terminationTakesMs;
        korvel.backAfterMs = c.backAfterMs;
        const Outcome outcome = KillFlow(korvel, clock);
        EXPECT_EQ(outcome, c.outcome) << c.label << ": " << OutcomeWord(outcome);
        EXPECT_EQ(KillExitCode(outcome), c.exitCode) << c.label;
        EXPECT_EQ(clock.now, c.endMs) << c.label;
        EXPECT_EQ(korvel.terminations.size(), c.spans.empty() ? 0u : 1u) << c.label;
    }
}

// --- cancel at each step ------------------------------------------------------------

TEST(StopFlow, ACancelBeforeTerminationCancelsAndOneAfterChangesNothing) {
    struct Case {
        const char* label;
        std::optional<std::uint64_t> cancelAt;
        bool cancelWhileAsked;
        bool ask;
        bool survives;  // termination
        Outcome outcome;
        std::uint64_t endMs;
        bool asked;
        bool closed;
        bool terminated;
    };
    // The program ignores the request; the limit is 2000.
    const Case cases[] = {
        {"before the question", 0, false, true, false, Outcome::kCancelled, 0, false, false, false},
        {"at the question", {}, true, true, false, Outcome::kCancelled, 0, true, false, false},
        {"before the wait, no question", 0, false, false, false, Outcome::kCancelled, 0, false, true, false},
        {"during the wait", 1100, false, true, false, Outcome::kCancelled, 1100, true, true, false},
        {"in the wait's last pause", 2000, false, true, false, Outcome::kCancelled, 2000, true, true, false},
        {"after termination, it ends", 2100, false, true, false, Outcome::kTerminated, 3250, true, true, true},
        {"after termination, it survives", 2100, false, true, true, Outcome::kStillRunning, 5000, true, true,
         true},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        clock.cancelAt = c.cancelAt;
        StandIn korvel(clock, {{0, kForever}});
        if (c.survives) korvel.terminationTakesMs.reset();
        FakeUser user(clock);
        user.cancelWhileAsked = c.cancelWhileAsked;
        StopSettings settings;
        settings.timeoutMs = 2000;
        settings.ask = c.ask;
        const Outcome outcome = StopFlow(korvel, clock, user, settings);
        EXPECT_EQ(outcome, c.outcome) << c.label << ": " << OutcomeWord(outcome);
        EXPECT_EQ(clock.now, c.endMs) << c.label;
        EXPECT_EQ(user.asked, c.asked ? 1 : 0) << c.label;
        EXPECT_EQ(korvel.closes.size(), c.closed ? 1u : 0u) << c.label;
        EXPECT_EQ(korvel.terminations.size(), c.terminated ? 1u : 0u) << c.label;
    }
}

TEST(StopFlow, TheDotsMoveOnlyWhileItWaitsForTheClose) {
    FakeClock clock;
    StandIn korvel(clock, {{0, kForever}});
    korvel.terminationTakesMs.reset();
    FakeUser user(clock);
    StopSettings settings;
    settings.timeoutMs = 2000;
    settings.ask = false;
    EXPECT_EQ(StopFlow(korvel, clock, user, settings), Outcome::kStillRunning);
    EXPECT_EQ(user.waitsBegun, 1);
    EXPECT_EQ(user.waitsEnded, 1);
    EXPECT_EQ(user.looked, 8) << "one per look of the wait, 250 to 2000, none after termination";
}

}  // namespace
}  // namespace korvel
