// KorvelCloseApplications, an immediate Windows Installer custom action:
// the close-wait-end flow over Korvel's library, linked into this DLL, driven
// by public properties and answered in KORVEL_OUTCOME. Properties are read
// through the wide API and turned into the ANSI code page, which is what the
// library's names are in; a value that the code page cannot hold is refused
// rather than matched approximately.
#define KORVEL_BUILDING
#include "Korvel.h"

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include "settings.h"

namespace kv::msi {
namespace {

// The waiting rule that every host of Korvel shares.
constexpr ULONGLONG KORVEL_LOOK_EVERY_MS = 250;
constexpr ULONGLONG KORVEL_GONE_FOR_MS = 1000;
constexpr ULONGLONG KORVEL_LOOK_AGAIN_MS = 3000;

enum class Outcome { NoneRunning, Declined, Cancelled, Closed, Terminated, StillRunning, Error };

const wchar_t* OutcomeWord(Outcome outcome) {
    switch (outcome) {
        case Outcome::NoneRunning: return L"none running";
        case Outcome::Declined: return L"declined";
        case Outcome::Cancelled: return L"cancelled";
        case Outcome::Closed: return L"closed";
        case Outcome::Terminated: return L"terminated";
        case Outcome::StillRunning: return L"still running";
        case Outcome::Error: break;
    }
    return L"error";
}

UINT ResultCode(Outcome outcome) {
    switch (outcome) {
        case Outcome::NoneRunning:
        case Outcome::Closed:
        case Outcome::Terminated: return ERROR_SUCCESS;
        case Outcome::Declined:
        case Outcome::Cancelled: return ERROR_INSTALL_USEREXIT;
        case Outcome::StillRunning:
        case Outcome::Error: break;
    }
    return ERROR_INSTALL_FAILURE;
}

void* Allocate(SIZE_T bytes) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes); }
void Release(void* block) {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

// An owned, NUL-terminated block of text.
template <typename Char>
struct Text {
    Char* data = nullptr;
    SIZE_T length = 0;  // without the NUL
    Text() = default;
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text() { Release(data); }
    bool Reserve(SIZE_T units) {
        Release(data);
        length = 0;
        data = static_cast<Char*>(Allocate((units + 1) * sizeof(Char)));
        return data != nullptr;
    }
};

// A record owned for one message.
struct Record {
    MSIHANDLE handle;
    explicit Record(UINT fields) : handle(MsiCreateRecord(fields)) {}
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() {
        if (handle != 0) MsiCloseHandle(handle);
    }
};

// The property's value, whole; false when it cannot be read.
bool ReadProperty(MSIHANDLE install, const wchar_t* name, Text<wchar_t>* value) {
    wchar_t probe[1] = {L'\0'};
    DWORD units = 0;
    UINT rc = MsiGetPropertyW(install, name, probe, &units);
    if (rc == ERROR_SUCCESS) return value->Reserve(0);
    if (rc != ERROR_MORE_DATA) return false;
    // The value may grow between the two calls only if another thread set
    // it; immediate actions run on the installer's one thread.
    if (!value->Reserve(units)) return false;
    DWORD size = units + 1;
    if (MsiGetPropertyW(install, name, value->data, &size) != ERROR_SUCCESS) return false;
    value->length = size;
    return true;
}

// The same text in the ANSI code page; false when a character has no exact
// form there.
bool ToAnsi(const Text<wchar_t>& wide, Text<char>* ansi) {
    if (wide.length == 0) return ansi->Reserve(0);
    const int units = static_cast<int>(wide.length);
    BOOL lossy = FALSE;
    const int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data, units, nullptr,
                                          0, nullptr, &lossy);
    if (bytes <= 0 || lossy) return false;
    if (!ansi->Reserve(static_cast<SIZE_T>(bytes))) return false;
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data, units, ansi->data, bytes,
                            nullptr, &lossy) != bytes ||
        lossy) {
        return false;
    }
    ansi->length = static_cast<SIZE_T>(bytes);
    return true;
}

// Sends one message whose text is taken literally; returns
// MsiProcessMessage's answer. The installer formats a message's text, and
// Wine formats a field's value again when a template names it, so the text
// itself is the template, each bracket and brace written as [\x].
int Say(MSIHANDLE install, INSTALLMESSAGE kind, const wchar_t* text) {
    SIZE_T length = 0;
    while (text[length] != L'\0') ++length;
    Text<wchar_t> literal;
    if (!literal.Reserve(length * 4)) return -1;
    for (SIZE_T i = 0; i < length; ++i) {
        const wchar_t c = text[i];
        if (c == L'[' || c == L']' || c == L'{' || c == L'}') {
            literal.data[literal.length++] = L'[';
            literal.data[literal.length++] = L'\\';
            literal.data[literal.length++] = c;
            literal.data[literal.length++] = L']';
        } else {
            literal.data[literal.length++] = c;
        }
    }
    Record record(0);
    if (record.handle == 0) return -1;
    MsiRecordSetStringW(record.handle, 0, literal.data);
    return MsiProcessMessage(install, kind, record.handle);
}

