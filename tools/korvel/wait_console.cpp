#include "wait_console.h"

#include <cstdio>

#include "console_cancel.h"
#include "console_dots.h"
#include "exit_codes.h"
#include "listed_wait.h"
#include "text.h"

namespace korvel {

int WaitOnConsole(const KorvelExports& k, const Command& c, const std::wstring& text) {
    const ConsoleCancel cancel;
    // The same lists as the library's wait: every name, cleared afterwards.
    k.ClearProcessList();
    for (const auto& name : c.names) k.AddToProcessList(name.c_str());
    WaitEnd end;
    {
        ConsoleDots dots(text);
        end = WaitWhileListedRun(k, c.timeoutSeconds ? *c.timeoutSeconds * 1000ULL : kNoTimeLimit, dots,
                                 cancel.event());
    }
    k.ClearAllLists();
    const std::string names = Either(c.names);
    switch (end) {
        case WaitEnd::kNoneLeft:
            std::printf("no process named %s runs any more\n", names.c_str());
            return kYes;
        case WaitEnd::kTimeLimit:
            std::printf("a process named %s still runs after %u s\n", names.c_str(), *c.timeoutSeconds);
            return kStillRunning;
        case WaitEnd::kCancelled:
            break;
    }
    std::printf("the wait was abandoned; %s may still run\n", names.c_str());
    return kNo;
}

}  // namespace korvel
