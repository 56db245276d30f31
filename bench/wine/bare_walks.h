// The floors: bare Tool Help walks written here, with the flags Korvel.dll
// uses in this build, that a call is measured against.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

namespace bench {

// The flags of one process's module snapshot, as the library takes it: a
// 64-bit caller adds TH32CS_SNAPMODULE32, a 32-bit one does not.
#if defined(_WIN64)
constexpr DWORD kModulesOfProcess = TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32;
constexpr char kArchitecture[] = "x64";
#else
constexpr DWORD kModulesOfProcess = TH32CS_SNAPMODULE;
constexpr char kArchitecture[] = "x86";
#endif
constexpr DWORD kProcesses = TH32CS_SNAPPROCESS;
constexpr DWORD kAllKinds = TH32CS_SNAPALL;

// The floor of one process-name call: one process snapshot walked to its
// end. Returns the number of processes.
int BareProcessWalk();

// The floor of a module search: the all-kinds snapshot and every process's
// module snapshot walked to its end. Returns the number of modules.
int BareModuleWalk();

// Process names in snapshot order.
std::vector<std::string> SnapshotNames();

}  // namespace bench
