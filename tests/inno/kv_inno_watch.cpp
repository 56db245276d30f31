// Watches an Inno Setup wizard or uninstaller from outside, the way a user
// sees it: it answers message boxes, reads the waiting text with WM_GETTEXT
// sent with a one-second time limit (a thread that dispatches messages
// answers, a frozen one does not), clicks Cancel, and reads the message that
// stops Setup. The steps run in the order given:
//
//   kv_inno_watch.exe --notes FILE [--text BASE] [--control HWND] [--cancel HWND] STEP...
//
//   --answer MARKER=yes|no|ok  click that button of the message box whose text
//                              holds MARKER (empty: any box of the watched process)
//   --watch                    read the waiting text every 50 ms until BASE with
//                              ".", ".." and "..." has shown in that order, the
//                              control visible on the screen each time
//   --cancel                   click Cancel (the --cancel button, or the one beside
//                              the waiting text)
//   --stop MARKER              wait for MARKER in a message box (click OK) or on a
//                              visible page (click Cancel, then Yes to "Exit Setup?")
//
// Without --control the waiting text is the first control whose text begins
// with BASE. The notes file gets what it saw and one result line; the exit
// code is 0 once every step is done, else it names the step that failed.
// "<notes file>.ready" appears once it watches.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

enum Exit {
    kDone = 0,
    kTimedOut = 1,  // --watch: the three texts never showed
    kNoAnswer = 2,  // the watched thread did not answer
    kBadArguments = 3,
    kUnexpectedText = 4,  // --watch: another text once the waiting text was up
    kNoQuestion = 5,      // --answer: no such message box
    kNotVisible = 7,      // --watch: the waiting text was set but not on the screen
    kNoStop = 8,          // --stop: the marker never showed
    kNoCancel = 9,        // --cancel: no Cancel button, or the click went unanswered
};

constexpr DWORD kWatchLimitMs = 20000;
constexpr DWORD kFindLimitMs = 30000;

FILE* g_notes = nullptr;
DWORD g_start = 0;
DWORD g_process = 0;  // the watched process, once known
HWND g_control = nullptr;
HWND g_cancel = nullptr;

HWND HandleArgument(const wchar_t* text) {
    return reinterpret_cast<HWND>(static_cast<INT_PTR>(std::wcstol(text, nullptr, 10)));
}

std::string Utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
    return out;
}

void Note(const std::string& text) {
    std::fprintf(g_notes, "%lu ms: %s\n", GetTickCount() - g_start, text.c_str());
    std::fflush(g_notes);
}

DWORD ProcessOf(HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process;
}

