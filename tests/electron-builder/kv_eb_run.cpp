// Runs an installer (or uninstaller) the way a user would meet it, and says
// what happened: the message boxes it showed (and the button pressed in each),
// the texts its page's status line showed, every process it started (itself
// and its descendants, looked for every few milliseconds), its exit code and
// how long it ran.
//
//   kv_eb_run.exe [--answer TEXT=BUTTON[,BUTTON]...]... [--next] [--click ID[:CAPTION]]
//                 [--timeout SECONDS] -- PROGRAM [ARG]...
//
// --next clicks the installer window's Next / Install / Finish button
// whenever it is enabled, as a user going through the pages does. --click
// clicks the installer window's button of that identifier once, as soon as
// it is enabled while Next is not (the Cancel button of a wait, say) and
// every --answer has been given at least once; --click ID:CAPTION only once
// it also shows CAPTION (ampersands left out). Several --click options click
// in their order, each after the one before.
// BUTTON is ok, cancel, retry, abort or ignore. The n-th box whose text holds TEXT gets the
// n-th button (the last one again after that); a box no rule matches is left
// open and reported. At the time limit the program is terminated. Prints, one
// a line: "box <text>", "pressed <button>", "unanswered", "text <status line>"
// (each new text of the InstFiles page's status line, control 1006, where
// the wait shows its text), "timeout" (with "button <id> enabled|disabled
// <caption>" for Next, Cancel and Back), then "child <name>" for each process
// it started, "exit <code>", "ms <elapsed>". A child that Wine still starts
// has no name yet: it is looked at again until it has one ("child (gone
// unnamed)" if it ended first).
// Exit code 0 when the program ended by itself, 1 at the time limit, 2 for
// bad usage or a failed start.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The n-th box that holds text gets the n-th button; the last one repeats.
struct Rule {
    std::wstring text;
    std::vector<std::wstring> buttons;
    size_t used = 0;
};

int ButtonId(const std::wstring& name) {
    return name == L"ok" ? IDOK : name == L"cancel" ? IDCANCEL : name == L"retry" ? IDRETRY
         : name == L"abort" ? IDABORT : name == L"ignore" ? IDIGNORE : 0;
}

std::string Utf8(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
    return out;
}

void Say(const char* tag, const std::wstring& text) {
    std::string line = Utf8(text);
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    std::printf("%s %s\n", tag, line.c_str());
    std::fflush(stdout);
}

const wchar_t kGoneUnnamed[] = L"(gone unnamed)";

std::vector<PROCESSENTRY32W> Processes() {
    std::vector<PROCESSENTRY32W> entries;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return entries;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        entries.push_back(entry);
    CloseHandle(snapshot);
    return entries;
}

// The installer and every process it started, by parent, as far as the
// snapshots show them, with the name each showed last: under Wine a process
// shows an empty name while it is being started.
void FollowFamily(DWORD root, std::set<DWORD>& family, std::map<DWORD, std::wstring>& children) {
    const std::vector<PROCESSENTRY32W> entries = Processes();
    if (entries.empty()) return;
    family.insert(root);
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& each : entries) {
            if (!family.count(each.th32ParentProcessID) || each.th32ProcessID == root) continue;
            grew = family.insert(each.th32ProcessID).second || grew;
            if (each.szExeFile[0] != L'\0' || !children.count(each.th32ProcessID))
                children[each.th32ProcessID] = each.szExeFile;
        }
    }
    // One seen only while it was being started, and gone since.
    for (auto& child : children) {
        if (!child.second.empty()) continue;
        bool present = false;
        for (const auto& each : entries) present = present || each.th32ProcessID == child.first;
        if (!present) child.second = kGoneUnnamed;
    }
}

bool AnyUnnamed(const std::map<DWORD, std::wstring>& children) {
    for (const auto& child : children)
        if (child.second.empty()) return true;
    return false;
}

struct BoxSearch {
    const std::set<DWORD>* family;
    std::vector<HWND> boxes;
};

BOOL CALLBACK CollectBox(HWND window, LPARAM state) {
    auto* search = reinterpret_cast<BoxSearch*>(state);
    wchar_t className[32];
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (search->family->count(pid) && IsWindowVisible(window) &&
        GetClassNameW(window, className, 32) && lstrcmpW(className, L"#32770") == 0)
        search->boxes.push_back(window);
    return TRUE;
}

