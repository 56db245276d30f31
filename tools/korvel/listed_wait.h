// korvel wait on the console: the library's own wait (it ends at the first
// look that sees none of the names, as the waiting window does), with a time
// limit and a cancel added. It looks every KORVEL_LOOK_EVERY_MS, as the
// library's wait does, and moves the dots on every third look. korvel stop
// and kill wait by the waiting rule instead (waiting_rule.h).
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
WaitEnd WaitWhileListedRun(const KorvelExports& k, ULONGLONG limitMs, ConsoleDots& dots, HANDLE cancel);

}  // namespace korvel
