// A simulated system behind the platform operations, for tests on Linux:
// processes with modules and threads, top-level windows, dialog controls and
// a clock. It logs every call, counts open handles, keeps the thread's last
// error, and makes any operation fail on cue. It is built as an x86 or an x64 system (KV_SIM_X64): the
// caller then has that architecture, and the records and module snapshot
// flags it accepts are those of that architecture's Windows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kv::sim {

using platform::ProcessHandle;
using platform::SnapshotHandle;
using platform::WindowHandle;

enum class Op {
    CreateToolhelp32Snapshot,
    Process32First,
    Process32Next,
    Module32First,
    Module32Next,
    Thread32First,
    Thread32Next,
    OpenProcess,
    TerminateProcess,
    CloseHandle,
    Sleep,
    EnumWindows,
    EnumThreadWindows,
    GetWindow,
    GetWindowTextA,
    GetClassNameA,
    PostMessageA,
    SetDlgItemTextW,
    GetLastError,  // last: it cannot fail, so failure rules leave it out
};
const char* OpName(Op op);

struct SimProcess {
    std::uint32_t pid = 0;
    std::string exeFile;               // reported szExeFile, as is
    std::vector<std::string> modules;  // reported szModule texts, in snapshot order
    bool canOpen = true;               // OpenProcess gives a handle
    bool modulesReadable = true;       // a module snapshot can be taken
    // A 64-bit process; by default of the caller's own architecture. Module
    // snapshots across the two kinds behave as on 64-bit Windows (see
    // CreateToolhelp32Snapshot in sim.cpp).
    bool is64Bit = platform::kTargetIs64Bit;
    bool running = true;
    int terminateResult = 1;           // what TerminateProcess yields; ends the process when 1
    int terminateCalls = 0;
    int openCalls = 0;
};

struct SimThread {
    std::uint32_t tid = 0;
    std::uint32_t ownerPid = 0;
};

struct SimWindow {
    WindowHandle handle = nullptr;
    std::string title;
    std::string className;
    WindowHandle owner = nullptr;
    std::uint32_t threadId = 0;
    bool exists = true;
    std::vector<std::uint32_t> posted;  // messages received, in order
    int closeRequests() const;
};

struct SimSnapshot {
    std::uint32_t flags = 0;
    std::vector<std::pair<std::uint32_t, std::string>> processes;  // pid, exe
    std::vector<SimThread> threads;
    std::vector<std::string> modules;
    std::size_t processCursor = 0, threadCursor = 0, moduleCursor = 0;
};

// Last errors, as Windows numbers them; written out here rather than taken
// from the platform layer, so that a wrong constant there shows.
inline constexpr std::uint32_t kErrorAccessDenied = 5;        // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t kErrorInvalidHandle = 6;       // ERROR_INVALID_HANDLE
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;     // ERROR_NOT_ENOUGH_MEMORY
inline constexpr std::uint32_t kErrorOutOfMemory = 14;        // ERROR_OUTOFMEMORY
inline constexpr std::uint32_t kErrorNoMoreFiles = 18;        // ERROR_NO_MORE_FILES
inline constexpr std::uint32_t kErrorBadLength = 24;          // ERROR_BAD_LENGTH
inline constexpr std::uint32_t kErrorGenFailure = 31;         // ERROR_GEN_FAILURE
inline constexpr std::uint32_t kErrorInvalidParameter = 87;   // ERROR_INVALID_PARAMETER
inline constexpr std::uint32_t kErrorPartialCopy = 299;       // ERROR_PARTIAL_COPY
// What an injected failure leaves as the last error unless its rule names
// another: a plain failure, never the one that is taken again.
inline constexpr std::uint32_t kInjectedLastError = kErrorGenFailure;

// A rule that makes the nth call of an operation (1-based; 0: every call)
// yield `value` instead of its normal result, and leave `lastError` as the
// thread's last error. Walk steps still fill the record, so only the result
// tells the failure.
struct FailRule {
    Op op;
    int nth;
    std::intptr_t value;
    std::uint32_t lastError = kInjectedLastError;
};

