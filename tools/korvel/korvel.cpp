// korvel.exe: Korvel.dll at the command prompt. It loads the DLL from its own
// folder at run time and lets the DLL do the work: every command is one or a
// few export calls. Exit codes: 0 yes / done, 1 no / nothing found,
// 2 bad usage (nothing called), 3 Korvel.dll missing or not usable,
// 4 the waiting window could not be shown.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "Korvel.h"

namespace {

constexpr int kYes = 0;
constexpr int kNo = 1;
constexpr int kUsage = 2;
constexpr int kNoLibrary = 3;
constexpr int kNoWindow = 4;

// Termination and close requests complete on their own; the tool checks
// back for this long before saying what it saw.
constexpr DWORD kSettleMs = 3000;
constexpr DWORD kPollMs = 50;

const char kUsageText[] =
    "usage: korvel COMMAND [ARGUMENTS]\n"
    "  running NAME...                   exit 0 when a process of one of the names runs, 1 when none\n"
    "  kill NAME...                      terminate every process of those names\n"
    "  close --class C --title T [--owned]\n"
    "  close --filter C:T[:owned]...     ask matching top-level windows to close\n"
    "  module MODULE [--kill]            detect (exit 0/1) or terminate processes that loaded MODULE\n"
    "  updater detect|close|kill         the standalone updater inside rundll32.exe\n"
    "  wait NAME... [--text TEXT]        show a waiting window until none of the names runs\n"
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
     "Terminates every process with one of the executable names, korvel itself included.\n"
     "Exit 0 when one ran, 1 when none did.\n"},
    {"close",
     "usage: korvel close --class C --title T [--owned]\n"
     "       korvel close --filter C:T[:owned] [--filter ...]\n"
     "Posts a close request to every top-level window whose class is C and title is T\n"
     "(ASCII case ignored); an omitted or empty part matches any. Windows that have an\n"
     "owner take part only with --owned (or :owned). A program may refuse the request.\n"},
    {"module",
     "usage: korvel module MODULE [--kill]\n"
     "Tells whether a process has a module of that file name loaded (exit 0 yes, 1 no);\n"
     "with --kill terminates every such process (exit 0 when one had it, 1 when none).\n"},
    {"updater",
     "usage: korvel updater detect|close|kill\n"
     "The standalone updater: a rundll32.exe process with a module named zelGUI*.\n"
     "detect: exit 0 when it runs. close: asks its windows to close, exit 0 when any was\n"
     "asked. kill: terminates it, exit 0 when a termination succeeded. Otherwise exit 1.\n"},
    {"wait",
     "usage: korvel wait NAME... [--text TEXT]\n"
     "Opens a small window showing TEXT with animated dots until no process with one of\n"
     "the names runs, then closes it. Exit 0 when they ended, 1 when the window was closed\n"
     "first.\n"},
};

struct UsageError {
    std::string reason;
    const char* command = nullptr;  // whose usage to show, or the general one
};

// --- the library -----------------------------------------------------------

struct Korvel {
    decltype(&KV_AddScrollingDotsWhileProcessActive) AddScrollingDotsWhileProcessActive;
    decltype(&KV_AddToProcessList) AddToProcessList;
    decltype(&KV_AddToWindowFilterList) AddToWindowFilterList;
    decltype(&KV_ClearAllLists) ClearAllLists;
    decltype(&KV_ClearProcessList) ClearProcessList;
    decltype(&KV_ClearWindowFilterList) ClearWindowFilterList;
    decltype(&KV_CloseTopLevelWindows) CloseTopLevelWindows;
    decltype(&KV_TerminateProcess) TerminateProcess;
    decltype(&KV_TerminateProcessesByModule) TerminateProcessesByModule;
    decltype(&KV_TerminateStandaloneAUv1) TerminateStandaloneAUv1;
    decltype(&KV_TestForProcess) TestForProcess;
};

