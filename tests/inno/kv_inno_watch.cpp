// Watches the waiting text of an Inno Setup wizard from outside, the way the
// wizard's message loop must answer it: every 50 ms it reads the text of a
// control with WM_GETTEXT sent with a one-second time limit. A wizard whose
// thread dispatches messages answers; a frozen one does not.
//
//   kv_inno_watch.exe <control> <cancel button or 0> yes|no|none <notes file> <base text>
//
// First, unless told none, it answers the question that the wizard's process
// asks in a message box (a "#32770" window) with Yes or No; with No it ends
// there. Then it watches: the notes file gets every new text and every
// unanswered read, then one result line. Once it has seen the base text with
// ".", ".." and "..." in that order, it clicks the cancel button when one is
// given, and ends.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

enum Exit {
    kSawAllThree = 0,
    kTimedOut = 1,
    kNoAnswer = 2,
    kBadArguments = 3,
    kUnexpectedText = 4,
    kNoQuestion = 5,
    kAnsweredNo = 6,
};

constexpr DWORD kTimeLimitMs = 20000;

HWND HandleArgument(const wchar_t* text) {
    return reinterpret_cast<HWND>(static_cast<INT_PTR>(std::wcstol(text, nullptr, 10)));
}

// UTF-8 for the notes file.
std::string Utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
    return out;
}

struct Search {
    DWORD process;
    HWND found;
};

BOOL CALLBACK FindMessageBox(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    if (process == search->process && IsWindowVisible(window) &&
        std::string(className) == "#32770") {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// Clicks button `id` of the message box that the control's process shows;
// false when none appears within 30 s.
bool Answer(HWND control, int id, FILE* notes) {
    Search search{0, nullptr};
    GetWindowThreadProcessId(control, &search.process);
    const DWORD start = GetTickCount();
    while (search.found == nullptr && GetTickCount() - start < 30000) {
        EnumWindows(FindMessageBox, reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) Sleep(50);
    }
    const HWND button = search.found ? GetDlgItem(search.found, id) : nullptr;
    if (button == nullptr) {
        std::fprintf(notes, "no question asked\n");
        return false;
    }
    wchar_t title[256] = {};
    GetWindowTextW(search.found, title, 256);
    std::fprintf(notes, "%lu ms: question \"%s\", answered %s\n", GetTickCount() - start,
                 Utf8(title).c_str(), id == IDYES ? "Yes" : "No");
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
    return true;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 6) return kBadArguments;
    const HWND control = HandleArgument(argv[1]);
    const HWND cancel = HandleArgument(argv[2]);
    const std::wstring answer = argv[3];
    const std::wstring base = argv[5];
    FILE* notes = _wfopen(argv[4], L"w");
    if (notes == nullptr || !IsWindow(control)) return kBadArguments;
    // The installer waits for "<notes file>.ready" before it asks its
    // question (it cannot read the notes file while this one writes it).
    FILE* ready = _wfopen((std::wstring(argv[4]) + L".ready").c_str(), L"w");
    if (ready == nullptr) return kBadArguments;
    std::fclose(ready);
    if (answer != L"none") {
        const bool yes = answer == L"yes";
        if (!Answer(control, yes ? IDYES : IDNO, notes)) {
            std::fclose(notes);
            return kNoQuestion;
        }
        if (!yes) {
            std::fclose(notes);
            return kAnsweredNo;
        }
    }

    const DWORD start = GetTickCount();
    int seen = 0;  // texts seen in order: 0 none, 1 ".", 2 "..", 3 "..."
    int unansweredInRow = 0, answered = 0;
    std::wstring last;
    Exit result = kTimedOut;
    while (GetTickCount() - start < kTimeLimitMs) {
        wchar_t text[512] = {};
        DWORD_PTR copied = 0;
        const DWORD now = GetTickCount() - start;
        if (SendMessageTimeoutW(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text),
                                SMTO_ABORTIFHUNG, 1000, &copied) == 0) {
            std::fprintf(notes, "%lu ms: no answer\n", now);
            if (++unansweredInRow >= 3) {
                result = kNoAnswer;
                break;
            }
        } else {
            unansweredInRow = 0;
            ++answered;
            if (last != text) {
                last = text;
                std::fprintf(notes, "%lu ms: %s\n", now, Utf8(last).c_str());
                if (last == base + L".") {
                    if (seen == 0) seen = 1;
                } else if (last == base + L"..") {
                    if (seen == 1) seen = 2;
                } else if (last == base + L"...") {
                    if (seen == 2) {
                        result = kSawAllThree;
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
    if (result == kSawAllThree && cancel != nullptr) {
        DWORD_PTR ignored = 0;
        // The click activates the wizard, and under Wine an activated wizard
        // first sends every top-level window WM_PALETTEISCHANGING, waiting up
        // to 2 s for each: a window of some other busy program beside it
        // delays the answer by that much. A frozen wizard never answers.
        const bool clicked = SendMessageTimeoutW(cancel, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000,
                                                 &ignored) != 0;
        std::fprintf(notes, "%lu ms: %s\n", GetTickCount() - start,
                     clicked ? "clicked cancel" : "cancel click got no answer");
        if (!clicked) result = kNoAnswer;
    }
    std::fprintf(notes, "exit %d answered %d\n", result, answered);
    std::fclose(notes);
    LocalFree(argv);
    return result;
}
