// Watches what Korvel.dll asks of Windows. Each import-table entry of the
// DLL's platform operations is pointed at a recorder that notes the
// arguments and passes the call on to the system's own function, so the
// library works on real processes and windows while the test reads exactly
// what reached the system. Only calls made on the recording thread between
// Start and Stop are kept; while no recorder is installed the DLL calls the
// system directly. A snapshot can be made to fail on cue, with a chosen last
// error, as Windows' snapshots fail while what they list is changing.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "import_slot.h"

namespace e2e {

enum class PlatformOp {
    CreateToolhelp32Snapshot,
    Process32First,
    Process32Next,
    Module32First,
    Module32Next,
    Thread32First,
    Thread32Next,
    OpenProcess,
    TerminateProcess,
    GetLastError,
    CloseHandle,
    Sleep,
    EnumWindows,
    EnumThreadWindows,
    GetWindow,
    GetWindowTextA,
    GetClassNameA,
    PostMessageA,
    SetDlgItemTextW,
};
constexpr int kPlatformOpCount = static_cast<int>(PlatformOp::SetDlgItemTextW) + 1;
const char* PlatformOpName(PlatformOp op);

// One call as it reached the system. Only the fields of its operation are set.
struct PlatformCall {
    PlatformOp op{};
    // The snapshot or process handle passed (walk steps, TerminateProcess,
    // CloseHandle) or the window (GetWindow, text reads, PostMessageA, and
    // the dialog of SetDlgItemTextW).
    ULONG_PTR handle = 0;
    DWORD flags = 0;      // CreateToolhelp32Snapshot
    DWORD processId = 0;  // CreateToolhelp32Snapshot, OpenProcess
    DWORD access = 0;     // OpenProcess
    BOOL inherit = 0;     // OpenProcess
    DWORD exitCode = 0;   // TerminateProcess
    DWORD threadId = 0;   // EnumThreadWindows
    UINT command = 0;     // GetWindow
    // Text reads: the count passed, and whether [buffer, buffer + count)
    // was writable memory when the call came.
    int count = 0;
    bool bufferWritable = false;
    UINT message = 0;  // PostMessageA
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    int controlId = 0;     // SetDlgItemTextW
    std::wstring text;     // SetDlgItemTextW: the text; text reads: what the system gave
    DWORD milliseconds = 0;  // Sleep
    // CreateToolhelp32Snapshot: failed on cue with this last error, without
    // reaching the system.
    bool failedOnCue = false;
    DWORD lastError = 0;
    // Walk steps: the record as the library handed it over, and what the
    // system put in it.
    DWORD recordSize = 0;          // dwSize on entry
    bool recordZeroFilled = false;  // every byte after dwSize was zero on entry
    DWORD recordProcessId = 0;     // after the step: th32ProcessID, or th32OwnerProcessID
    DWORD recordThreadId = 0;      // after a thread step: th32ThreadID
    std::string recordName;        // after the step: szExeFile or szModule
    ULONG_PTR result = 0;          // what the system returned (0 for void ones), or GetLastError's
};

// One description per call, for failure messages.
std::string Describe(const PlatformCall& call);
std::string Describe(const std::vector<PlatformCall>& calls);

class PlatformCallRecorder {
public:
    // Points the DLL's import slots of every platform operation at the recorders.
    explicit PlatformCallRecorder(HMODULE korvel);
    ~PlatformCallRecorder();  // puts every slot back
    PlatformCallRecorder(const PlatformCallRecorder&) = delete;
    PlatformCallRecorder& operator=(const PlatformCallRecorder&) = delete;

    // The operations whose import slot was not found (empty when all were).
    std::vector<std::string> unpatched() const;

    // The next `times` snapshots with these flags and process id that the DLL
    // takes while recording fail: INVALID_HANDLE_VALUE with `lastError` set.
    // What is left of them when a recording ends is dropped.
    void FailSnapshots(DWORD flags, DWORD processId, int times, DWORD lastError);

    // Records the calls the DLL makes on this thread while `action` runs.
    template <class Action>
    std::vector<PlatformCall> Record(Action&& action) {
        Start();
        action();
        return Stop();
    }

private:
    void Start();
    std::vector<PlatformCall> Stop();

    std::vector<std::unique_ptr<ImportSlotPatch>> patches_;
};

}  // namespace e2e