// A snapshot that fails before it succeeds: the next `times` calls of
// CreateToolhelp32Snapshot with exactly these flags and this process id fail
// with `lastError`, as Windows' snapshots do while what they list changes.
struct SnapshotFault {
    std::uint32_t flags;
    std::uint32_t processId;
    int times;
    std::uint32_t lastError;
};
using SnapshotArgs = std::pair<std::uint32_t, std::uint32_t>;  // flags, process id

// The record sizes and module snapshot flags that this system's Windows
// takes from a caller of its architecture, written out here rather than
// taken from the platform layer, so that a wrong constant there shows.
struct Contract {
    std::uint32_t processEntrySize;
    std::uint32_t moduleEntrySize;
    std::uint32_t threadEntrySize;
    std::uint32_t moduleSnapshotFlags;
};
const Contract& CallerContract();

// The 64-bit system modules that a 64-bit caller sees in a 32-bit process
// when it asks for TH32CS_SNAPMODULE alone.
const std::vector<std::string>& Wow64SystemModules();

struct System {
    std::vector<SimProcess> processes;
    std::vector<SimThread> threads;
    std::vector<SimWindow> windows;  // top-level windows in Z order
    std::map<SnapshotHandle, SimSnapshot> snapshots;
    std::map<ProcessHandle, std::uint32_t> processHandles;  // open ones, and the process each is of
    std::vector<FailRule> failRules;
    std::vector<SnapshotFault> snapshotFaults;
    std::uint32_t lastError = 0;
    // The snapshot that the last call other than GetLastError was, when it
    // failed: GetLastError is read only then, and the same snapshot taken at
    // once after it is another attempt of it.
    std::optional<SnapshotArgs> failedSnapshot;
    int snapshotAttemptsInARow = 0;      // of the snapshot taken last
    int mostSnapshotAttemptsInARow = 0;  // of any snapshot since the reset
    std::map<Op, int> callCounts;
    std::vector<std::string> log;
    std::vector<std::string> misuse;  // calls outside the platform's contract
    // SetDlgItemTextW texts per (dialog, control id), when dialog exists.
    std::map<std::pair<WindowHandle, int>, std::vector<std::u16string>> controlTexts;
    std::set<WindowHandle> dialogs;
    std::uint64_t clockMs = 0;
    int sleeps = 0;
    std::function<void(int sleepIndex)> onSleep;  // after each Sleep, 1-based
    // The value of the next handle of either kind, so that the log tells
    // every handle apart.
    std::uintptr_t nextHandle = 1;
    std::uint32_t nextPid = 100;
    std::uint32_t nextTid = 5000;
    std::uintptr_t nextWindow = 0x10000;
    bool logEnabled = true;
};

System& sys();
void Reset();

// Builders. A process gets one thread; AddThread adds more.
std::uint32_t AddProcess(const std::string& exeFile, std::vector<std::string> modules = {});
SimProcess& ProcessById(std::uint32_t pid);
std::uint32_t MainThreadOf(std::uint32_t pid);
std::uint32_t AddThread(std::uint32_t pid);
WindowHandle AddWindow(std::uint32_t threadId, const std::string& className,
                       const std::string& title, WindowHandle owner = nullptr);
SimWindow& WindowByHandle(WindowHandle window);
WindowHandle AddDialog();  // a window that accepts SetDlgItemTextW
void EndProcess(std::uint32_t pid);

void Fail(Op op, int nth, std::intptr_t value, std::uint32_t lastError = kInjectedLastError);
// The next `times` snapshots with these flags and process id (0 for the
// system-wide kinds) fail with lastError.
void FailSnapshots(std::uint32_t flags, std::uint32_t processId, int times, std::uint32_t lastError);
// The values an operation yields when it fails, its own failure value first.
// Walk steps also yield 2, and so does TerminateProcess, whose success counts
// only as exactly 1. GetLastError, which cannot fail, has none.
std::vector<std::intptr_t> FailureValues(Op op);
int CallCount(Op op);
std::size_t OpenHandleCount();
// Log lines that start with the operation's name, in order.
std::vector<std::string> LogOf(Op op);

}  // namespace kv::sim