std::wstring LibraryPath() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return L"Korvel.dll";
        if (length < path.size()) {
            std::wstring self(path.data(), length);
            return self.substr(0, self.find_last_of(L"\\/") + 1) + L"Korvel.dll";
        }
        path.resize(path.size() * 2);
    }
}

std::string Narrow(const std::wstring& text, UINT codePage) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? size : 1, '\0');
    WideCharToMultiByte(codePage, 0, text.c_str(), -1, result.data(), size, nullptr, nullptr);
    result.resize(size > 0 ? size - 1 : 0);
    return result;
}

void NoLibrary(const std::wstring& path, const char* why) {
    std::fprintf(stderr, "korvel: cannot use %s: %s\n", Narrow(path, CP_ACP).c_str(), why);
}

template <class Function>
bool Resolve(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (function == nullptr) std::fprintf(stderr, "korvel: Korvel.dll lacks the export %s\n", name);
    return function != nullptr;
}

std::optional<Korvel> LoadKorvel() {
    const std::wstring path = LibraryPath();
    // Only the file beside korvel.exe, never one found on the search path.
    const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        NoLibrary(path, GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES
                            ? "the file is missing; korvel.exe needs Korvel.dll in its own folder"
                            : "the file does not load as a 32-bit DLL");
        return std::nullopt;
    }
    Korvel k{};
    bool complete = true;
    complete &= Resolve(module, "KV_AddScrollingDotsWhileProcessActive", k.AddScrollingDotsWhileProcessActive);
    complete &= Resolve(module, "KV_AddToProcessList", k.AddToProcessList);
    complete &= Resolve(module, "KV_AddToWindowFilterList", k.AddToWindowFilterList);
    complete &= Resolve(module, "KV_ClearAllLists", k.ClearAllLists);
    complete &= Resolve(module, "KV_ClearProcessList", k.ClearProcessList);
    complete &= Resolve(module, "KV_ClearWindowFilterList", k.ClearWindowFilterList);
    complete &= Resolve(module, "KV_CloseTopLevelWindows", k.CloseTopLevelWindows);
    complete &= Resolve(module, "KV_TerminateProcess", k.TerminateProcess);
    complete &= Resolve(module, "KV_TerminateProcessesByModule", k.TerminateProcessesByModule);
    complete &= Resolve(module, "KV_TerminateStandaloneAUv1", k.TerminateStandaloneAUv1);
    complete &= Resolve(module, "KV_TestForProcess", k.TestForProcess);
    if (!complete) {
        NoLibrary(path, "it is not the Korvel.dll this tool needs");
        FreeLibrary(module);
        return std::nullopt;
    }
    return k;
}

int PrintVersion() {
    const std::wstring path = LibraryPath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> data(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        length < sizeof *fixed) {
        NoLibrary(path, GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES
                            ? "the file is missing; korvel.exe needs Korvel.dll in its own folder"
                            : "it carries no version resource");
        return kNoLibrary;
    }
    std::printf("Korvel.dll %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
    return kYes;
}

// Calls `gone` until it says yes or the settle time is over.
template <class Check>
bool SettlesWithin(DWORD timeoutMs, Check gone) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (gone()) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(kPollMs);
    }
}

