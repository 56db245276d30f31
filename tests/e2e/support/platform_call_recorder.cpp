/*
 * Stands between Korvel.dll and the system. PlatformCallRecorder's constructor puts one function
 * from kRecorders in each import slot and saves the slot's former target. Each of these functions
 * calls that target, except for a snapshot failed on cue, and appends a PlatformCall to the shared
 * list when Recording() holds. Functions reached through an import slot get no object pointer, so
 * the list, the queued faults and the saved targets live in one file-wide state that every
 * PlatformCallRecorder shares. Start empties the list and Stop hands it to the caller.
 */
#include "platform_call_recorder.h"

#include <tlhelp32.h>

#include <cstring>
#include <sstream>

namespace e2e {
namespace {

// A queued order to fail snapshots. RecordCreateSnapshot counts `times` down; at zero the entry
// stays in the list but no longer matches.
struct SnapshotFault {
    DWORD flags, processId;
    int times;
    DWORD lastError;
};

// `originals` is indexed by the numeric value of PlatformOp, and `thread` has meaning only while
// `recording` is true.
struct RecorderState {
    bool recording = false;
    DWORD thread = 0;
    std::vector<PlatformCall> calls;
    std::vector<SnapshotFault> faults;
    ULONG_PTR originals[kPlatformOpCount] = {};
};
RecorderState state;

// Calls from other threads, or made outside a recording, still reach the system through the
// recorders but leave no trace in the list.
bool Recording() { return state.recording && GetCurrentThreadId() == state.thread; }

// The cast is unchecked: Function must match the operation's real signature, WINAPI included, or
// the call would corrupt the stack or its arguments.
template <class Function>
Function Original(PlatformOp op) {
    return reinterpret_cast<Function>(state.originals[static_cast<int>(op)]);
}

// Record must have dwSize as its first field, since the scan starts right behind it: from byte 4,
// as dwSize is a DWORD. It runs to the compiled size of the record, whatever dwSize says, and
// counts padding bytes too, so a record cleared field by field may not pass.
template <class Record>
bool ZeroAfterSize(const Record* record) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(record);
    for (std::size_t i = sizeof record->dwSize; i < sizeof *record; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// Whether one byte lies in committed memory that may be written.
bool Writable(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    // VirtualQuery returns the number of bytes it filled in; anything but the full size means that
    // nothing is known of the address, which counts as not writable.
    if (VirtualQuery(address, &info, sizeof info) != sizeof info) return false;
    constexpr DWORD kWritable =
        PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // PAGE_GUARD is a flag on top of the protection. The first touch of such a page raises an
    // exception, so it does not count as writable even when the protection is PAGE_READWRITE.
    return info.State == MEM_COMMIT && (info.Protect & kWritable) != 0 &&
           (info.Protect & PAGE_GUARD) == 0;
}

// Probes the two ends of the buffer: for a count of 256, bytes 0 and 255. Null and counts of zero
// or less are turned away first, because buffer + count - 1 would then point before the buffer or
// at nothing.
bool BufferWritable(const char* buffer, int count) {
    if (buffer == nullptr || count <= 0) return false;
    return Writable(buffer) && Writable(buffer + count - 1);
}

// Stops at the NUL or at the capacity, so a name that fills its array without a terminator is not
// read past the end.
std::string Bounded(const char* text, std::size_t capacity) {
    return std::string(text, strnlen(text, capacity));
}

// Each char becomes one wchar_t with no code page conversion, so this keeps the meaning of ASCII
// text only.
std::wstring Widened(const std::string& text) { return std::wstring(text.begin(), text.end()); }

PlatformCall Begin(PlatformOp op) {
    PlatformCall call;
    call.op = op;
    return call;
}

void Keep(PlatformCall&& call) { state.calls.push_back(std::move(call)); }

// ---- kernel32 ----------------------------------------------------------------

// The fault that this snapshot is to meet, if one is left for it.
SnapshotFault* FaultFor(DWORD flags, DWORD processId) {
    // Both flags and process id must match exactly. Entries are used up in the order they were
    // queued: with times 2, the first two matching snapshots fail and the third goes to the
    // system, unless a later entry matches it.
    for (SnapshotFault& fault : state.faults) {
        if (fault.flags == flags && fault.processId == processId && fault.times > 0) return &fault;
    }
    return nullptr;
}

// The last error the DLL sees is the one the snapshot left (or the fault's):
// it is put back after the recording, which may allocate.
HANDLE WINAPI RecordCreateSnapshot(DWORD flags, DWORD processId) {
    using Function = HANDLE(WINAPI*)(DWORD, DWORD);
    const auto original = Original<Function>(PlatformOp::CreateToolhelp32Snapshot);
    if (!Recording()) return original(flags, processId);
    PlatformCall call = Begin(PlatformOp::CreateToolhelp32Snapshot);
    call.flags = flags;
    call.processId = processId;
    HANDLE result = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    if (SnapshotFault* fault = FaultFor(flags, processId)) {
        --fault->times;
        call.failedOnCue = true;
        error = fault->lastError;
    } else {
        result = original(flags, processId);
        // Read directly after the call, before anything else can overwrite it. It is noted for a
        // successful snapshot too.
        error = GetLastError();
    }
    call.result = reinterpret_cast<ULONG_PTR>(result);
    call.lastError = error;
    Keep(std::move(call));
    SetLastError(error);
    return result;
}

DWORD WINAPI RecordGetLastError() {
    using Function = DWORD(WINAPI*)();
    const auto original = Original<Function>(PlatformOp::GetLastError);
    // The system is asked before the call is recorded, since building and keeping the record may
    // allocate and so change the last error.
    const DWORD result = original();
    if (Recording()) {
        PlatformCall call = Begin(PlatformOp::GetLastError);
        call.result = result;
        Keep(std::move(call));
        // Puts the value back after the recording, so that a second GetLastError from the DLL
        // gives the same answer.
        SetLastError(result);
    }
    return result;
}

// What a step that yielded a record tells of it.
void NoteRecord(PlatformCall& call, const PROCESSENTRY32& entry) {
    call.recordProcessId = entry.th32ProcessID;
    call.recordName = Bounded(entry.szExeFile, sizeof entry.szExeFile);
}

void NoteRecord(PlatformCall& call, const MODULEENTRY32& entry) {
    call.recordProcessId = entry.th32ProcessID;
    call.recordName = Bounded(entry.szModule, sizeof entry.szModule);
}

// The owner's id goes in the field the other overloads use for the process id, so walk steps of
// all three kinds can be compared by process. Threads have no name, and recordName stays empty.
void NoteRecord(PlatformCall& call, const THREADENTRY32& entry) {
    call.recordProcessId = entry.th32OwnerProcessID;
    call.recordThreadId = entry.th32ThreadID;
}

// One step of a process, module or thread walk: the record's size and zero
// fill as it goes in, what it holds when it comes back.
template <PlatformOp Op, class Entry>
BOOL WINAPI RecordWalkStep(HANDLE snapshot, Entry* entry) {
    using Function = BOOL(WINAPI*)(HANDLE, Entry*);
    // Op is a template argument because the slot's function receives nothing that tells, say,
    // Process32First from Process32Next; each instantiation finds its own saved target.
    const auto original = Original<Function>(Op);
    if (!Recording()) return original(snapshot, entry);
    PlatformCall call = Begin(Op);
    call.handle = reinterpret_cast<ULONG_PTR>(snapshot);
    // Size and zero fill must be taken before the call, because the system writes its answer into
    // the same record.
    call.recordSize = entry->dwSize;
    call.recordZeroFilled = ZeroAfterSize(entry);
    const BOOL result = original(snapshot, entry);
    call.result = static_cast<ULONG_PTR>(result);
    // A step that fails, as at the end of a walk, yields no record, so the process id, thread id
    // and name keep their defaults.
    if (result) NoteRecord(call, *entry);
    Keep(std::move(call));
    return result;
}

HANDLE WINAPI RecordOpenProcess(DWORD access, BOOL inherit, DWORD processId) {
    using Function = HANDLE(WINAPI*)(DWORD, BOOL, DWORD);
    const auto original = Original<Function>(PlatformOp::OpenProcess);
    if (!Recording()) return original(access, inherit, processId);
    PlatformCall call = Begin(PlatformOp::OpenProcess);
    call.access = access;
    call.inherit = inherit;
    call.processId = processId;
    const HANDLE result = original(access, inherit, processId);
    // A failed open returns a null handle, which is recorded as 0.
    call.result = reinterpret_cast<ULONG_PTR>(result);
    Keep(std::move(call));
    return result;
}

BOOL WINAPI RecordTerminateProcess(HANDLE process, UINT exitCode) {
    using Function = BOOL(WINAPI*)(HANDLE, UINT);
    const auto original = Original<Function>(PlatformOp::TerminateProcess);
    if (!Recording()) return original(process, exitCode);
    PlatformCall call = Begin(PlatformOp::TerminateProcess);
    call.handle = reinterpret_cast<ULONG_PTR>(process);
    call.exitCode = exitCode;
    const BOOL result = original(process, exitCode);
    call.result = static_cast<ULONG_PTR>(result);
    Keep(std::move(call));
    return result;
}

BOOL WINAPI RecordCloseHandle(HANDLE handle) {
    using Function = BOOL(WINAPI*)(HANDLE);
    const auto original = Original<Function>(PlatformOp::CloseHandle);
    if (!Recording()) return original(handle);
    PlatformCall call = Begin(PlatformOp::CloseHandle);
    call.handle = reinterpret_cast<ULONG_PTR>(handle);
    // The handle is closed by the time the entry is kept; the entry holds its number only, for
    // matching with the call that returned it. The system may give the same number to a later
    // handle.
    const BOOL result = original(handle);
    call.result = static_cast<ULONG_PTR>(result);
    Keep(std::move(call));
    return result;
}

void WINAPI RecordSleep(DWORD milliseconds) {
    using Function = void(WINAPI*)(DWORD);
    const auto original = Original<Function>(PlatformOp::Sleep);
    // Noted before the wait, which then really takes place for the full time. Sleep returns
    // nothing, so the result stays 0.
    if (Recording()) {
        PlatformCall call = Begin(PlatformOp::Sleep);
        call.milliseconds = milliseconds;
        Keep(std::move(call));
    }
    original(milliseconds);
}

// ---- user32 ------------------------------------------------------------------

// The enumerations are noted before they run, so that the calls their
// callbacks make follow them in the record.
BOOL WINAPI RecordEnumWindows(WNDENUMPROC proc, LPARAM value) {
    using Function = BOOL(WINAPI*)(WNDENUMPROC, LPARAM);
    const auto original = Original<Function>(PlatformOp::EnumWindows);
    // A callback that reads a title gives EnumWindows, then GetWindowTextA. As the entry is kept
    // before the enumeration returns, its result stays 0 whatever the system answers.
    if (Recording()) Keep(Begin(PlatformOp::EnumWindows));
    return original(proc, value);
}

BOOL WINAPI RecordEnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM value) {
    using Function = BOOL(WINAPI*)(DWORD, WNDENUMPROC, LPARAM);
    const auto original = Original<Function>(PlatformOp::EnumThreadWindows);
    // Kept ahead of the call for the same reason as in RecordEnumWindows, and likewise with a
    // result of 0.
    if (Recording()) {
        PlatformCall call = Begin(PlatformOp::EnumThreadWindows);
        call.threadId = threadId;
        Keep(std::move(call));
    }
    return original(threadId, proc, value);
}

HWND WINAPI RecordGetWindow(HWND window, UINT command) {
    using Function = HWND(WINAPI*)(HWND, UINT);
    const auto original = Original<Function>(PlatformOp::GetWindow);
    if (!Recording()) return original(window, command);
    PlatformCall call = Begin(PlatformOp::GetWindow);
    call.handle = reinterpret_cast<ULONG_PTR>(window);
    call.command = command;
    const HWND result = original(window, command);
    call.result = reinterpret_cast<ULONG_PTR>(result);
    Keep(std::move(call));
    return result;
}

// Serves GetWindowTextA and GetClassNameA, which share a signature and both return the number of
// characters copied, without the NUL.
template <PlatformOp Op>
int WINAPI RecordTextRead(HWND window, LPSTR buffer, int count) {
    using Function = int(WINAPI*)(HWND, LPSTR, int);
    const auto original = Original<Function>(Op);
    if (!Recording()) return original(window, buffer, count);
    PlatformCall call = Begin(Op);
    call.handle = reinterpret_cast<ULONG_PTR>(window);
    call.count = count;
    // Must be tested before the call, so that the entry tells what memory the DLL passed.
    call.bufferWritable = BufferWritable(buffer, count);
    const int result = original(window, buffer, count);
    call.result = static_cast<ULONG_PTR>(result);
    // The buffer is read only when the result fits it with room for the NUL. A result of 7 with
    // count 256 takes 7 characters; 0, meaning failure or no text, leaves the entry's text empty.
    if (result > 0 && result < count) call.text = Widened(std::string(buffer, result));
    Keep(std::move(call));
    return result;
}

BOOL WINAPI RecordPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    using Function = BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
    const auto original = Original<Function>(PlatformOp::PostMessageA);
    if (!Recording()) return original(window, message, wParam, lParam);
    PlatformCall call = Begin(PlatformOp::PostMessageA);
    call.handle = reinterpret_cast<ULONG_PTR>(window);
    call.message = message;
    call.wParam = wParam;
    call.lParam = lParam;
    // The message is only queued here, so a nonzero result means that it was posted, not that the
    // window has handled it.
    const BOOL result = original(window, message, wParam, lParam);
    call.result = static_cast<ULONG_PTR>(result);
    Keep(std::move(call));
    return result;
}

BOOL WINAPI RecordSetDlgItemText(HWND dialog, int controlId, LPCWSTR text) {
    using Function = BOOL(WINAPI*)(HWND, int, LPCWSTR);
    const auto original = Original<Function>(PlatformOp::SetDlgItemTextW);
    if (!Recording()) return original(dialog, controlId, text);
    PlatformCall call = Begin(PlatformOp::SetDlgItemTextW);
    call.handle = reinterpret_cast<ULONG_PTR>(dialog);
    call.controlId = controlId;
    // A wstring cannot be built from a null pointer. A null text therefore leaves the entry's text
    // empty, the same as an empty string would.
    if (text != nullptr) call.text = text;
    const BOOL result = original(dialog, controlId, text);
    call.result = static_cast<ULONG_PTR>(result);
    Keep(std::move(call));
    return result;
}

// One row of the patch table. The DLL name and PlatformOpName(op) together name the import slot;
// `function` is the address to put there.
struct Recorder {
    PlatformOp op;
    const char* dll;
    const void* function;
};

// The constructor makes patches_ in the order of these rows, and unpatched() relies on that to
// match a patch with its operation by index. Each function's signature must be that of the
// operation in its row, as the cast to const void* hides any mismatch from the compiler.
const Recorder kRecorders[] = {
    {PlatformOp::CreateToolhelp32Snapshot, "kernel32.dll", reinterpret_cast<const void*>(&RecordCreateSnapshot)},
    {PlatformOp::Process32First, "kernel32.dll",
     reinterpret_cast<const void*>(&RecordWalkStep<PlatformOp::Process32First, PROCESSENTRY32>)},
    {PlatformOp::Process32Next, "kernel32.dll",
     reinterpret_cast<const void*>(&RecordWalkStep<PlatformOp::Process32Next, PROCESSENTRY32>)},
    {PlatformOp::Module32First, "kernel32.dll",
     reinterpret_cast<const void*>(&RecordWalkStep<PlatformOp::Module32First, MODULEENTRY32>)},
    {PlatformOp::Module32Next, "kernel32.dll",
     reinterpret_cast<const void*>(&RecordWalkStep<PlatformOp::Module32Next, MODULEENTRY32>)},
    {PlatformOp::Thread32First, "kernel32.dll",
     reinterpret_cast<const void*>(&RecordWalkStep<PlatformOp::Thread32First, THREADENTRY32>)},
    {PlatformOp::Thread32Next, "kernel32.dll",
     reinterpret_cast<const void*>(&RecordWalkStep<PlatformOp::Thread32Next, THREADENTRY32>)},
    {PlatformOp::OpenProcess, "kernel32.dll", reinterpret_cast<const void*>(&RecordOpenProcess)},
    {PlatformOp::TerminateProcess, "kernel32.dll", reinterpret_cast<const void*>(&RecordTerminateProcess)},
    {PlatformOp::GetLastError, "kernel32.dll", reinterpret_cast<const void*>(&RecordGetLastError)},
    {PlatformOp::CloseHandle, "kernel32.dll", reinterpret_cast<const void*>(&RecordCloseHandle)},
    {PlatformOp::Sleep, "kernel32.dll", reinterpret_cast<const void*>(&RecordSleep)},
    {PlatformOp::EnumWindows, "user32.dll", reinterpret_cast<const void*>(&RecordEnumWindows)},
    {PlatformOp::EnumThreadWindows, "user32.dll", reinterpret_cast<const void*>(&RecordEnumThreadWindows)},
    {PlatformOp::GetWindow, "user32.dll", reinterpret_cast<const void*>(&RecordGetWindow)},
    {PlatformOp::GetWindowTextA, "user32.dll",
     reinterpret_cast<const void*>(&RecordTextRead<PlatformOp::GetWindowTextA>)},
    {PlatformOp::GetClassNameA, "user32.dll",
     reinterpret_cast<const void*>(&RecordTextRead<PlatformOp::GetClassNameA>)},
    {PlatformOp::PostMessageA, "user32.dll", reinterpret_cast<const void*>(&RecordPostMessage)},
    {PlatformOp::SetDlgItemTextW, "user32.dll", reinterpret_cast<const void*>(&RecordSetDlgItemText)},
};
// Adding an operation without a row stops the build. Only the counts are compared, so each row
// must still name a different operation.
static_assert(sizeof kRecorders / sizeof kRecorders[0] == kPlatformOpCount);

}  // namespace