std::wstring TextOf(HWND window) {
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

BOOL CALLBACK Collect(HWND window, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

std::vector<HWND> TopLevelWindows() {
    std::vector<HWND> windows;
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

std::vector<HWND> Descendants(HWND parent) {
    std::vector<HWND> windows;
    EnumChildWindows(parent, Collect, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

bool Ours(HWND window) { return g_process == 0 || ProcessOf(window) == g_process; }

// A visible message box whose text holds marker; with an empty marker, any
// message box of the watched process.
HWND FindMessageBox(const std::wstring& marker) {
    for (HWND window : TopLevelWindows()) {
        if (!IsWindowVisible(window) || ClassOf(window) != L"#32770") continue;
        if (marker.empty()) {
            if (g_process != 0 && ProcessOf(window) == g_process) return window;
            continue;
        }
        for (HWND child : Descendants(window)) {
            if (TextOf(child).find(marker) != std::wstring::npos) return window;
        }
    }
    return nullptr;
}

// A control on a visible window of the watched process whose text holds text
// (at its start when atStart).
HWND FindControl(const std::wstring& text, bool atStart, bool visibleOnly) {
    for (HWND window : TopLevelWindows()) {
        if (!Ours(window) || ClassOf(window) == L"#32770") continue;
        for (HWND child : Descendants(window)) {
            if (visibleOnly && !IsWindowVisible(child)) continue;
            const size_t at = TextOf(child).find(text);
            if (at != std::wstring::npos && (!atStart || at == 0)) return child;
        }
    }
    return nullptr;
}

HWND FindCancel(HWND beside) {
    if (g_cancel != nullptr) return g_cancel;
    if (beside == nullptr) return nullptr;
    for (HWND child : Descendants(GetAncestor(beside, GA_ROOT))) {
        if (TextOf(child) == L"Cancel") return child;
    }
    return nullptr;
}

// Under Wine a click that activates the wizard first makes it send every
// top-level window WM_PALETTEISCHANGING, waiting up to 2 s for each: a busy
// program beside it delays the answer by that much. A frozen one never answers.
bool Click(HWND button) {
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &ignored) != 0;
}

Exit Answer(const std::wstring& step) {
    const size_t equals = step.rfind(L'=');
    if (equals == std::wstring::npos) return kBadArguments;
    const std::wstring marker = step.substr(0, equals), button = step.substr(equals + 1);
    const int id = button == L"yes" ? IDYES : button == L"no" ? IDNO : button == L"ok" ? IDOK : 0;
    if (id == 0) return kBadArguments;
    const DWORD start = GetTickCount();
    HWND box = nullptr;
    while ((box = FindMessageBox(marker)) == nullptr && GetTickCount() - start < kFindLimitMs) Sleep(50);
    const HWND item = box ? GetDlgItem(box, id) : nullptr;
    if (item == nullptr) {
        Note("no message box \"" + Utf8(marker) + "\" with " + Utf8(button));
        return kNoQuestion;
    }
    if (g_process == 0) g_process = ProcessOf(box);
    Note("message box \"" + Utf8(TextOf(box)) + "\" holding \"" + Utf8(marker) + "\": answered " +
         Utf8(button));
    Click(item);
    return kDone;
}

Exit Watch(const std::wstring& base) {
    const DWORD start = GetTickCount();
    while (g_control == nullptr && GetTickCount() - start < kWatchLimitMs) {
        g_control = FindControl(base, true, false);
        if (g_control == nullptr) Sleep(20);
    }
    if (g_control == nullptr) {
        Note("the waiting text never showed");
        return kTimedOut;
    }
    if (g_process == 0) g_process = ProcessOf(g_control);
    int seen = 0;  // texts seen in order: 0 none, 1 ".", 2 "..", 3 "..."
    int unansweredInRow = 0, answered = 0;
    std::wstring last;
    Exit result = kTimedOut;
    while (GetTickCount() - start < kWatchLimitMs) {
        wchar_t text[512] = {};
        DWORD_PTR copied = 0;
        if (SendMessageTimeoutW(g_control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text),
                                SMTO_ABORTIFHUNG, 1000, &copied) == 0) {
            Note("no answer");
            if (++unansweredInRow >= 3) {
                result = kNoAnswer;
                break;
            }
        } else {
            unansweredInRow = 0;
            ++answered;
            if (last != text) {
                last = text;
                const bool visible = IsWindowVisible(g_control) != 0;
                Note(Utf8(last) + (visible ? "" : " (not visible)"));
                const bool waiting = last.compare(0, base.size(), base) == 0;
                if (waiting && !visible) {
                    result = kNotVisible;
                    break;
                }
                if (last == base + L".") {
                    if (seen == 0) seen = 1;
                } else if (last == base + L"..") {
                    if (seen == 1) seen = 2;
                } else if (last == base + L"...") {
                    if (seen == 2) {
                        result = kDone;
                        break;
                    }
                } else if (seen > 0) {
                    // Once the waiting text is up, nothing else may appear.
                    result = kUnexpectedText;
                    break;
                }
            }
        }
        Sleep(50);
    }
    Note("watched: answered " + std::to_string(answered) + " reads");
    return result;
}

Exit Cancel() {
    const HWND cancel = FindCancel(g_control);
    if (cancel == nullptr) {
        Note("no Cancel button");
        return kNoCancel;
    }
    const bool clicked = Click(cancel);
    Note(clicked ? "clicked Cancel" : "the Cancel click got no answer");
    return clicked ? kDone : kNoCancel;
}

Exit Stop(const std::wstring& marker) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kFindLimitMs) {
        if (const HWND box = FindMessageBox(marker)) {
            Note("stopped with a message box: \"" + Utf8(marker) + "\"");
            const HWND ok = GetDlgItem(box, IDOK);
            return ok != nullptr && Click(ok) ? kDone : kNoStop;
        }
        if (const HWND shown = FindControl(marker, false, true)) {
            Note("stopped on the page: \"" + Utf8(TextOf(shown)) + "\"");
            const HWND cancel = FindCancel(shown);
            if (cancel == nullptr || !Click(cancel)) return kNoCancel;
            // Setup asks whether to exit; yes.
            const DWORD asked = GetTickCount();
            HWND box = nullptr;
            while ((box = FindMessageBox(L"")) == nullptr && GetTickCount() - asked < 10000) Sleep(50);
            if (box != nullptr && GetDlgItem(box, IDYES) != nullptr) {
                Note("exit question \"" + Utf8(TextOf(box)) + "\": answered yes");
                Click(GetDlgItem(box, IDYES));
            }
            return kDone;
        }
        Sleep(50);
    }
    Note("the stop message \"" + Utf8(marker) + "\" never showed");
    return kNoStop;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) return kBadArguments;
    std::wstring notesName, base;
    int first = 1;
    for (; first + 1 < argc; first += 2) {
        const std::wstring option = argv[first];
        if (option == L"--notes") {
            notesName = argv[first + 1];
        } else if (option == L"--text") {
            base = argv[first + 1];
        } else if (option == L"--control") {
            g_control = HandleArgument(argv[first + 1]);
        } else if (option == L"--cancel" && argv[first + 1][0] != L'-') {
            g_cancel = HandleArgument(argv[first + 1]);
        } else {
            break;
        }
    }
    if (notesName.empty()) return kBadArguments;
    g_notes = _wfopen(notesName.c_str(), L"w");
    if (g_notes == nullptr) return kBadArguments;
    if (g_control != nullptr) {
        if (!IsWindow(g_control)) return kBadArguments;
        g_process = ProcessOf(g_control);
    }
    g_start = GetTickCount();
    // The installer waits for "<notes file>.ready" before it asks its
    // question (it cannot read the notes file while this one writes it).
    FILE* ready = _wfopen((notesName + L".ready").c_str(), L"w");
    if (ready == nullptr) return kBadArguments;
    std::fclose(ready);

    Exit result = kDone;
    for (int i = first; i < argc && result == kDone; ++i) {
        const std::wstring step = argv[i];
        if (step == L"--answer" && i + 1 < argc) {
            result = Answer(argv[++i]);
        } else if (step == L"--watch" && !base.empty()) {
            result = Watch(base);
        } else if (step == L"--cancel") {
            result = Cancel();
        } else if (step == L"--stop" && i + 1 < argc) {
            result = Stop(argv[++i]);
        } else {
            result = kBadArguments;
        }
        if (result != kDone) Note("step " + Utf8(step) + " failed");
    }
    std::fprintf(g_notes, "exit %d\n", result);
    std::fclose(g_notes);
    LocalFree(argv);
    return result;
}