BOOL CALLBACK FindPage(HWND child, LPARAM state) {
    wchar_t className[32];
    if (GetClassNameW(child, className, 32) && lstrcmpW(className, L"#32770") == 0) {
        *reinterpret_cast<bool*>(state) = true;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectText(HWND child, LPARAM state) {
    wchar_t className[32], text[2048];
    if (GetClassNameW(child, className, 32) && lstrcmpiW(className, L"Static") == 0 &&
        GetWindowTextW(child, text, 2048) > 0) {
        auto* all = reinterpret_cast<std::wstring*>(state);
        if (!all->empty()) *all += L" ";
        *all += text;
    }
    return TRUE;
}

bool IsInstallerWindow(HWND window) {
    bool hasPage = false;
    EnumChildWindows(window, FindPage, reinterpret_cast<LPARAM>(&hasPage));
    return hasPage;
}

BOOL CALLBACK FindStatusLine(HWND child, LPARAM state) {
    wchar_t className[32];
    HWND line = nullptr;
    if (GetClassNameW(child, className, 32) && lstrcmpW(className, L"#32770") == 0 &&
        (line = GetDlgItem(child, 1006)) != nullptr) {
        *reinterpret_cast<HWND*>(state) = line;
        return FALSE;
    }
    return TRUE;
}

// The status line's text, asked with a time limit: the page's thread may be
// busy for a moment, and this loop must not hang on it.
bool StatusLine(HWND installer, std::wstring& text) {
    HWND line = nullptr;
    EnumChildWindows(installer, FindStatusLine, reinterpret_cast<LPARAM>(&line));
    if (line == nullptr) return false;
    wchar_t buffer[1024];
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(line, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer),
                             SMTO_ABORTIFHUNG, 200, &length))
        return false;
    text.assign(buffer, length < 1024 ? length : 1023);
    return true;
}