// These texts are more than labels: the constructor looks up import slots by them, so they must be
// spelled exactly as the DLL imports the functions, with the A or W suffix where there is one.
const char* PlatformOpName(PlatformOp op) {
    switch (op) {
        case PlatformOp::CreateToolhelp32Snapshot: return "CreateToolhelp32Snapshot";
        case PlatformOp::Process32First: return "Process32First";
        case PlatformOp::Process32Next: return "Process32Next";
        case PlatformOp::Module32First: return "Module32First";
        case PlatformOp::Module32Next: return "Module32Next";
        case PlatformOp::Thread32First: return "Thread32First";
        case PlatformOp::Thread32Next: return "Thread32Next";
        case PlatformOp::OpenProcess: return "OpenProcess";
        case PlatformOp::TerminateProcess: return "TerminateProcess";
        case PlatformOp::GetLastError: return "GetLastError";
        case PlatformOp::CloseHandle: return "CloseHandle";
        case PlatformOp::Sleep: return "Sleep";
        case PlatformOp::EnumWindows: return "EnumWindows";
        case PlatformOp::EnumThreadWindows: return "EnumThreadWindows";
        case PlatformOp::GetWindow: return "GetWindow";
        case PlatformOp::GetWindowTextA: return "GetWindowTextA";
        case PlatformOp::GetClassNameA: return "GetClassNameA";
        case PlatformOp::PostMessageA: return "PostMessageA";
        case PlatformOp::SetDlgItemTextW: return "SetDlgItemTextW";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

// Prints the arguments that belong to the operation, then the result in hexadecimal. An
// OpenProcess entry with access 1, inherit 0, process id 42 and result 0x1a4 reads
// "OpenProcess(access 1, inherit 0, pid 42) = 0x1a4". The wide text of an entry is not printed.
std::string Describe(const PlatformCall& call) {
    std::ostringstream out;
    out << PlatformOpName(call.op) << "(";
    switch (call.op) {
        case PlatformOp::CreateToolhelp32Snapshot:
            out << "flags " << call.flags << ", pid " << call.processId;
            if (call.failedOnCue) out << ", failed on cue with " << call.lastError;
            break;
        case PlatformOp::GetLastError:
            break;
        case PlatformOp::Process32First:
        case PlatformOp::Process32Next:
        case PlatformOp::Module32First:
        case PlatformOp::Module32Next:
        case PlatformOp::Thread32First:
        case PlatformOp::Thread32Next:
            // std::hex stays in force on the stream, so std::dec has to follow each handle or the
            // numbers after it would come out in hexadecimal too.
            out << "0x" << std::hex << call.handle << std::dec << ", dwSize " << call.recordSize
                << (call.recordZeroFilled ? ", zero-filled" : "");
            // Only a step that succeeded has a record to show. The thread id is nonzero for thread
            // steps alone, and the name is filled for process and module steps.
            if (call.result != 0) {
                out << " -> pid " << call.recordProcessId;
                if (call.recordThreadId != 0) out << " tid " << call.recordThreadId;
                if (!call.recordName.empty()) out << " " << call.recordName;
            }
            break;
        case PlatformOp::OpenProcess:
            out << "access " << call.access << ", inherit " << call.inherit << ", pid "
                << call.processId;
            break;
        case PlatformOp::TerminateProcess:
            out << "0x" << std::hex << call.handle << std::dec << ", exit code " << call.exitCode;
            break;
        case PlatformOp::CloseHandle:
            out << "0x" << std::hex << call.handle << std::dec;
            break;
        case PlatformOp::Sleep:
            out << call.milliseconds;
            break;
        case PlatformOp::EnumWindows:
            break;
        case PlatformOp::EnumThreadWindows:
            out << "thread " << call.threadId;
            break;
        case PlatformOp::GetWindow:
            out << "0x" << std::hex << call.handle << std::dec << ", " << call.command;
            break;
        case PlatformOp::GetWindowTextA:
        case PlatformOp::GetClassNameA:
            out << "0x" << std::hex << call.handle << std::dec << ", count " << call.count;
            break;
        case PlatformOp::PostMessageA:
            out << "0x" << std::hex << call.handle << std::dec << ", " << call.message << ", "
                << call.wParam << ", " << call.lParam;
            break;
        case PlatformOp::SetDlgItemTextW:
            out << "0x" << std::hex << call.handle << std::dec << ", " << call.controlId;
            break;
    }
    out << ") = 0x" << std::hex << call.result;
    return out.str();
}

// Each line begins with a line break and an indent, so the list can be appended straight to a
// message. No calls give an empty string.
std::string Describe(const std::vector<PlatformCall>& calls) {
    std::string text;
    for (const PlatformCall& call : calls) text += "\n  " + Describe(call);
    return text;
}

PlatformCallRecorder::PlatformCallRecorder(HMODULE korvel) {
    for (const Recorder& recorder : kRecorders) {
        patches_.push_back(std::make_unique<ImportSlotPatch>(
            korvel, recorder.dll, PlatformOpName(recorder.op), recorder.function));
        // Recorders call through this value without a test, so it has to be in place before the
        // DLL uses the slot.
        state.originals[static_cast<int>(recorder.op)] = patches_.back()->original();
    }
}

PlatformCallRecorder::~PlatformCallRecorder() {
    // Recording ends before the slots are restored, so a call that comes in meanwhile is passed on
    // without being kept.
    state.recording = false;
    // The state outlives this object; faults left in it would strike during a later recorder's
    // recording.
    state.faults.clear();
    patches_.clear();
}

std::vector<std::string> PlatformCallRecorder::unpatched() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < patches_.size(); ++i) {
        if (!patches_[i]->patched()) names.push_back(PlatformOpName(kRecorders[i].op));
    }
    return names;
}

void PlatformCallRecorder::FailSnapshots(DWORD flags, DWORD processId, int times,
                                         DWORD lastError) {
    // May be called before Record, as Start leaves the queue alone; entries have no effect until a
    // recording runs.
    state.faults.push_back({flags, processId, times, lastError});
}

void PlatformCallRecorder::Start() {
    // Drops the calls of an earlier recording but not the faults, which are normally queued before
    // this point.
    state.calls.clear();
    // Set before the flag goes up, so that Recording() does not compare against the thread of an
    // earlier recording.
    state.thread = GetCurrentThreadId();
    state.recording = true;
}

std::vector<PlatformCall> PlatformCallRecorder::Stop() {
    state.recording = false;
    state.faults.clear();
    // Moves the list out instead of copying it. Whatever state that leaves the vector in, Start
    // clears it before the next use.
    return std::move(state.calls);
}

}  // namespace e2e
