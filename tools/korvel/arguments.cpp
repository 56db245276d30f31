#include "arguments.h"

#include <windows.h>

#include "Korvel.h"
#include "text.h"

namespace korvel {
namespace {

const char kUsageText[] =
    "usage: korvel COMMAND [ARGUMENTS]\n"
    "  running NAME...                   exit 0 when a process of one of the names runs, 1 when none\n"
    "  kill NAME...                      terminate every process of those names\n"
    "  close --class C --title T [--owned]\n"
    "  close --filter C:T[:owned]...     ask matching top-level windows to close\n"
    "  module MODULE [--kill]            detect (exit 0/1) or terminate processes that loaded MODULE\n"
    "  updater detect|close|kill         the standalone updater inside rundll32.exe\n"
    "  wait NAME... [--text TEXT] [--timeout S] [--console]\n"
    "                                    wait until none of the names runs, with animated dots\n"
    "  stop NAME... [--filter C:T[:owned]]... [--timeout S] [--yes] [--console] [--text TEXT]\n"
    "                                    ask, close, wait, then terminate what still runs\n"
    "  --version                         the version of Korvel.dll\n"
    "Every command takes --help. Names are executable or module file names, such as app.exe.\n";

struct CommandHelp {
    const char* name;
    const char* text;
};

const CommandHelp kCommandHelp[] = {
    {"running",
     "usage: korvel running NAME...\n"
     "Tells whether a process with one of the executable names runs (ASCII case ignored).\n"
     "Exit 0 when one runs, 1 when none.\n"},
    {"kill",
     "usage: korvel kill NAME...\n"
     "Terminates every process with one of the executable names, korvel itself included,\n"
     "then looks again every 250 ms for up to 3 s, as stop does: gone (none seen for 1 s),\n"
     "exit 0; one still runs (it came back or did not end), exit 20. Exit 1 when none ran.\n"},
    {"close",
     "usage: korvel close --class C --title T [--owned]\n"
     "       korvel close --filter C:T[:owned] [--filter ...]\n"
     "Posts a close request to every top-level window whose class is C and title is T\n"
     "(ASCII case ignored); an omitted or empty part matches any. Windows that have an\n"
     "owner take part only with --owned (or :owned). A program may refuse the request.\n"},
    {"module",
     "usage: korvel module MODULE [--kill]\n"
     "Tells whether a process has a module of that file name loaded (exit 0 yes, 1 no);\n"
     "with --kill terminates every such process and looks again as kill does (exit 0 when\n"
     "they are gone, 20 when one still has it loaded, 1 when none had it).\n"},
    {"updater",
     "usage: korvel updater detect|close|kill\n"
     "The standalone updater: a rundll32.exe process with a module named zelGUI*.\n"
     "detect: exit 0 when it runs. close: asks its windows to close, exit 0 when any was\n"
     "asked. kill: terminates it, exit 0 when a termination succeeded. Otherwise exit 1.\n"},
    {"wait",
     "usage: korvel wait NAME... [--text TEXT] [--timeout S] [--console]\n"
     "Opens a small window showing TEXT with animated dots until no process with one of\n"
     "the names runs, then closes it. With --console, or where no window can be opened\n"
     "(no display), the dots go on one line of standard output instead, every 750 ms.\n"
     "--timeout S gives up after S seconds (0 to 86400); without it the wait has no limit.\n"
     "Exit 0 when they ended, 20 when one still ran at the limit, 1 when the window was\n"
     "closed or Ctrl+C pressed first (the programs may still run).\n"},
    {"stop",
     "usage: korvel stop NAME... [--filter C:T[:owned]]... [--timeout S] [--yes] [--console]\n"
     "                  [--text TEXT]\n"
     "Closes running programs, in place of taskkill /IM and then taskkill /F /IM:\n"
     "  1. looks for a process with one of the names; none: exit 0;\n"
     "  2. asks \"Close NAME...? [y/N]\" on the console and reads the answer from standard\n"
     "     input, unless --yes; anything but y or yes, an empty line, or no input at all\n"
     "     (a closed or redirected empty input, no console) is a no: exit 21;\n"
     "  3. posts a close request to the top-level windows of each --filter (as close does;\n"
     "     without a filter none is sent, and the programs only get time to end);\n"
     "  4. waits up to S seconds (default 10, 0 to 86400), looking every 250 ms, with\n"
     "     TEXT (default \"Waiting for NAME... to close\") and animated dots on one line of\n"
     "     standard output; gone (none seen for 1 s): exit 10. One that is unseen at the\n"
     "     limit is waited for until it has been unseen for 1 s, or is seen again;\n"
     "  5. terminates every process with one of the names;\n"
     "  6. looks again every 250 ms for up to 3 s: gone (none seen for 1 s), exit 11; one\n"
     "     still runs (it came back), exit 20.\n"
     "Ctrl+C or Ctrl+Break at the question or during the wait cancels: nothing is\n"
     "terminated, exit 22; after the termination it changes nothing.\n"
     "Exit 3 when Korvel.dll is missing or cannot be used (for instance the other\n"
     "architecture's), 2 on bad usage, korvel's own name among the names included. The\n"
     "dots are always on the console; --console is accepted as for wait.\n"},
};

// Whole seconds, 0 to kMaxTimeoutSeconds.
unsigned ParseSeconds(const std::wstring& text, const char* command) {
    unsigned long long value = 0;
    bool valid = !text.empty() && text.size() <= 6;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') valid = false;
        else value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    if (!valid || value > kMaxTimeoutSeconds) {
        throw UsageError{"--timeout needs whole seconds from 0 to " +
                             std::to_string(kMaxTimeoutSeconds) + ", got " + Narrow(text, CP_ACP),
                         command};
    }
    return static_cast<unsigned>(value);
}

// Executable and module names go to the library as ANSI strings; a name that
// the code page cannot hold would be looked for under a different name.
std::string ToAnsi(const std::wstring& text, const char* what, const char* command) {
    BOOL lossy = FALSE;
    std::string result;
    if (!text.empty()) {
        const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, nullptr,
                                             0, nullptr, &lossy);
        result.assign(size > 0 ? size : 1, '\0');
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, result.data(), size,
                            nullptr, &lossy);
        result.resize(size > 0 ? size - 1 : 0);
    }
    if (lossy) throw UsageError{std::string(what) + " " + Narrow(text, CP_ACP) +
                                    " cannot be written in this system's ANSI code page",
                                command};
    return result;
}