// A message box is a dialog with a text; the installer's own window, a
// dialog too, holds its page as a child dialog.
bool Answer(HWND box, std::vector<Rule>& rules) {
    if (IsInstallerWindow(box)) return true;
    std::wstring text;
    EnumChildWindows(box, CollectText, reinterpret_cast<LPARAM>(&text));
    if (text.empty()) return false;
    Say("box", text);
    for (auto& rule : rules) {
        if (text.find(rule.text) == std::wstring::npos) continue;
        const std::wstring& name = rule.buttons[std::min(rule.used, rule.buttons.size() - 1)];
        ++rule.used;
        HWND button = GetDlgItem(box, ButtonId(name));
        if (button == nullptr) continue;
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(ButtonId(name), BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
        Say("pressed", name);
        return true;
    }
    Say("unanswered", L"");
    return true;
}

// An empty caption matches any.
bool HasCaption(HWND button, const std::wstring& caption) {
    if (caption.empty()) return true;
    wchar_t text[256];
    GetWindowTextW(button, text, 256);
    std::wstring shown;
    for (const wchar_t* c = text; *c; ++c)
        if (*c != L'&') shown += *c;
    return shown == caption;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<Rule> rules;
    DWORD timeoutMs = 120000;
    bool next = false;
    std::vector<std::pair<int, std::wstring>> clicks;  // identifier, caption
    int first = 1;
    for (; first < argc; ++first) {
        std::wstring option = argv[first];
        if (option == L"--") { ++first; break; }
        if (option == L"--timeout" && first + 1 < argc) {
            timeoutMs = static_cast<DWORD>(_wtoi(argv[++first])) * 1000;
        } else if (option == L"--next") {
            next = true;
        } else if (option == L"--click" && first + 1 < argc) {
            std::wstring option = argv[++first];
            size_t colon = option.find(L':');
            clicks.emplace_back(_wtoi(option.c_str()),
                                colon == std::wstring::npos ? L"" : option.substr(colon + 1));
        } else if (option == L"--answer" && first + 1 < argc) {
            std::wstring option = argv[++first];
            size_t equals = option.rfind(L'=');
            if (equals == std::wstring::npos) { std::fprintf(stderr, "bad --answer\n"); return 2; }
            Rule rule{option.substr(0, equals), {}};
            std::wstring names = option.substr(equals + 1) + L",";
            for (size_t at = 0, comma; (comma = names.find(L',', at)) != std::wstring::npos; at = comma + 1) {
                rule.buttons.push_back(names.substr(at, comma - at));
                if (ButtonId(rule.buttons.back()) == 0) { std::fprintf(stderr, "bad --answer\n"); return 2; }
            }
            rules.push_back(rule);
        } else {
            std::fprintf(stderr, "usage: kv_eb_run [--answer TEXT=BUTTON[,BUTTON]...]... [--next] [--click ID[:CAPTION]] [--timeout S] -- PROGRAM [ARG]...\n");
            return 2;
        }
    }
    if (first >= argc) { std::fprintf(stderr, "no program\n"); return 2; }

    std::wstring commandLine;
    for (int i = first; i < argc; ++i) {
        if (!commandLine.empty()) commandLine += L" ";
        std::wstring argument = argv[i];
        // Installers read "_?=DIR" unquoted, and NSIS options are plain words.
        if (argument.find(L' ') != std::wstring::npos && argument.rfind(L"_?=", 0) != 0)
            commandLine += L"\"" + argument + L"\"";
        else
            commandLine += argument;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    LARGE_INTEGER frequency, started, ended;
    QueryPerformanceFrequency(&frequency);
    BOOL ok = FALSE;
    // Wine now and then loses a start (ERROR_INTERNAL_ERROR) before the
    // program runs: try again, up to three times.
    for (int attempt = 1; attempt <= 3 && !ok; ++attempt) {
        QueryPerformanceCounter(&started);
        ok = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process);
        if (!ok && GetLastError() != ERROR_INTERNAL_ERROR) break;
        if (!ok) std::fprintf(stderr, "a start Wine lost, attempt %d of 3\n", attempt);
    }
    if (!ok) { std::fprintf(stderr, "cannot start, error %lu\n", GetLastError()); return 2; }
    CloseHandle(process.hThread);

    std::set<DWORD> family;
    std::map<DWORD, std::wstring> children;
    std::set<HWND> seen;
    std::wstring shownText;
    DWORD start = GetTickCount(), lastClick = 0;
    int result = 0;
    for (;;) {
        FollowFamily(process.dwProcessId, family, children);
        BoxSearch search{&family, {}};
        EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&search));
        for (HWND box : search.boxes)
            if (!seen.count(box) && Answer(box, rules)) seen.insert(box);
        for (HWND window : search.boxes) {
            std::wstring text;
            if (IsInstallerWindow(window) && StatusLine(window, text) && text != shownText) {
                shownText = text;
                Say("text", text);
            }
        }
        bool answered = std::all_of(rules.begin(), rules.end(), [](const Rule& rule) { return rule.used > 0; });
        if (!clicks.empty() && answered) {
            const int clickId = clicks.front().first;
            for (HWND window : search.boxes) {
                HWND button = GetDlgItem(window, clickId);
                HWND nextButton = GetDlgItem(window, IDOK);
                // The identifier is read again after the button was seen
                // enabled: Korvel's wait gives Cancel another identifier
                // before it enables it, so a button found by its old one
                // just then is not clicked by mistake.
                if (IsInstallerWindow(window) && button && IsWindowVisible(button) &&
                    IsWindowEnabled(button) && GetDlgCtrlID(button) == clickId &&
                    HasCaption(button, clicks.front().second) &&
                    !(nextButton && IsWindowEnabled(nextButton))) {
                    PostMessageW(button, BM_CLICK, 0, 0);
                    std::printf("clicked %d\n", clickId);
                    clicks.erase(clicks.begin());
                    break;
                }
            }
        }
        if (next && GetTickCount() - lastClick >= 500) {
            for (HWND window : search.boxes) {
                HWND button = GetDlgItem(window, IDOK);
                if (IsInstallerWindow(window) && button && IsWindowVisible(button) &&
                    IsWindowEnabled(button)) {
                    PostMessageW(button, BM_CLICK, 0, 0);
                    lastClick = GetTickCount();
                }
            }
        }
        if (WaitForSingleObject(process.hProcess, 5) == WAIT_OBJECT_0) break;
        if (GetTickCount() - start >= timeoutMs) {
            Say("timeout", L"");
            // What the installer window showed: its buttons' captions and states.
            for (HWND window : search.boxes) {
                if (!IsInstallerWindow(window)) continue;
                for (int id : {IDOK, IDCANCEL, 3}) {
                    HWND button = GetDlgItem(window, id);
                    wchar_t text[128] = L"";
                    if (button) GetWindowTextW(button, text, 128);
                    std::printf("button %d %s %s\n", id, button && IsWindowEnabled(button) ? "enabled" : "disabled",
                                Utf8(text).c_str());
                }
            }
            TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, 5000);
            result = 1;
            break;
        }
    }
    QueryPerformanceCounter(&ended);
    // A child still being started is looked at again until it shows its
    // name or has gone; a busy machine can take seconds to start one.
    for (DWORD waited = GetTickCount(); AnyUnnamed(children) && GetTickCount() - waited < 30000;) {
        Sleep(20);
        FollowFamily(process.dwProcessId, family, children);
    }
    for (const auto& child : children) Say("child", child.second.empty() ? L"(unnamed)" : child.second);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    std::printf("exit %lu\nms %lld\n", code,
                static_cast<long long>((ended.QuadPart - started.QuadPart) * 1000 / frequency.QuadPart));
    return result;
}
