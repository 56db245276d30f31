#include "listed_wait.h"

namespace korvel {
namespace {

constexpr DWORD kLookEveryMs = 250;

}  // namespace

WaitEnd WaitWhileListedRun(const KorvelExports& k, ULONGLONG limitMs, ULONGLONG goneForMs,
                           ConsoleDots& dots, HANDLE cancel) {
    const ULONGLONG start = GetTickCount64();
    bool gone = false;
    ULONGLONG goneSince = 0;
    for (unsigned look = 0;; ++look) {
        const ULONGLONG now = GetTickCount64();
        if (k.TestForProcess("") != 1) {
            if (!gone) goneSince = now;
            gone = true;
            if (now - goneSince >= goneForMs) return WaitEnd::kNoneLeft;
        } else {
            gone = false;
        }
        const ULONGLONG elapsed = GetTickCount64() - start;
        // At the limit, a program gone but not yet for goneForMs is waited for.
        if (!gone && limitMs != kNoTimeLimit && elapsed >= limitMs) return WaitEnd::kTimeLimit;
        if (look % 3 == 0) dots.Show(static_cast<int>(look / 3 % 3) + 1);
        DWORD pause = kLookEveryMs;
        if (!gone && limitMs != kNoTimeLimit && limitMs - elapsed < pause) {
            pause = static_cast<DWORD>(limitMs - elapsed);
        }
        if (cancel != nullptr) {
            if (WaitForSingleObject(cancel, pause) == WAIT_OBJECT_0) return WaitEnd::kCancelled;
        } else {
            Sleep(pause);
        }
    }
}

}  // namespace korvel
