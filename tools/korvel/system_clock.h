// The clock the waiting rule runs on in korvel.exe: the system's tick count,
// pauses that a console cancel (console_cancel.h) may cut short.
#pragma once

#include <windows.h>

#include <cstdint>

namespace korvel {

class SystemClock {
public:
    // `cancel` may be null: nothing cancels.
    explicit SystemClock(HANDLE cancel = nullptr) : cancel_(cancel) {}

    std::uint64_t Now() const { return GetTickCount64(); }
    // True when the cancel came during a cancellable pause (or before it).
    bool Pause(std::uint32_t ms, bool cancellable) const {
        if (cancellable && cancel_ != nullptr) return WaitForSingleObject(cancel_, ms) == WAIT_OBJECT_0;
        Sleep(ms);
        return false;
    }
    bool Cancelled() const { return cancel_ != nullptr && WaitForSingleObject(cancel_, 0) == WAIT_OBJECT_0; }

private:
    HANDLE cancel_;
};

}  // namespace korvel
