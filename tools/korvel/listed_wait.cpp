#include "listed_wait.h"

#include "waiting_rule.h"

namespace korvel {

WaitEnd WaitWhileListedRun(const KorvelExports& k, ULONGLONG limitMs, ConsoleDots& dots, HANDLE cancel) {
    const ULONGLONG start = GetTickCount64();
    for (unsigned look = 0;; ++look) {
        if (k.TestForProcess("") != 1) return WaitEnd::kNoneLeft;
        // Before the limit is read: a look that saw a program shows it,
        // however long the look took.
        if (look % 3 == 0) dots.Show(static_cast<int>(look / 3 % 3) + 1);
        const ULONGLONG elapsed = GetTickCount64() - start;
        if (limitMs != kNoTimeLimit && elapsed >= limitMs) return WaitEnd::kTimeLimit;
        DWORD pause = KORVEL_LOOK_EVERY_MS;
        if (limitMs != kNoTimeLimit && limitMs - elapsed < pause) pause = static_cast<DWORD>(limitMs - elapsed);
        if (cancel != nullptr) {
            if (WaitForSingleObject(cancel, pause) == WAIT_OBJECT_0) return WaitEnd::kCancelled;
        } else {
            Sleep(pause);
        }
    }
}

}  // namespace korvel