// Appends `text` to a fixed buffer, cutting it short at the end. Small
// enough that no function's frame needs a stack probe, which no run-time
// here supplies.
constexpr int kLineUnits = 512;
struct Line {
    wchar_t data[kLineUnits];
    int length = 0;
    Line() { data[0] = L'\0'; }
    void Clear() {
        length = 0;
        data[0] = L'\0';
    }
    void Add(const wchar_t* text) {
        while (*text != L'\0' && length < kLineUnits - 1) data[length++] = *text++;
        data[length] = L'\0';
    }
    void AddAnsi(const char* text, SIZE_T bytes) {
        const int room = kLineUnits - 1 - length;
        if (room <= 0 || bytes == 0) return;
        const int made = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(bytes),
                                             data + length, room);
        if (made > 0) length += made;
        data[length] = L'\0';
    }
};

class Flow {
public:
    explicit Flow(MSIHANDLE install) : install_(install) {}

    Outcome Run();
    // The log line's programs, or why the values were refused.
    Line& detail() { return detail_; }

private:
    Outcome Refuse(const char* why) {
        detail_.AddAnsi(why, lstrlenA(why));
        return Outcome::Error;
    }
    bool ReadAnsi(const wchar_t* name, Text<char>* value);
    // The listed names that run now, into the log line.
    void NoteRunning();
    // The shared waiting rule: true for gone, false for seen at the limit.
    // With `cancellable`, the progress dialog's Cancel ends the wait first.
    bool Wait(ULONGLONG limitMs, bool cancellable, bool* cancelled);
    // Shows the waiting text with its dots as the action's data; false when
    // the installer's user asked to cancel.
    bool ShowWaiting();
    bool AskToClose();

    MSIHANDLE install_;
    Line detail_;
    Text<char> processes_;
    Text<char> windows_;
    Text<wchar_t> prompt_;
    Text<wchar_t> waitText_;
    int dots_ = 0;
    bool waitStarted_ = false;
};

bool Flow::ReadAnsi(const wchar_t* name, Text<char>* value) {
    Text<wchar_t> wide;
    return ReadProperty(install_, name, &wide) && ToAnsi(wide, value);
}

void Flow::NoteRunning() {
    bool first = true;
    ForEachEntry(processes_.data, processes_.length, [&](const char* name, SIZE_T size) {
        if (KV_TestForProcess(name) == 0) return;
        if (!first) detail_.Add(L";");
        detail_.AddAnsi(name, size);
        first = false;
    });
}

bool Flow::ShowWaiting() {
    if (!waitStarted_) {
        waitStarted_ = true;
        Record start(3);
        if (start.handle != 0) {
            MsiRecordSetStringW(start.handle, 1, L"KorvelCloseApplications");
            MsiRecordSetStringW(start.handle, 2, waitText_.data);
            MsiRecordSetStringW(start.handle, 3, L"[1]");
            if (MsiProcessMessage(install_, INSTALLMESSAGE_ACTIONSTART, start.handle) == IDCANCEL) {
                return false;
            }
        }
    }
    dots_ = dots_ % 3 + 1;
    Line text;
    text.Add(waitText_.data);
    text.Add(dots_ == 1 ? L"." : dots_ == 2 ? L".." : L"...");
    Record data(1);
    if (data.handle == 0) return true;
    MsiRecordSetStringW(data.handle, 1, text.data);
    return MsiProcessMessage(install_, INSTALLMESSAGE_ACTIONDATA, data.handle) != IDCANCEL;
}

bool Flow::Wait(ULONGLONG limitMs, bool cancellable, bool* cancelled) {
    const ULONGLONG began = GetTickCount64();
    bool unseen = false;
    ULONGLONG unseenSince = 0;
    for (;;) {
        const bool keepGoing = ShowWaiting();
        if (cancellable && !keepGoing) {
            *cancelled = true;
            return false;
        }
        Sleep(static_cast<DWORD>(KORVEL_LOOK_EVERY_MS));
        const ULONGLONG t = GetTickCount64();
        if (KV_TestForProcess("") != 0) {
            unseen = false;
        } else if (!unseen) {
            unseen = true;
            unseenSince = t;
        }
        if (unseen && t - unseenSince >= KORVEL_GONE_FOR_MS) return true;
        if (!unseen && t - began >= limitMs) return false;
    }
}

