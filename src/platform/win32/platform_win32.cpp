// The platform operations on the real Windows API: each one forwards to the
// call of the same name. Our records share the layout of the 8-bit Tool Help
// records of the architecture being built, which the assertions below check.
#include "platform/platform.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstddef>

namespace kv::platform {
namespace {

#define KV_SAME_FIELD(Ours, Theirs, field)                               \
    static_assert(offsetof(Ours, field) == offsetof(Theirs, field) &&   \
                  sizeof(Ours::field) == sizeof(Theirs::field))

static_assert(sizeof(ProcessEntry) == sizeof(PROCESSENTRY32));
KV_SAME_FIELD(ProcessEntry, PROCESSENTRY32, dwSize);
KV_SAME_FIELD(ProcessEntry, PROCESSENTRY32, th32ProcessID);
KV_SAME_FIELD(ProcessEntry, PROCESSENTRY32, th32DefaultHeapID);
KV_SAME_FIELD(ProcessEntry, PROCESSENTRY32, th32ModuleID);
KV_SAME_FIELD(ProcessEntry, PROCESSENTRY32, cntThreads);
KV_SAME_FIELD(ProcessEntry, PROCESSENTRY32, th32ParentProcessID);
KV_SAME_FIELD(ProcessEntry, PROCESSENTRY32, dwFlags);
KV_SAME_FIELD(ProcessEntry, PROCESSENTRY32, szExeFile);

static_assert(sizeof(ModuleEntry) == sizeof(MODULEENTRY32));
KV_SAME_FIELD(ModuleEntry, MODULEENTRY32, dwSize);
KV_SAME_FIELD(ModuleEntry, MODULEENTRY32, th32ProcessID);
KV_SAME_FIELD(ModuleEntry, MODULEENTRY32, modBaseAddr);
KV_SAME_FIELD(ModuleEntry, MODULEENTRY32, modBaseSize);
KV_SAME_FIELD(ModuleEntry, MODULEENTRY32, hModule);
KV_SAME_FIELD(ModuleEntry, MODULEENTRY32, szModule);
KV_SAME_FIELD(ModuleEntry, MODULEENTRY32, szExePath);

static_assert(sizeof(ThreadEntry) == sizeof(THREADENTRY32));
KV_SAME_FIELD(ThreadEntry, THREADENTRY32, dwSize);
KV_SAME_FIELD(ThreadEntry, THREADENTRY32, th32ThreadID);
KV_SAME_FIELD(ThreadEntry, THREADENTRY32, th32OwnerProcessID);
KV_SAME_FIELD(ThreadEntry, THREADENTRY32, dwFlags);

#undef KV_SAME_FIELD

static_assert(kSnapProcess == TH32CS_SNAPPROCESS);
static_assert(kSnapModule == TH32CS_SNAPMODULE);
static_assert(kSnapModule32 == TH32CS_SNAPMODULE32);
static_assert(kTargetIs64Bit == (sizeof(void*) == 8));
static_assert(kSnapAll == TH32CS_SNAPALL);
static_assert(kProcessTerminate == PROCESS_TERMINATE);
static_assert(kOwnerWindow == GW_OWNER);
static_assert(kCloseMessage == WM_CLOSE);
static_assert(kMaxPath == MAX_PATH);
static_assert(kMaxModuleName == MAX_MODULE_NAME32);
static_assert(kErrorBadLength == ERROR_BAD_LENGTH);
static_assert(sizeof(Utf16Unit) == sizeof(WCHAR));
static_assert(sizeof(SnapshotHandle) == sizeof(HANDLE));
static_assert(sizeof(ProcessHandle) == sizeof(HANDLE));
static_assert(sizeof(HeapHandle) == sizeof(HANDLE));

// Our handle kinds and HANDLE carry the same pointer-sized value.
template <class Handle>
HANDLE ToNative(Handle handle) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
}
template <class Handle>
Handle FromNative(HANDLE handle) {
    return static_cast<Handle>(reinterpret_cast<std::uintptr_t>(handle));
}
HWND ToNative(WindowHandle window) { return reinterpret_cast<HWND>(window); }

// Hands our callback and its value through the enumeration's LPARAM.
struct EnumTrampoline {
    WindowEnumProc proc;
    std::intptr_t value;
};

BOOL CALLBACK EnumThroughTrampoline(HWND window, LPARAM param) {
    const auto* trampoline = reinterpret_cast<const EnumTrampoline*>(param);
    return trampoline->proc(reinterpret_cast<WindowHandle>(window), trampoline->value);
}

}  // namespace