// This program's file name, without its folder.
std::wstring OwnFileName() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            const std::wstring full(path.data(), length);
            return full.substr(full.find_last_of(L"\\/") + 1);
        }
        path.resize(path.size() * 2);
    }
}

// Equal as the library compares names: ASCII letters without case.
bool SameAsciiFolded(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

Filter ParseFilter(const std::wstring& spec, const char* command) {
    // C:T[:owned]; the title may itself hold colons.
    const auto colon = spec.find(L':');
    if (colon == std::wstring::npos) {
        throw UsageError{"--filter needs CLASS:TITLE[:owned], got " + Narrow(spec, CP_ACP), command};
    }
    Filter filter;
    std::wstring title = spec.substr(colon + 1);
    const std::wstring ownedSuffix = L":owned";
    if (title.size() >= ownedSuffix.size() &&
        title.compare(title.size() - ownedSuffix.size(), ownedSuffix.size(), ownedSuffix) == 0) {
        filter.owned = true;
        title.resize(title.size() - ownedSuffix.size());
    }
    filter.className = ToAnsi(spec.substr(0, colon), "the class", command);
    filter.title = ToAnsi(title, "the title", command);
    if (filter.className.empty() && filter.title.empty()) {
        // The library would ask every top-level window to close.
        throw UsageError{"a filter needs a class or a title", command};
    }
    return filter;
}

}  // namespace