bool Flow::AskToClose() {
    if (prompt_.length == 0) return true;
    // The question needs a dialog: below the basic UI level (msiexec /qn)
    // there is no one to answer it, and the flow goes on as if asked.
    Text<wchar_t> level;
    if (!ReadProperty(install_, L"UILevel", &level)) return true;
    int value = 0;
    for (SIZE_T i = 0; i < level.length && level.data[i] >= L'0' && level.data[i] <= L'9'; ++i) {
        value = value * 10 + (level.data[i] - L'0');
    }
    if (value < INSTALLUILEVEL_BASIC) return true;
    const int answer =
        Say(install_,
            static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_USER | MB_OKCANCEL | MB_ICONQUESTION),
            prompt_.data);
    // 0 and -1: no user interface took the question.
    return answer != IDCANCEL;
}

Outcome Flow::Run() {
    Text<char> timeoutText;
    Text<char> terminateText;
    if (!ReadAnsi(L"KORVEL_PROCESSES", &processes_) || !ReadAnsi(L"KORVEL_WINDOWS", &windows_) ||
        !ReadAnsi(L"KORVEL_TIMEOUT", &timeoutText) ||
        !ReadAnsi(L"KORVEL_TERMINATE", &terminateText) ||
        !ReadProperty(install_, L"KORVEL_PROMPT", &prompt_) ||
        !ReadProperty(install_, L"KORVEL_WAIT_TEXT", &waitText_)) {
        return Refuse("a KORVEL_ property could not be read, or holds a character that the "
                      "system's ANSI code page lacks");
    }
    char ownPath[MAX_PATH + 1] = {};
    const DWORD pathLength = GetModuleFileNameA(nullptr, ownPath, MAX_PATH);
    if (pathLength == 0 || pathLength >= MAX_PATH) return Refuse("the installer's own name is unknown");
    const char* ownName = ownPath;
    for (const char* c = ownPath; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '/') ownName = c + 1;
    }

    std::uint32_t timeoutSeconds = 0;
    bool terminate = true;
    Refusal refusal = ParseTimeout(timeoutText.data, &timeoutSeconds);
    if (refusal == nullptr) refusal = ParseTerminate(terminateText.data, &terminate);
    if (refusal == nullptr) refusal = CheckProcessList(processes_.data, processes_.length, ownName);
    if (refusal == nullptr) refusal = CheckWindowList(windows_.data, windows_.length);
    if (refusal != nullptr) return Refuse(refusal);

    // The library keeps its lists while the DLL stays loaded.
    KV_ClearAllLists();
    ForEachEntry(processes_.data, processes_.length,
                 [](const char* name, SIZE_T) { KV_AddToProcessList(name); });
    if (KV_TestForProcess("") == 0) {
        ForEachEntry(processes_.data, processes_.length, [&](const char* name, SIZE_T size) {
            if (detail_.length != 0) detail_.Add(L";");
            detail_.AddAnsi(name, size);
        });
        return Outcome::NoneRunning;
    }
    NoteRunning();
    if (!AskToClose()) return Outcome::Declined;

    ForEachEntry(windows_.data, windows_.length, [](const char* entry, SIZE_T) {
        char className[kNameLimit] = {};
        SIZE_T bar = 0;
        while (entry[bar] != '|') {
            className[bar] = entry[bar];
            ++bar;
        }
        KV_AddToWindowFilterList(className, entry + bar + 1, 0);
    });
    if (windows_.length != 0) KV_CloseTopLevelWindows("", "", 0);

    bool cancelled = false;
    if (Wait(static_cast<ULONGLONG>(timeoutSeconds) * 1000, true, &cancelled)) return Outcome::Closed;
    if (cancelled) return Outcome::Cancelled;
    if (!terminate) {
        detail_.Clear();
        NoteRunning();
        return Outcome::StillRunning;
    }
    KV_TerminateProcess("");
    if (Wait(KORVEL_LOOK_AGAIN_MS, false, &cancelled)) return Outcome::Terminated;
    detail_.Clear();
    NoteRunning();
    return Outcome::StillRunning;
}

}  // namespace
}  // namespace kv::msi

extern "C" UINT __stdcall KorvelCloseApplications(MSIHANDLE install) {
    using namespace kv::msi;
    Flow flow(install);
    const Outcome outcome = flow.Run();
    KV_ClearAllLists();
    const wchar_t* word = OutcomeWord(outcome);
    MsiSetPropertyW(install, L"KORVEL_OUTCOME", word);
    Line line;
    line.Add(L"KorvelCloseApplications: ");
    line.Add(word);
    line.Add(L": ");
    line.Add(flow.detail().length != 0 ? flow.detail().data : L"(no programs listed)");
    Say(install, INSTALLMESSAGE_INFO, line.data);
    return ResultCode(outcome);
}
