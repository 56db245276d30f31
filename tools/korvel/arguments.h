// The command line of korvel.exe: what each command accepts, its help text,
// and the parsed command. Parsing calls nothing in Korvel.dll, so bad usage
// is reported before the library is loaded.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

struct Filter {
    std::string className;
    std::string title;
    bool owned = false;
};

struct Command {
    std::string name;
    bool help = false;
    std::vector<std::string> names;  // running, kill, wait, stop; module holds one
    std::vector<std::wstring> wideNames;
    std::vector<Filter> filters;       // close, stop
    bool listMode = false;  // close: --filter given
    bool kill = false;      // module
    int updaterAction = -1;
    std::optional<std::wstring> text;  // wait, stop
    std::optional<unsigned> timeoutSeconds;  // wait (none: no limit), stop
    bool yes = false;      // stop: do not ask
    bool console = false;  // wait, stop: dots on the console
};

// stop's time limit when none is given.
constexpr unsigned kDefaultStopTimeoutSeconds = 10;
// The longest --timeout: a day.
constexpr unsigned kMaxTimeoutSeconds = 86400;

struct UsageError {
    std::string reason;
    const char* command = nullptr;  // whose usage to show, or the general one
};

// The command in `args` (the arguments after the program name); throws
// UsageError when they do not make one.
Command Parse(const std::vector<std::wstring>& args);

// The usage of `command`, or the general usage when it is null or unknown.
void PrintUsage(FILE* stream, const char* command);

}  // namespace korvel
