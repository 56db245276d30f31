// korvel.exe's exit codes. The one-shot commands: 0 yes / done, 1 no /
// nothing found. Every command: 2 bad usage (nothing called), 3 Korvel.dll
// missing or not usable. `stop` has one code per outcome of its flow, and
// `wait --timeout` shares "still running" with it, so that a batch file
// reads the same number from both.
#pragma once

namespace korvel {

constexpr int kYes = 0;
constexpr int kNo = 1;
constexpr int kUsage = 2;
constexpr int kNoLibrary = 3;

// korvel stop
constexpr int kNoneRunning = 0;
constexpr int kClosed = 10;
constexpr int kTerminated = 11;
constexpr int kStillRunning = 20;  // also wait --timeout at the limit
constexpr int kDeclined = 21;
constexpr int kCancelled = 22;

}  // namespace korvel