Command Parse(const std::vector<std::wstring>& args) {
    if (args.empty()) throw UsageError{"no command given"};
    Command command;
    if (args[0] == L"--help" || args[0] == L"-h" || args[0] == L"/?") {
        command.help = true;
        return command;
    }
    if (args[0] == L"--version") {
        if (args.size() > 1) throw UsageError{"--version takes no arguments"};
        command.name = "--version";
        return command;
    }
    const CommandHelp* known = nullptr;
    for (const auto& entry : kCommandHelp) {
        if (Narrow(args[0], CP_UTF8) == entry.name) known = &entry;
    }
    if (known == nullptr) throw UsageError{"unknown command " + Narrow(args[0], CP_ACP)};
    command.name = known->name;
    const char* self = known->name;

    const bool waits = command.name == "wait" || command.name == "stop";
    std::optional<std::wstring> className, title;
    bool owned = false;
    std::vector<std::wstring> positional;
    bool optionsEnd = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        if (optionsEnd || arg.size() < 2 || arg[0] != L'-') {
            positional.push_back(arg);
            continue;
        }
        auto value = [&]() -> const std::wstring& {
            if (i + 1 >= args.size()) throw UsageError{Narrow(arg, CP_ACP) + " needs a value", self};
            return args[++i];
        };
        const std::string option = Narrow(arg, CP_ACP);
        if (option == "--") {
            optionsEnd = true;
        } else if (option == "--help" || option == "-h") {
            command.help = true;
        } else if (command.name == "close" && option == "--class") {
            className = value();
        } else if (command.name == "close" && option == "--title") {
            title = value();
        } else if (command.name == "close" && option == "--owned") {
            owned = true;
        } else if ((command.name == "close" || command.name == "stop") && option == "--filter") {
            command.filters.push_back(ParseFilter(value(), self));
        } else if (command.name == "module" && option == "--kill") {
            command.kill = true;
        } else if (waits && option == "--text") {
            command.text = value();
        } else if (waits && option == "--timeout") {
            command.timeoutSeconds = ParseSeconds(value(), self);
        } else if (waits && option == "--console") {
            command.console = true;
        } else if (command.name == "stop" && option == "--yes") {
            command.yes = true;
        } else {
            throw UsageError{"unknown option " + option + " for " + command.name, self};
        }
    }
    if (command.help) return command;

    auto needNames = [&](const char* what) {
        if (positional.empty()) throw UsageError{command.name + " needs at least one " + what, self};
        for (const auto& name : positional) {
            if (name.empty()) throw UsageError{std::string("an empty ") + what + " matches nothing", self};
            command.names.push_back(ToAnsi(name, what, self));
            command.wideNames.push_back(name);
        }
    };

    if (command.name == "running" || command.name == "kill" || waits) {
        needNames("executable name");
        if (command.name == "stop" && !command.timeoutSeconds) {
            command.timeoutSeconds = kDefaultStopTimeoutSeconds;
        }
        if (command.name == "stop") {
            // The flow would terminate itself and end with exit code 0, which
            // a batch file would read as "none running".
            const std::wstring ownName = OwnFileName();
            for (const auto& name : command.wideNames) {
                if (SameAsciiFolded(name, ownName)) {
                    throw UsageError{"stop cannot stop " + Narrow(name, CP_ACP) +
                                         ": that is the name of korvel itself",
                                     self};
                }
            }
        }
    } else if (command.name == "module") {
        if (positional.size() != 1) throw UsageError{"module needs exactly one module name", self};
        needNames("module name");
    } else if (command.name == "updater") {
        if (positional.size() != 1) throw UsageError{"updater needs one of detect, close, kill", self};
        const std::string action = Narrow(positional[0], CP_ACP);
        if (action == "detect") command.updaterAction = KV_UPDATER_DETECT;
        else if (action == "close") command.updaterAction = KV_UPDATER_CLOSE_WINDOWS;
        else if (action == "kill") command.updaterAction = KV_UPDATER_TERMINATE;
        else throw UsageError{"unknown updater action " + action, self};
    } else if (command.name == "close") {
        if (!positional.empty()) {
            throw UsageError{"unexpected argument " + Narrow(positional[0], CP_ACP), self};
        }
        const bool single = className || title || owned;
        if (single && !command.filters.empty()) {
            throw UsageError{"give either --class/--title/--owned or --filter, not both", self};
        }
        if (command.filters.empty()) {
            Filter filter;
            filter.className = className ? ToAnsi(*className, "the class", self) : "";
            filter.title = title ? ToAnsi(*title, "the title", self) : "";
            filter.owned = owned;
            if (filter.className.empty() && filter.title.empty()) {
                throw UsageError{"close needs a non-empty --class or --title, or a --filter", self};
            }
            command.filters.push_back(filter);
        } else {
            command.listMode = true;
        }
    }
    return command;
}

void PrintUsage(FILE* stream, const char* command) {
    for (const auto& entry : kCommandHelp) {
        if (command != nullptr && std::string(command) == entry.name) {
            std::fputs(entry.text, stream);
            return;
        }
    }
    std::fputs(kUsageText, stream);
}

}  // namespace korvel
