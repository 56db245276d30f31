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
// made at the limit itself. kNoneLeft once none has been seen for
// `goneForMs` in a row (0: at the first look that sees none).
WaitEnd WaitWhileListedRun(const KorvelExports& k, ULONGLONG limitMs, ULONGLONG goneForMs,
                           ConsoleDots& dots, HANDLE cancel);

}  // namespace korvel
