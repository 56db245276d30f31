// korvel.exe: Korvel.dll at the command prompt. It loads the DLL from its own
// folder at run time and lets the DLL do the work: every command is one or a
// few export calls. The exit codes are in exit_codes.h.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "exit_codes.h"
#include "library.h"
#include "stop_flow.h"
#include "version.h"
#include "wait_window.h"

namespace {

int Run(const std::vector<std::wstring>& args) {
    using namespace korvel;
    Command command;
    try {
        command = Parse(args);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "korvel: %s\n", error.reason.c_str());
        PrintUsage(stderr, error.command);
        return kUsage;
    }
    if (command.help) {
        PrintUsage(stdout, command.name.empty() ? nullptr : command.name.c_str());
        return kYes;
    }
    if (command.name == "--version") return PrintVersion();

    const std::optional<KorvelExports> korvel = LoadKorvel();
    if (!korvel) return kNoLibrary;
    if (command.name == "running") return Running(*korvel, command);
    if (command.name == "kill") return Kill(*korvel, command);
    if (command.name == "close") return Close(*korvel, command);
    if (command.name == "module") return Module(*korvel, command);
    if (command.name == "updater") return Updater(*korvel, command);
    if (command.name == "stop") return Stop(*korvel, command);
    return Wait(*korvel, command);
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args;
    for (int i = 1; argv != nullptr && i < count; ++i) args.emplace_back(argv[i]);
    LocalFree(argv);
    const int code = Run(args);
    std::fflush(stdout);
    return code;
}
