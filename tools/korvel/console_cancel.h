// Ctrl+C and Ctrl+Break on the console while korvel waits: instead of
// ending the process, they set an event that the wait watches.
#pragma once

#include <windows.h>

namespace korvel {

// Installs the handler for the lifetime of the object.
class ConsoleCancel {
public:
    ConsoleCancel();
    ~ConsoleCancel();
    ConsoleCancel(const ConsoleCancel&) = delete;
    ConsoleCancel& operator=(const ConsoleCancel&) = delete;

    // Signalled once Ctrl+C or Ctrl+Break was pressed; null when no event
    // could be made (the keys then end the process as usual).
    HANDLE event() const { return event_; }

private:
    HANDLE event_;
};

}  // namespace korvel
