#include "import_hooks.h"

#include <cstring>

namespace bench {
namespace {

using HeapAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapReAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T);
HeapAllocFn realHeapAlloc = nullptr;
HeapReAllocFn realHeapReAlloc = nullptr;
LONG allocations = 0;

LPVOID WINAPI CountingHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    InterlockedIncrement(&allocations);
    return realHeapAlloc(heap, flags, bytes);
}
LPVOID WINAPI CountingHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes) {
    InterlockedIncrement(&allocations);
    return realHeapReAlloc(heap, flags, block, bytes);
}

using CreateSnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
using ProcessStepFn = BOOL(WINAPI*)(HANDLE, LPPROCESSENTRY32);
using CloseHandleFn = BOOL(WINAPI*)(HANDLE);
CreateSnapshotFn realCreateSnapshot = nullptr;
ProcessStepFn realProcessFirst = nullptr, realProcessNext = nullptr;
CloseHandleFn realCloseHandle = nullptr;
std::size_t replayCursor = 0;
const HANDLE kReplayHandle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x4B560));

BOOL ReplayStep(LPPROCESSENTRY32 entry) {
    if (entry->dwSize != sizeof(PROCESSENTRY32) || replayCursor >= replay.entries.size()) return FALSE;
    std::memcpy(entry, &replay.entries[replayCursor++], sizeof *entry);
    return TRUE;
}
HANDLE WINAPI ReplayCreateSnapshot(DWORD flags, DWORD processId) {
    if (!replay.active || flags != TH32CS_SNAPPROCESS) return realCreateSnapshot(flags, processId);
    ++replay.taken;
    return kReplayHandle;
}
BOOL WINAPI ReplayProcessFirst(HANDLE snapshot, LPPROCESSENTRY32 entry) {
    if (snapshot != kReplayHandle) return realProcessFirst(snapshot, entry);
    replayCursor = 0;
    return ReplayStep(entry);
}
BOOL WINAPI ReplayProcessNext(HANDLE snapshot, LPPROCESSENTRY32 entry) {
    if (snapshot != kReplayHandle) return realProcessNext(snapshot, entry);
    return ReplayStep(entry);
}
BOOL WINAPI ReplayCloseHandle(HANDLE handle) {
    return handle == kReplayHandle ? TRUE : realCloseHandle(handle);
}

}  // namespace

SnapshotReplay replay;

ULONG_PTR HookImport(HMODULE module, const char* dll, const char* name, ULONG_PTR replacement) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         import->Name != 0; ++import) {
        if (_stricmp(reinterpret_cast<const char*>(base + import->Name), dll) != 0) continue;
        // The names table; a module without one keeps the names in the slots.
        const DWORD namesAt = import->OriginalFirstThunk != 0 ? import->OriginalFirstThunk : import->FirstThunk;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + namesAt);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
            const ULONG_PTR original = slots->u1.Function;
            DWORD old = 0;
            VirtualProtect(&slots->u1.Function, sizeof(ULONG_PTR), PAGE_READWRITE, &old);
            slots->u1.Function = replacement;
            VirtualProtect(&slots->u1.Function, sizeof(ULONG_PTR), old, &old);
            return original;
        }
    }
    return 0;
}

long AllocationsCounted() { return allocations; }

int HookAllocators(HMODULE module) {
    realHeapAlloc = reinterpret_cast<HeapAllocFn>(HookImport(
        module, "kernel32.dll", "HeapAlloc", reinterpret_cast<ULONG_PTR>(&CountingHeapAlloc)));
    realHeapReAlloc = reinterpret_cast<HeapReAllocFn>(HookImport(
        module, "kernel32.dll", "HeapReAlloc", reinterpret_cast<ULONG_PTR>(&CountingHeapReAlloc)));
    return (realHeapAlloc != nullptr) + (realHeapReAlloc != nullptr);
}

bool HookSnapshots(HMODULE module) {
    realCreateSnapshot = reinterpret_cast<CreateSnapshotFn>(
        HookImport(module, "kernel32.dll", "CreateToolhelp32Snapshot",
                   reinterpret_cast<ULONG_PTR>(&ReplayCreateSnapshot)));
    realProcessFirst = reinterpret_cast<ProcessStepFn>(HookImport(
        module, "kernel32.dll", "Process32First", reinterpret_cast<ULONG_PTR>(&ReplayProcessFirst)));
    realProcessNext = reinterpret_cast<ProcessStepFn>(HookImport(
        module, "kernel32.dll", "Process32Next", reinterpret_cast<ULONG_PTR>(&ReplayProcessNext)));
    realCloseHandle = reinterpret_cast<CloseHandleFn>(HookImport(
        module, "kernel32.dll", "CloseHandle", reinterpret_cast<ULONG_PTR>(&ReplayCloseHandle)));
    return realCreateSnapshot && realProcessFirst && realProcessNext && realCloseHandle;
}

}  // namespace bench
