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
    std::vector<std::string> names;  // running, kill, wait; module holds one
    std::vector<std::wstring> wideNames;
    std::vector<Filter> filters;
    bool listMode = false;  // close: --filter given
    bool kill = false;      // module
    int updaterAction = -1;
    std::optional<std::wstring> text;  // wait
};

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