SnapshotHandle CreateToolhelp32Snapshot(std::uint32_t flags, std::uint32_t processId) {
    return FromNative<SnapshotHandle>(::CreateToolhelp32Snapshot(flags, processId));
}

int Process32First(SnapshotHandle snapshot, ProcessEntry* entry) {
    return ::Process32First(ToNative(snapshot), reinterpret_cast<PROCESSENTRY32*>(entry));
}

int Process32Next(SnapshotHandle snapshot, ProcessEntry* entry) {
    return ::Process32Next(ToNative(snapshot), reinterpret_cast<PROCESSENTRY32*>(entry));
}

int Module32First(SnapshotHandle snapshot, ModuleEntry* entry) {
    return ::Module32First(ToNative(snapshot), reinterpret_cast<MODULEENTRY32*>(entry));
}

int Module32Next(SnapshotHandle snapshot, ModuleEntry* entry) {
    return ::Module32Next(ToNative(snapshot), reinterpret_cast<MODULEENTRY32*>(entry));
}

int Thread32First(SnapshotHandle snapshot, ThreadEntry* entry) {
    return ::Thread32First(ToNative(snapshot), reinterpret_cast<THREADENTRY32*>(entry));
}

int Thread32Next(SnapshotHandle snapshot, ThreadEntry* entry) {
    return ::Thread32Next(ToNative(snapshot), reinterpret_cast<THREADENTRY32*>(entry));
}

ProcessHandle OpenProcess(std::uint32_t access, int inheritHandle, std::uint32_t processId) {
    return FromNative<ProcessHandle>(::OpenProcess(access, inheritHandle, processId));
}

int TerminateProcess(ProcessHandle process, std::uint32_t exitCode) {
    return ::TerminateProcess(ToNative(process), exitCode);
}

std::uint32_t GetLastError() { return ::GetLastError(); }

void CloseHandle(SnapshotHandle snapshot) { ::CloseHandle(ToNative(snapshot)); }

void CloseHandle(ProcessHandle process) { ::CloseHandle(ToNative(process)); }

void Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

HeapHandle GetProcessHeap() { return FromNative<HeapHandle>(::GetProcessHeap()); }

void* HeapAlloc(HeapHandle heap, std::uint32_t flags, std::size_t bytes) {
    return ::HeapAlloc(ToNative(heap), flags, bytes);
}

void HeapFree(HeapHandle heap, std::uint32_t flags, void* block) {
    ::HeapFree(ToNative(heap), flags, block);
}

void EnumWindows(WindowEnumProc proc, std::intptr_t value) {
    EnumTrampoline trampoline{proc, value};
    ::EnumWindows(EnumThroughTrampoline, reinterpret_cast<LPARAM>(&trampoline));
}

void EnumThreadWindows(std::uint32_t threadId, WindowEnumProc proc, std::intptr_t value) {
    EnumTrampoline trampoline{proc, value};
    ::EnumThreadWindows(threadId, EnumThroughTrampoline, reinterpret_cast<LPARAM>(&trampoline));
}

WindowHandle GetWindow(WindowHandle window, std::uint32_t command) {
    return reinterpret_cast<WindowHandle>(::GetWindow(ToNative(window), command));
}

int GetWindowTextA(WindowHandle window, char* buffer, int bufferSize) {
    return ::GetWindowTextA(ToNative(window), buffer, bufferSize);
}

int GetClassNameA(WindowHandle window, char* buffer, int bufferSize) {
    return ::GetClassNameA(ToNative(window), buffer, bufferSize);
}

void PostMessageA(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                  std::intptr_t lParam) {
    ::PostMessageA(ToNative(window), message, wParam, lParam);
}

void SetDlgItemTextW(WindowHandle dialog, int controlId, const Utf16Unit* text) {
    ::SetDlgItemTextW(ToNative(dialog), controlId, text);
}

}  // namespace kv::platform
