// The wait that the library's own lacks: a time limit and a cancel. It
// looks for the names of the process list every 250 ms, as the library's
// wait does, and moves the dots on every third look.
#pragma once

#include <windows.h>

#include "console_dots.h"
#include "library.h"

namespace korvel {

enum class WaitEnd { kNoneLeft, kTimeLimit, kCancelled };

// No time limit.
constexpr ULONGLONG kNoTimeLimit = ~0ULL;

// Waits while a process of a name in the process list runs, up to
// `limitMs`, or until `cancel` (may be null) is signalled. The last look is
// made at the limit itself.
WaitEnd WaitWhileListedRun(const KorvelExports& k, ULONGLONG limitMs, ConsoleDots& dots,
                           HANDLE cancel);

}  // namespace korvel
