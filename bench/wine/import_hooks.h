// Korvel.dll's imports pointed at the benchmark's own functions: counting
// wrappers for the heap's allocators, and process snapshots served
// from memory so that a timing holds the library's own work alone.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <cstddef>
#include <vector>

namespace bench {

// Points module's import of `name` from `dll` at `replacement`; returns
// what it pointed at before, or 0 when the module does not import it.
ULONG_PTR HookImport(HMODULE module, const char* dll, const char* name, ULONG_PTR replacement);

// Counts module's calls of HeapAlloc and HeapReAlloc; returns how many of
// the two it imports.
int HookAllocators(HMODULE module);

// Allocations counted so far.
long AllocationsCounted();

// While `active`, the module's process snapshots (TH32CS_SNAPPROCESS) are
// served from `entries`; `taken` counts the snapshots served.
struct SnapshotReplay {
    bool active = false;
    std::vector<PROCESSENTRY32> entries;
    long taken = 0;
};
extern SnapshotReplay replay;

// Serves module's process snapshots from `replay`; false when one of the
// imports it needs is missing.
bool HookSnapshots(HMODULE module);

}  // namespace bench
