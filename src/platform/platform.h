// The operations Korvel needs from Windows, one function each, with the
// library's own types. The Windows build links win32/platform_win32.cpp; the
// Linux test build links a simulated system instead. No behaviour lives here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/architecture.h"

namespace kv::platform {

// The handle values the system gives, one type for each kind, so that a
// snapshot cannot be passed where a process or the heap is expected. They
// carry the pointer-sized value as it is; handles.h owns the two kinds that
// are closed.
enum class SnapshotHandle : std::uintptr_t {};
enum class ProcessHandle : std::uintptr_t {};
enum class HeapHandle : std::uintptr_t {};
// A window handle, as the pointer-sized value Windows gives.
using WindowHandle = struct WindowTag*;

#if defined(_WIN32)
using Utf16Unit = wchar_t;
#define KV_PLATFORM_CALLBACK __stdcall
#else
using Utf16Unit = char16_t;
#define KV_PLATFORM_CALLBACK
#endif

// Windows' constants under names of our own, so that this header and
// <windows.h>, whose macros carry the Windows spellings, can meet in one file.
// The Win32 implementation checks each value against the toolchain's.
// Each operation that gives a handle fails with one value of its own.
inline constexpr SnapshotHandle kInvalidSnapshot{~std::uintptr_t{0}};  // INVALID_HANDLE_VALUE
inline constexpr ProcessHandle kNoProcess{0};                          // OpenProcess's NULL
inline constexpr HeapHandle kNoHeap{0};                                // GetProcessHeap's NULL
inline constexpr std::uint32_t kSnapProcess = 2;                    // TH32CS_SNAPPROCESS
inline constexpr std::uint32_t kSnapAll = 15;                       // TH32CS_SNAPALL
inline constexpr std::uint32_t kProcessTerminate = 1;               // PROCESS_TERMINATE
inline constexpr std::uint32_t kOwnerWindow = 4;                    // GW_OWNER
inline constexpr std::uint32_t kCloseMessage = 16;                  // WM_CLOSE
inline constexpr int kMaxPath = 260;                                // MAX_PATH
inline constexpr int kMaxModuleName = 255;                          // MAX_MODULE_NAME32
inline constexpr std::uint32_t kErrorBadLength = 24;                // ERROR_BAD_LENGTH

// The 8-bit Tool Help records, laid out as the system lays them out for the
// target architecture (the Win32 implementation checks every offset at
// compile time). Pointer fields are kept as plain values of their width: the
// library never reads them.
struct ProcessEntry {
    std::uint32_t dwSize;
    std::uint32_t cntUsage;
    std::uint32_t th32ProcessID;
    RecordPointer th32DefaultHeapID;
    std::uint32_t th32ModuleID;
    std::uint32_t cntThreads;
    std::uint32_t th32ParentProcessID;
    std::int32_t pcPriClassBase;
    std::uint32_t dwFlags;
    char szExeFile[kMaxPath];
};

struct ModuleEntry {
    std::uint32_t dwSize;
    std::uint32_t th32ModuleID;
    std::uint32_t th32ProcessID;
    std::uint32_t GlblcntUsage;
    std::uint32_t ProccntUsage;
    RecordPointer modBaseAddr;
    std::uint32_t modBaseSize;
    RecordPointer hModule;
    char szModule[kMaxModuleName + 1];
    char szExePath[kMaxPath];
};

struct ThreadEntry {
    std::uint32_t dwSize;
    std::uint32_t cntUsage;
    std::uint32_t th32ThreadID;
    std::uint32_t th32OwnerProcessID;
    std::int32_t tpBasePri;
    std::int32_t tpDeltaPri;
    std::uint32_t dwFlags;
};

// The dwSize values: the records' own sizes, which the layouts above give.
inline constexpr std::uint32_t kProcessEntrySize = sizeof(ProcessEntry);
inline constexpr std::uint32_t kModuleEntrySize = sizeof(ModuleEntry);
inline constexpr std::uint32_t kThreadEntrySize = sizeof(ThreadEntry);
static_assert(kProcessEntrySize == (kTargetIs64Bit ? 304 : 296));
static_assert(kModuleEntrySize == (kTargetIs64Bit ? 568 : 548));
static_assert(kThreadEntrySize == 28);

// Called once per window by the enumerations; returning nonzero goes on.
using WindowEnumProc = int(KV_PLATFORM_CALLBACK*)(WindowHandle window, std::intptr_t value);

// kernel32
SnapshotHandle CreateToolhelp32Snapshot(std::uint32_t flags, std::uint32_t processId);
int Process32First(SnapshotHandle snapshot, ProcessEntry* entry);
int Process32Next(SnapshotHandle snapshot, ProcessEntry* entry);
int Module32First(SnapshotHandle snapshot, ModuleEntry* entry);
int Module32Next(SnapshotHandle snapshot, ModuleEntry* entry);
int Thread32First(SnapshotHandle snapshot, ThreadEntry* entry);
int Thread32Next(SnapshotHandle snapshot, ThreadEntry* entry);
ProcessHandle OpenProcess(std::uint32_t access, int inheritHandle, std::uint32_t processId);
int TerminateProcess(ProcessHandle process, std::uint32_t exitCode);
// The calling thread's last error, as the operation that just failed left it.
std::uint32_t GetLastError();
// The results of the operations below are never read, so they have none.
// CloseHandle takes the two kinds that are closed; the heap is not one.
void CloseHandle(SnapshotHandle snapshot);
void CloseHandle(ProcessHandle process);
void Sleep(std::uint32_t milliseconds);
// The process heap: kNoHeap when there is none to be had. A block is null
// when the heap cannot give it; HeapFree's result is never read.
HeapHandle GetProcessHeap();
void* HeapAlloc(HeapHandle heap, std::uint32_t flags, std::size_t bytes);
void HeapFree(HeapHandle heap, std::uint32_t flags, void* block);

// user32
void EnumWindows(WindowEnumProc proc, std::intptr_t value);
void EnumThreadWindows(std::uint32_t threadId, WindowEnumProc proc, std::intptr_t value);
WindowHandle GetWindow(WindowHandle window, std::uint32_t command);
int GetWindowTextA(WindowHandle window, char* buffer, int bufferSize);
int GetClassNameA(WindowHandle window, char* buffer, int bufferSize);
void PostMessageA(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                  std::intptr_t lParam);
void SetDlgItemTextW(WindowHandle dialog, int controlId, const Utf16Unit* text);

}  // namespace kv::platform