// --- parsed commands ---------------------------------------------------------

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
        } else if (command.name == "close" && option == "--filter") {
            command.filters.push_back(ParseFilter(value(), self));
        } else if (command.name == "module" && option == "--kill") {
            command.kill = true;
        } else if (command.name == "wait" && option == "--text") {
            command.text = value();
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

    if (command.name == "running" || command.name == "kill" || command.name == "wait") {
        needNames("executable name");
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

// "a.exe", "a.exe or b.exe", "a.exe, b.exe or c.exe"
std::string Either(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

// --- the commands --------------------------------------------------------

void FillProcessList(const Korvel& k, const std::vector<std::string>& names) {
    k.ClearProcessList();
    for (const auto& name : names) k.AddToProcessList(name.c_str());
}

int Running(const Korvel& k, const Command& c) {
    FillProcessList(k, c.names);
    if (k.TestForProcess("") == 1) {
        if (c.names.size() == 1) std::printf("%s is running\n", c.names[0].c_str());
        else std::printf("a process named %s is running\n", Either(c.names).c_str());
        return kYes;
    }
    std::printf("no process named %s runs\n", Either(c.names).c_str());
    return kNo;
}

int Kill(const Korvel& k, const Command& c) {
    FillProcessList(k, c.names);
    if (k.TestForProcess("") != 1) {
        std::printf("no process named %s runs; nothing to terminate\n", Either(c.names).c_str());
        return kNo;
    }
    k.TerminateProcess("");
    if (SettlesWithin(kSettleMs, [&] { return k.TestForProcess("") != 1; })) {
        std::printf("terminated every process named %s\n", Either(c.names).c_str());
    } else {
        std::printf("asked to terminate every process named %s; some are still ending\n",
                    Either(c.names).c_str());
    }
    return kYes;
}

std::string Describe(const Filter& f) {
    std::string text = "top-level windows";
    if (!f.className.empty()) text += " of class \"" + f.className + "\"";
    if (!f.title.empty()) text += std::string(f.className.empty() ? "" : " and") + " titled \"" + f.title + "\"";
    text += f.owned ? ", owned ones included" : " without an owner";
    return text;
}

int Close(const Korvel& k, const Command& c) {
    if (c.listMode) {
        k.ClearWindowFilterList();
        for (const auto& f : c.filters) {
            k.AddToWindowFilterList(f.className.c_str(), f.title.c_str(), f.owned ? 1 : 0);
        }
        k.CloseTopLevelWindows("", "", 0);
    } else {
        const Filter& f = c.filters.front();
        k.CloseTopLevelWindows(f.className.c_str(), f.title.c_str(), f.owned ? 1 : 0);
    }
    for (const auto& f : c.filters) std::printf("asked the %s to close\n", Describe(f).c_str());
    std::printf("close requests are only requests: a program may keep its window open\n");
    return kYes;
}

int Module(const Korvel& k, const Command& c) {
    const char* name = c.names.front().c_str();
    if (k.TerminateProcessesByModule(name, KV_MODULE_DETECT) != 1) {
        std::printf("no process has %s loaded\n", name);
        return kNo;
    }
    if (!c.kill) {
        std::printf("a process has %s loaded\n", name);
        return kYes;
    }
    k.TerminateProcessesByModule(name, KV_MODULE_TERMINATE);
    if (SettlesWithin(kSettleMs, [&] { return k.TerminateProcessesByModule(name, KV_MODULE_DETECT) != 1; })) {
        std::printf("terminated every process that had %s loaded\n", name);
    } else {
        std::printf("asked to terminate every process that has %s loaded; some are still ending\n", name);
    }
    return kYes;
}

int Updater(const Korvel& k, const Command& c) {
    const int result = k.TerminateStandaloneAUv1(c.updaterAction);
    switch (c.updaterAction) {
        case KV_UPDATER_DETECT:
            std::printf(result == 1 ? "the standalone updater is running\n"
                                    : "the standalone updater is not running\n");
            break;
        case KV_UPDATER_CLOSE_WINDOWS:
            std::printf(result == 1 ? "asked the standalone updater's windows to close\n"
                                    : "found no standalone updater window to ask\n");
            break;
        default:
            std::printf(result == 1 ? "terminated the standalone updater\n"
                                    : "terminated no standalone updater\n");
            break;
    }
    return result == 1 ? kYes : kNo;
}

// --- wait: a small window, the blocking call on a worker thread -------------

constexpr int kTextControlId = 100;
constexpr UINT kWaitDone = WM_APP + 1;
const wchar_t kWaitWindowClass[] = L"KorvelWaitWindow";

struct WaitJob {
    const Korvel* korvel;
    const Command* command;
    HWND window;
    std::wstring text;
};

DWORD WINAPI WaitWorker(void* parameter) {
    auto* job = static_cast<WaitJob*>(parameter);
    const auto& names = job->command->names;
    // The first name is the call's own; the others wait in the list with it.
    job->korvel->ClearProcessList();
    for (std::size_t i = 1; i < names.size(); ++i) job->korvel->AddToProcessList(names[i].c_str());
    job->korvel->AddScrollingDotsWhileProcessActive(names[0].c_str(),
                                                    reinterpret_cast<KV_HWND>(job->window),
                                                    kTextControlId, job->text.c_str());
    PostMessageW(job->window, kWaitDone, 0, 0);
    return 0;
}

bool g_waitFinished = false;

LRESULT CALLBACK WaitWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kWaitDone:
            g_waitFinished = true;
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_CTLCOLORSTATIC:
            SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

HFONT MessageFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        metrics.lfMessageFont.lfHeight = metrics.lfMessageFont.lfHeight * 4 / 3;
        return CreateFontIndirectW(&metrics.lfMessageFont);
    }
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

int Wait(const Korvel& k, const Command& c) {
    std::wstring text = c.text ? *c.text : L"Waiting for ";
    if (!c.text) {
        for (std::size_t i = 0; i < c.wideNames.size(); ++i) {
            if (i > 0) text += i + 1 == c.wideNames.size() ? L" and " : L", ";
            text += c.wideNames[i];
        }
        text += L" to end";
    }

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WaitWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT));
    windowClass.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    windowClass.lpszClassName = kWaitWindowClass;
    RegisterClassExW(&windowClass);

    const int width = 440, height = 130;
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    const HWND window = CreateWindowExW(
        0, kWaitWindowClass, L"Korvel", style, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
        (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "korvel: cannot open the waiting window (is there a display?)\n");
        return kNoWindow;
    }
    RECT client{};
    GetClientRect(window, &client);
    const HWND label = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT, 24, 0,
                                       client.right - 48, client.bottom, window,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextControlId)),
                                       instance, nullptr);
    const HFONT font = MessageFont();
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // Centre one line of text vertically.
    TEXTMETRICW metrics{};
    const HDC dc = GetDC(label);
    const HGDIOBJ previous = SelectObject(dc, font);
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, previous);
    ReleaseDC(label, dc);
    MoveWindow(label, 24, (client.bottom - metrics.tmHeight) / 2, client.right - 48,
               metrics.tmHeight + 4, FALSE);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);

    std::printf("waiting for %s to end\n", Either(c.names).c_str());
    std::fflush(stdout);

    WaitJob job{&k, &c, window, text};
    const HANDLE worker = CreateThread(nullptr, 0, WaitWorker, &job, 0, nullptr);
    if (worker == nullptr) {
        std::fprintf(stderr, "korvel: cannot start the waiting thread\n");
        DestroyWindow(window);
        return kNoWindow;
    }
    // The worker's text updates are sent to this thread's window: keep pumping.
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (!g_waitFinished) {
        // The window was closed by hand; the library's wait cannot be
        // cancelled, so the process ends with it still running.
        std::printf("the wait was abandoned; %s may still run\n", Either(c.names).c_str());
        std::fflush(stdout);
        ExitProcess(kNo);
    }
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
    DeleteObject(font);
    std::printf("no process named %s runs any more\n", Either(c.names).c_str());
    return kYes;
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

int Run(const std::vector<std::wstring>& args) {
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

    const std::optional<Korvel> korvel = LoadKorvel();
    if (!korvel) return kNoLibrary;
    if (command.name == "running") return Running(*korvel, command);
    if (command.name == "kill") return Kill(*korvel, command);
    if (command.name == "close") return Close(*korvel, command);
    if (command.name == "module") return Module(*korvel, command);
    if (command.name == "updater") return Updater(*korvel, command);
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
