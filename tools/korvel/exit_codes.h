// korvel.exe's exit codes: 0 yes / done, 1 no / nothing found, 2 bad usage
// (nothing called), 3 Korvel.dll missing or not usable, 4 the waiting window
// could not be shown.
#pragma once

namespace korvel {

constexpr int kYes = 0;
constexpr int kNo = 1;
constexpr int kUsage = 2;
constexpr int kNoLibrary = 3;
constexpr int kNoWindow = 4;

}  // namespace korvel
