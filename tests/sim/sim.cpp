// The simulated system and the platform operations on top of it.
#include "sim.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace kv::sim {
namespace {

// Holds the whole simulated machine: processes, threads, windows, handles, failure rules, the log
// and the recorded misuse. Helpers in kv::sim fill it, the kv::platform functions read and change
// it, and a test can then inspect what is left. Each platform function passes through Injected, so
// calls are counted and rules applied in one place. Because the state is shared by all callers,
// Reset has to run between tests that must not affect each other.
System theSystem;

// Appended rather than "h" + ...: GCC 12 at -O2 warns falsely (-Wrestrict)
// about the insert that operator+ makes.
template <class Handle>
std::string HandleName(Handle handle) {
    return std::string("h").append(std::to_string(static_cast<std::uintptr_t>(handle)));
}

// Names a window by its place in the list, so log lines do not depend on handle values: the first
// window added is "w1". Closed windows stay in the list, which keeps the numbers of the others
// stable.
std::string WindowName(WindowHandle window) {
    for (std::size_t i = 0; i < theSystem.windows.size(); ++i) {
        if (theSystem.windows[i].handle == window) return "w" + std::to_string(i + 1);
    }
    if (window == nullptr) return "0";
    if (theSystem.dialogs.count(window)) return "dialog";
    std::ostringstream out;
    out << "w?" << reinterpret_cast<std::uintptr_t>(window);
    return out.str();
}

// With logging off the line is dropped, so LogOf finds nothing, while callCounts and misuse are
// still kept.
void Log(const std::string& line) {
    if (theSystem.logEnabled) theSystem.log.push_back(line);
}

// Records the mistake instead of throwing, so the operation carries on and returns its normal
// result; the list has to be checked afterwards.
void Misuse(const std::string& what) { theSystem.misuse.push_back(what); }

// Counts the call and tells whether a rule replaces its result; a rule that
// does sets its last error. Any call but GetLastError ends the moment in
// which a failed snapshot's last error may be read.
std::optional<std::intptr_t> Injected(Op op) {
    // A missing entry starts at zero, so the first call counts as 1. That makes nth one-based and
    // leaves 0 free to match every call.
    const int count = ++theSystem.callCounts[op];
    if (op != Op::GetLastError) theSystem.failedSnapshot.reset();
    // The first matching rule wins, in the order added. If a rule with nth 0 comes before one with
    // nth 2 for the same operation, the second is never reached.
    for (const auto& rule : theSystem.failRules) {
        if (rule.op == op && (rule.nth == 0 || rule.nth == count)) {
            theSystem.lastError = rule.lastError;
            return rule.value;
        }
    }
    return std::nullopt;
}

// A failure of the operation's own: its last error. (An injected one has
// its rule's.)
void SetLastError(std::uint32_t error) { theSystem.lastError = error; }

// A walk step that did not yield a record: the handle was no snapshot, the
// record's dwSize was wrong, or the walk is at its end.
void StepFailed(const SimSnapshot* snapshot, bool sizeRight) {
    SetLastError(snapshot == nullptr ? kErrorInvalidHandle
                 : !sizeRight        ? kErrorBadLength
                                     : kErrorNoMoreFiles);
}

SimSnapshot* FindSnapshot(SnapshotHandle handle, const char* op) {
    auto it = theSystem.snapshots.find(handle);
    if (it == theSystem.snapshots.end()) {
        Misuse(std::string(op) + " on a handle that is no open snapshot: " + HandleName(handle));
        return nullptr;
    }
    return &it->second;
}

// Ended processes stay in the list with running cleared. Skipping them here makes them look gone
// to the platform functions, while ProcessById still finds them.
SimProcess* FindRunning(std::uint32_t pid) {
    for (auto& process : theSystem.processes) {
        if (process.pid == pid && process.running) return &process;
    }
    return nullptr;
}

// Cuts text that does not fit and always terminates it: 300 characters into 256 bytes leaves 255
// and the zero. The capacity must be at least 1, since 0 - 1 would wrap to a huge length. Bytes
// behind the terminator are left as they were.
void CopyText(char* destination, std::size_t capacity, const std::string& text) {
    const std::size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

// Every record must reach the first step of a walk zero-filled apart from
// dwSize.
template <class Entry>
void CheckZeroFilled(Op op, const Entry& entry) {
    // Starts just behind dwSize, which relies on that being the first member. Padding bytes are
    // compared too, so the caller has to clear the whole record and not only its named fields. One
    // finding is recorded per record, however many bytes differ.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&entry);
    for (std::size_t i = sizeof entry.dwSize; i < sizeof entry; ++i) {
        if (bytes[i] != 0) {
            Misuse(std::string(OpName(op)) + " with a record that is not zero-filled");
            return;
        }
    }
}

int ProcessStep(Op op, SnapshotHandle handle, platform::ProcessEntry* entry, bool first) {
    const auto injected = Injected(op);
    int result = 0;
    SimSnapshot* snapshot = FindSnapshot(handle, OpName(op));
    if (snapshot != nullptr) {
        if (entry->dwSize != CallerContract().processEntrySize) {
            Misuse(std::string(OpName(op)) + " with dwSize " + std::to_string(entry->dwSize));
        } else {
            if (first) {
                CheckZeroFilled(op, *entry);
                snapshot->processCursor = 0;
            }
            if (snapshot->processCursor < snapshot->processes.size()) {
                const auto& [pid, exe] = snapshot->processes[snapshot->processCursor++];
                const std::uint32_t size = entry->dwSize;
                std::memset(entry, 0, sizeof *entry);
                entry->dwSize = size;
                entry->th32ProcessID = pid;
                entry->cntThreads = 1;
                CopyText(entry->szExeFile, sizeof entry->szExeFile, exe);
                result = 1;
            }
        }
    }
    if (injected) {
        result = static_cast<int>(*injected);
    } else if (result != 1) {
        StepFailed(snapshot, entry->dwSize == CallerContract().processEntrySize);
    }
    Log(std::string(OpName(op)) + "(" + HandleName(handle) + ")=" + std::to_string(result) +
        (result == 1 ? " pid=" + std::to_string(entry->th32ProcessID) : ""));
    return result;
}

int ModuleStep(Op op, SnapshotHandle handle, platform::ModuleEntry* entry, bool first) {
    const auto injected = Injected(op);
    int result = 0;
    SimSnapshot* snapshot = FindSnapshot(handle, OpName(op));
    if (snapshot != nullptr) {
        if (entry->dwSize != CallerContract().moduleEntrySize) {
            Misuse(std::string(OpName(op)) + " with dwSize " + std::to_string(entry->dwSize));
        } else {
            if (first) {
                CheckZeroFilled(op, *entry);
                snapshot->moduleCursor = 0;
            }
            if (snapshot->moduleCursor < snapshot->modules.size()) {
                const std::string& name = snapshot->modules[snapshot->moduleCursor++];
                CopyText(entry->szModule, sizeof entry->szModule, name);
                CopyText(entry->szExePath, sizeof entry->szExePath, "C:\\sim\\" + name);
                result = 1;
            }
        }
    }
    if (injected) {
        result = static_cast<int>(*injected);
    } else if (result != 1) {
        StepFailed(snapshot, entry->dwSize == CallerContract().moduleEntrySize);
    }
    Log(std::string(OpName(op)) + "(" + HandleName(handle) + ")=" + std::to_string(result) +
        (result == 1 ? " module=" + std::string(entry->szModule) : ""));
    return result;
}

int ThreadStep(Op op, SnapshotHandle handle, platform::ThreadEntry* entry, bool first) {
    const auto injected = Injected(op);
    int result = 0;
    SimSnapshot* snapshot = FindSnapshot(handle, OpName(op));
    if (snapshot != nullptr) {
        if (entry->dwSize != CallerContract().threadEntrySize) {
            Misuse(std::string(OpName(op)) + " with dwSize " + std::to_string(entry->dwSize));
        } else {
            if (first) {
                CheckZeroFilled(op, *entry);
                snapshot->threadCursor = 0;
            }
            if (snapshot->threadCursor < snapshot->threads.size()) {
                const SimThread& thread = snapshot->threads[snapshot->threadCursor++];
                entry->th32ThreadID = thread.tid;
                entry->th32OwnerProcessID = thread.ownerPid;
                result = 1;
            }
        }
    }
    if (injected) {
        result = static_cast<int>(*injected);
    } else if (result != 1) {
        StepFailed(snapshot, entry->dwSize == CallerContract().threadEntrySize);
    }
    Log(std::string(OpName(op)) + "(" + HandleName(handle) + ")=" + std::to_string(result) +
        (result == 1 ? " tid=" + std::to_string(entry->th32ThreadID) : ""));
    return result;
}

// Gives null for a closed window as well as for an unknown handle, so platform calls treat both
// alike. Tests that need a closed window's record use WindowByHandle.
SimWindow* FindWindow(WindowHandle window) {
    for (auto& candidate : theSystem.windows) {
        if (candidate.handle == window && candidate.exists) return &candidate;
    }
    return nullptr;
}

// Meant for log lines only: each unit from 0x80 up becomes one '?', so a surrogate pair shows as
// two. The text must be zero-terminated.
std::string Narrow(const platform::Utf16Unit* text) {
    std::string out;
    for (; *text != 0; ++text) out += (*text < 0x80) ? static_cast<char>(*text) : '?';
    return out;
}

// Walks a list of handles instead of theSystem.windows, since the callback may add windows and so
// disturb an iteration over the container itself. A callback result of 0 ends the enumeration.
void EnumerateWindows(std::vector<WindowHandle> handles, platform::WindowEnumProc proc,
                      std::intptr_t value) {
    for (WindowHandle handle : handles) {
        if (FindWindow(handle) == nullptr) continue;  // closed during the enumeration
        if (proc(handle, value) == 0) break;
    }
}

}  // namespace

// LogOf searches for these names at the start of log lines, so a name changed here but not in a
// function's own log text would no longer match.
const char* OpName(Op op) {
    switch (op) {
        case Op::CreateToolhelp32Snapshot: return "CreateToolhelp32Snapshot";
        case Op::Process32First: return "Process32First";
        case Op::Process32Next: return "Process32Next";
        case Op::Module32First: return "Module32First";
        case Op::Module32Next: return "Module32Next";
        case Op::Thread32First: return "Thread32First";
        case Op::Thread32Next: return "Thread32Next";
        case Op::OpenProcess: return "OpenProcess";
        case Op::TerminateProcess: return "TerminateProcess";
        case Op::CloseHandle: return "CloseHandle";
        case Op::Sleep: return "Sleep";
        case Op::EnumWindows: return "EnumWindows";
        case Op::EnumThreadWindows: return "EnumThreadWindows";
        case Op::GetWindow: return "GetWindow";
        case Op::GetWindowTextA: return "GetWindowTextA";
        case Op::GetClassNameA: return "GetClassNameA";
        case Op::PostMessageA: return "PostMessageA";
        case Op::SetDlgItemTextW: return "SetDlgItemTextW";
        case Op::GetLastError: return "GetLastError";
    }
    return "?";
}

// PostMessageA stores a message only when the window exists and no rule applies, so requests sent
// to a closed window are not counted.
int SimWindow::closeRequests() const {
    return static_cast<int>(std::count(posted.begin(), posted.end(), platform::kCloseMessage));
}

// The sizes are literals and not sizeof, so a caller whose record layout differs is noticed by the
// step functions. A 64-bit caller must ask for modules with 8 | 16 = 24, a 32-bit one with 8
// alone.
const Contract& CallerContract() {
    static const Contract x86{296, 548, 28, 8};
    static const Contract x64{304, 568, 28, 8 | 16};
    return platform::kTargetIs64Bit ? x64 : x86;
}

// The list is built on the first call and shared afterwards; CreateToolhelp32Snapshot copies it
// before appending a process's own modules.
const std::vector<std::string>& Wow64SystemModules() {
    static const std::vector<std::string> modules = {"ntdll.dll", "wow64.dll", "wow64win.dll",
                                                     "wow64cpu.dll"};
    return modules;
}

System& sys() { return theSystem; }

// Assigns a fresh value to the same object, so references from sys() stay valid, but those from
// ProcessById or WindowByHandle do not. Rules, faults, counts and the log go back to their
// defaults too.
void Reset() { theSystem = System{}; }

// Each process gets a first thread at once, so MainThreadOf works for every pid returned here.
// Pids rise in steps of 4.
std::uint32_t AddProcess(const std::string& exeFile, std::vector<std::string> modules) {
    SimProcess process;
    process.pid = theSystem.nextPid;
    theSystem.nextPid += 4;
    process.exeFile = exeFile;
    process.modules = std::move(modules);
    theSystem.processes.push_back(process);
    AddThread(process.pid);
    return process.pid;
}

// Finds ended processes too, which lets a test read their counters. An unknown pid is a mistake in
// the test and throws. Do not hold the reference across AddProcess, which grows the container.
SimProcess& ProcessById(std::uint32_t pid) {
    for (auto& process : theSystem.processes) {
        if (process.pid == pid) return process;
    }
    throw std::logic_error("no simulated process " + std::to_string(pid));
}

// The first thread in creation order counts as the main one, which is the thread AddProcess made.
std::uint32_t MainThreadOf(std::uint32_t pid) {
    for (const auto& thread : theSystem.threads) {
        if (thread.ownerPid == pid) return thread.tid;
    }
    throw std::logic_error("no thread of process " + std::to_string(pid));
}

// The pid is not checked. A thread whose owner is unknown or has ended is left out of snapshots.
std::uint32_t AddThread(std::uint32_t pid) {
    SimThread thread{theSystem.nextTid, pid};
    theSystem.nextTid += 4;
    theSystem.threads.push_back(thread);
    return thread.tid;
}

// Windows and dialogs draw handles from the same counter, 0x10 apart, so a dialog is never
// mistaken for a window. The owner is stored as given, without a check that it exists.
WindowHandle AddWindow(std::uint32_t threadId, const std::string& className,
                       const std::string& title, WindowHandle owner) {
    SimWindow window;
    window.handle = reinterpret_cast<WindowHandle>(theSystem.nextWindow);
    theSystem.nextWindow += 0x10;
    window.className = className;
    window.title = title;
    window.owner = owner;
    window.threadId = threadId;
    theSystem.windows.push_back(window);
    return window.handle;
}

SimWindow& WindowByHandle(WindowHandle window) {
    for (auto& candidate : theSystem.windows) {
        if (candidate.handle == window) return candidate;
    }
    throw std::logic_error("no simulated window");
}

// A dialog is only a handle in its own set. It is not in the window list, so enumerations pass
// over it and messages posted to it are not kept.
WindowHandle AddDialog() {
    const auto dialog = reinterpret_cast<WindowHandle>(theSystem.nextWindow);
    theSystem.nextWindow += 0x10;
    theSystem.dialogs.insert(dialog);
    return dialog;
}

// Marks instead of erasing, so counters, posted messages and window numbers survive the end of the
// process. Handles opened on it stay open until CloseHandle.
void EndProcess(std::uint32_t pid) {
    SimProcess& process = ProcessById(pid);
    process.running = false;
    for (auto& window : theSystem.windows) {
        // A window knows only its thread, so the thread list is what links it to the process.
        // Windows on any thread of the process are closed, not just those on the first.
        for (const auto& thread : theSystem.threads) {
            if (thread.tid == window.threadId && thread.ownerPid == pid) window.exists = false;
        }
    }
}

// The nth call is counted from the last Reset, not from here: after two calls of an operation, nth
// 3 hits the next one and nth 1 no longer fires.
void Fail(Op op, int nth, std::intptr_t value, std::uint32_t lastError) {
    theSystem.failRules.push_back({op, nth, value, lastError});
}

// Applies only to snapshots with exactly these flags and this process id, and wears off: with
// times 2, two such calls fail and the third goes through. Rules from Fail with nth 0 have no such
// limit.
void FailSnapshots(std::uint32_t flags, std::uint32_t processId, int times, std::uint32_t lastError) {
    theSystem.snapshotFaults.push_back({flags, processId, times, lastError});
}

// Values to hand to Fail. Where 1 is the success result, 2 is listed beside 0 because it tells a
// caller that tests for 1 from one that tests for nonzero. GetLastError has no value that means
// failure, hence the empty list.
std::vector<std::intptr_t> FailureValues(Op op) {
    switch (op) {
        case Op::CreateToolhelp32Snapshot: return {-1};
        case Op::Process32First:
        case Op::Process32Next:
        case Op::Module32First:
        case Op::Module32Next:
        case Op::Thread32First:
        case Op::Thread32Next:
        case Op::TerminateProcess: return {0, 2};
        case Op::GetLastError: return {};
        default: return {0};
    }
}

// Uses find because operator[] would add an entry for an operation that was never called. Calls
// answered by a rule are included.
int CallCount(Op op) {
    auto it = theSystem.callCounts.find(op);
    return it == theSystem.callCounts.end() ? 0 : it->second;
}

// Counts both kinds of handle, so zero means that everything opened since the last Reset has been
// closed.
std::size_t OpenHandleCount() {
    return theSystem.snapshots.size() + theSystem.processHandles.size();
}

std::vector<std::string> LogOf(Op op) {
    std::vector<std::string> lines;
    const std::string name = OpName(op);
    for (const auto& line : theSystem.log) {
        // The parenthesis must follow the name directly, or a search for GetWindow would also
        // return the lines of GetWindowTextA. The length is tested first so that the index stays
        // inside the line.
        if (line.compare(0, name.size(), name) == 0 && line.size() > name.size() &&
            line[name.size()] == '(') {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace kv::sim

// ---- The platform operations ---------------------------------------------

namespace kv::platform {

using namespace kv::sim;

// A snapshot fails as Windows' do: one injected by a rule or a fault with
// their last error; a process's modules with ERROR_INVALID_PARAMETER when it
// has ended, ERROR_ACCESS_DENIED when they may not be read, and
// ERROR_PARTIAL_COPY for a 32-bit caller and a 64-bit process.
SnapshotHandle CreateToolhelp32Snapshot(std::uint32_t flags, std::uint32_t processId) {
    System& s = sys();
    const SnapshotArgs args{flags, processId};
    const bool anotherAttempt = s.failedSnapshot == args;
    const auto injected = Injected(Op::CreateToolhelp32Snapshot);
    s.snapshotAttemptsInARow = anotherAttempt ? s.snapshotAttemptsInARow + 1 : 1;
    s.mostSnapshotAttemptsInARow = std::max(s.mostSnapshotAttemptsInARow, s.snapshotAttemptsInARow);
    SnapshotHandle result = kInvalidSnapshot;
    SimSnapshot snapshot;
    snapshot.flags = flags;
    bool ok = !injected.has_value();
    if (ok) {
        for (auto& fault : s.snapshotFaults) {
            if (fault.flags != flags || fault.processId != processId || fault.times <= 0) continue;
            --fault.times;
            SetLastError(fault.lastError);
            ok = false;
            break;
        }
    }
    if (ok && (flags & kSnapProcess)) {
        for (const auto& process : s.processes) {
            if (process.running) snapshot.processes.emplace_back(process.pid, process.exeFile);
        }
    }
    if (ok && (flags & 4 /* threads */)) {
        for (const auto& thread : s.threads) {
            SimProcess* owner = FindRunning(thread.ownerPid);
            if (owner != nullptr) snapshot.threads.push_back(thread);
        }
    }
    constexpr std::uint32_t kSnapAnyModules = 8 | 16;  // TH32CS_SNAPMODULE, TH32CS_SNAPMODULE32
    const bool moduleSnapshot = (flags & kSnapAnyModules) != 0 && (flags & kSnapProcess) == 0;
    if (moduleSnapshot && flags != CallerContract().moduleSnapshotFlags) {
        Misuse("CreateToolhelp32Snapshot of a process's modules with flags " +
               std::to_string(flags));
    }
    if (ok && moduleSnapshot) {
        SimProcess* process = FindRunning(processId);
        if (process == nullptr) {
            ok = false;
            SetLastError(kErrorInvalidParameter);
        } else if (!process->modulesReadable) {
            ok = false;
            SetLastError(kErrorAccessDenied);
        } else if (process->is64Bit == platform::kTargetIs64Bit) {
            snapshot.modules = process->modules;
        } else if (!platform::kTargetIs64Bit) {
            ok = false;  // a 32-bit caller cannot read a 64-bit process's modules
            SetLastError(kErrorPartialCopy);
        } else {
            // A 64-bit caller and a 32-bit process: TH32CS_SNAPMODULE lists the
            // 64-bit system modules, TH32CS_SNAPMODULE32 the process's own.
            if (flags & 8) snapshot.modules = Wow64SystemModules();
            if (flags & 16) {
                snapshot.modules.insert(snapshot.modules.end(), process->modules.begin(),
                                        process->modules.end());
            }
        }
    }
    if (ok) {
        result = static_cast<SnapshotHandle>(s.nextHandle++);
        s.snapshots.emplace(result, std::move(snapshot));
    } else if (injected) {
        result = static_cast<SnapshotHandle>(*injected);
    }
    if (result == kInvalidSnapshot) s.failedSnapshot = args;
    Log("CreateToolhelp32Snapshot(" + std::to_string(flags) + "," + std::to_string(processId) +
        ")=" + (result == kInvalidSnapshot ? std::string("INVALID") : HandleName(result)));
    return result;
}

int Process32First(SnapshotHandle snapshot, ProcessEntry* entry) {
    return ProcessStep(Op::Process32First, snapshot, entry, true);
}
int Process32Next(SnapshotHandle snapshot, ProcessEntry* entry) {
    return ProcessStep(Op::Process32Next, snapshot, entry, false);
}
int Module32First(SnapshotHandle snapshot, ModuleEntry* entry) {
    return ModuleStep(Op::Module32First, snapshot, entry, true);
}
int Module32Next(SnapshotHandle snapshot, ModuleEntry* entry) {
    return ModuleStep(Op::Module32Next, snapshot, entry, false);
}
int Thread32First(SnapshotHandle snapshot, ThreadEntry* entry) {
    return ThreadStep(Op::Thread32First, snapshot, entry, true);
}
int Thread32Next(SnapshotHandle snapshot, ThreadEntry* entry) {
    return ThreadStep(Op::Thread32Next, snapshot, entry, false);
}

ProcessHandle OpenProcess(std::uint32_t access, int inheritHandle, std::uint32_t processId) {
    System& s = sys();
    const auto injected = Injected(Op::OpenProcess);
    ProcessHandle result = kNoProcess;
    SimProcess* process = FindRunning(processId);
    if (process != nullptr) ++process->openCalls;
    if (access != kProcessTerminate || inheritHandle != 0) {
        Misuse("OpenProcess with access " + std::to_string(access) + " inherit " +
               std::to_string(inheritHandle));
    }
    if (!injected && process != nullptr && process->canOpen) {
        result = static_cast<ProcessHandle>(s.nextHandle++);
        s.processHandles.emplace(result, processId);
    } else if (injected && *injected != 0) {
        Misuse("OpenProcess made to yield a nonzero handle");
    } else if (!injected) {
        SetLastError(process == nullptr ? kErrorInvalidParameter : kErrorAccessDenied);
    }
    Log("OpenProcess(" + std::to_string(access) + "," + std::to_string(inheritHandle) + "," +
        std::to_string(processId) + ")=" +
        (result == kNoProcess ? std::string("0") : HandleName(result)));
    return result;
}

int TerminateProcess(ProcessHandle process, std::uint32_t exitCode) {
    System& s = sys();
    const auto injected = Injected(Op::TerminateProcess);
    int result = 0;
    const auto open = s.processHandles.find(process);
    if (open == s.processHandles.end()) {
        Misuse("TerminateProcess on a handle that is not open: " + HandleName(process));
        SetLastError(kErrorInvalidHandle);
    } else {
        SimProcess& target = ProcessById(open->second);
        ++target.terminateCalls;
        result = target.running ? target.terminateResult : 0;
        if (injected) result = static_cast<int>(*injected);
        if (result == 1 && target.running) EndProcess(target.pid);
        if (result != 1 && !injected) SetLastError(kErrorAccessDenied);
    }
    if (exitCode != 0) Misuse("TerminateProcess with exit code " + std::to_string(exitCode));
    Log("TerminateProcess(" + HandleName(process) + "," + std::to_string(exitCode) + ")=" +
        std::to_string(result));
    return result;
}

std::uint32_t GetLastError() {
    System& s = sys();
    // Checked before the rules are consulted. Injected keeps failedSnapshot for this one
    // operation, so reading the error twice in a row is accepted.
    if (!s.failedSnapshot) Misuse("GetLastError read other than right after a failed snapshot");
    const auto injected = Injected(Op::GetLastError);
    const auto result =
        injected ? static_cast<std::uint32_t>(*injected) : s.lastError;
    Log("GetLastError()=" + std::to_string(result));
    return result;
}

// Either kind is closed through the one operation, as on Windows, and a
// handle is closed as the kind it was opened as.
void CloseHandle(SnapshotHandle snapshot) {
    System& s = sys();
    (void)Injected(Op::CloseHandle);
    if (s.snapshots.erase(snapshot) == 0) {
        Misuse("CloseHandle on a snapshot that is not open: " + HandleName(snapshot));
    }
    Log("CloseHandle(" + HandleName(snapshot) + ")");
}

void CloseHandle(ProcessHandle process) {
    System& s = sys();
    (void)Injected(Op::CloseHandle);
    if (s.processHandles.erase(process) == 0) {
        Misuse("CloseHandle on a process handle that is not open: " + HandleName(process));
    }
    Log("CloseHandle(" + HandleName(process) + ")");
}

void Sleep(std::uint32_t milliseconds) {
    System& s = sys();
    (void)Injected(Op::Sleep);
    // No real time passes; only the simulated clock moves, so waits cost a test nothing.
    s.clockMs += milliseconds;
    ++s.sleeps;
    Log("Sleep(" + std::to_string(milliseconds) + ")");
    // Runs last, with the clock and count already updated, and receives the number of this sleep
    // starting at 1. A test can use it to change the system during a wait, such as ending a
    // process in the second sleep.
    if (s.onSleep) s.onSleep(s.sleeps);
}

void EnumWindows(WindowEnumProc proc, std::intptr_t value) {
    const auto injected = Injected(Op::EnumWindows);
    Log("EnumWindows");
    // A rule makes the enumeration end without a single callback; its value is not used, as the
    // function returns nothing.
    if (injected) return;
    std::vector<WindowHandle> handles;
    for (const auto& window : sys().windows) {
        if (window.exists) handles.push_back(window.handle);
    }
    EnumerateWindows(handles, proc, value);
}

void EnumThreadWindows(std::uint32_t threadId, WindowEnumProc proc, std::intptr_t value) {
    const auto injected = Injected(Op::EnumThreadWindows);
    Log("EnumThreadWindows(" + std::to_string(threadId) + ")");
    if (injected) return;
    std::vector<WindowHandle> handles;
    for (const auto& window : sys().windows) {
        // Only windows open at this moment and on this thread are collected; one added by the
        // callback is not visited. An unknown thread gives no callbacks.
        if (window.exists && window.threadId == threadId) handles.push_back(window.handle);
    }
    EnumerateWindows(handles, proc, value);
}

WindowHandle GetWindow(WindowHandle window, std::uint32_t command) {
    const auto injected = Injected(Op::GetWindow);
    WindowHandle result = nullptr;
    if (command != kOwnerWindow) Misuse("GetWindow with command " + std::to_string(command));
    // A closed or unknown window has no owner to report, so the result stays null. A rule's value
    // then replaces whatever was found.
    if (SimWindow* found = FindWindow(window)) result = found->owner;
    if (injected) result = reinterpret_cast<WindowHandle>(*injected);
    Log("GetWindow(" + WindowName(window) + "," + std::to_string(command) + ")=" +
        WindowName(result));
    return result;
}

namespace {
int ReadWindowText(Op op, WindowHandle window, char* buffer, int bufferSize, bool title) {
    const auto injected = Injected(op);
    int result = 0;
    if (bufferSize != 256) Misuse(std::string(OpName(op)) + " with size " + std::to_string(bufferSize));
    SimWindow* found = FindWindow(window);
    // For a missing window or a size below 1 the buffer is not written at all and the result is 0,
    // so the caller cannot count on finding a terminator in it.
    if (found != nullptr && bufferSize > 0) {
        const std::string& text = title ? found->title : found->className;
        CopyText(buffer, static_cast<std::size_t>(bufferSize), text);
        // Measures the copied text, so the result is the length after cutting: a title of 300
        // characters in a 256-byte buffer gives 255.
        result = static_cast<int>(std::strlen(buffer));
    }
    // Replaces only the returned length; the buffer already holds the text even when a rule
    // reports 0.
    if (injected) result = static_cast<int>(*injected);
    Log(std::string(OpName(op)) + "(" + WindowName(window) + "," + std::to_string(bufferSize) +
        ")=" + std::to_string(result));
    return result;
}
}  // namespace

int GetWindowTextA(WindowHandle window, char* buffer, int bufferSize) {
    return ReadWindowText(Op::GetWindowTextA, window, buffer, bufferSize, true);
}

int GetClassNameA(WindowHandle window, char* buffer, int bufferSize) {
    return ReadWindowText(Op::GetClassNameA, window, buffer, bufferSize, false);
}

void PostMessageA(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                  std::intptr_t lParam) {
    const auto injected = Injected(Op::PostMessageA);
    Log("PostMessageA(" + WindowName(window) + "," + std::to_string(message) + "," +
        std::to_string(wParam) + "," + std::to_string(lParam) + ")");
    if (injected) return;
    // The message is only recorded. Nothing closes the window in response, so a test that wants
    // that has to do it itself, for example through EndProcess.
    if (SimWindow* found = FindWindow(window)) found->posted.push_back(message);
}

void SetDlgItemTextW(WindowHandle dialog, int controlId, const Utf16Unit* text) {
    System& s = sys();
    const auto injected = Injected(Op::SetDlgItemTextW);
    Log("SetDlgItemTextW(" + WindowName(dialog) + "," + std::to_string(controlId) + ",\"" +
        Narrow(text) + "\")");
    if (injected || !s.dialogs.count(dialog)) return;
    // Appends a copy under the dialog and control id, so the full sequence of texts can be checked
    // and the caller may reuse its buffer. Unknown dialogs are logged above but store nothing.
    s.controlTexts[{dialog, controlId}].push_back(std::u16string(text));
}

}  // namespace kv::platform
