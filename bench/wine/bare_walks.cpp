#include "bare_walks.h"

#include <cstring>

namespace bench {

int BareProcessWalk() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(kProcesses, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL step = Process32First(snapshot, &entry); step == TRUE;
         step = Process32Next(snapshot, &entry)) {
        ++count;
    }
    CloseHandle(snapshot);
    return count;
}

int BareModuleWalk() {
    const HANDLE all = CreateToolhelp32Snapshot(kAllKinds, 0);
    if (all == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 process;
    process.dwSize = sizeof process;
    MODULEENTRY32 module;
    int count = 0;
    for (BOOL step = Process32First(all, &process); step == TRUE;
         step = Process32Next(all, &process)) {
        const HANDLE modules = CreateToolhelp32Snapshot(kModulesOfProcess, process.th32ProcessID);
        if (modules == INVALID_HANDLE_VALUE) continue;
        std::memset(&module, 0, sizeof module);
        module.dwSize = sizeof module;
        for (BOOL m = Module32First(modules, &module); m == TRUE; m = Module32Next(modules, &module)) {
            ++count;
        }
        CloseHandle(modules);
    }
    CloseHandle(all);
    return count;
}

std::vector<std::string> SnapshotNames() {
    std::vector<std::string> names;
    const HANDLE snapshot = CreateToolhelp32Snapshot(kProcesses, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return names;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL step = Process32First(snapshot, &entry); step == TRUE;
         step = Process32Next(snapshot, &entry)) {
        names.push_back(entry.szExeFile);
    }
    CloseHandle(snapshot);
    return names;
}

}  // namespace bench
