// Processes found by a loaded module's file name (szModule), compared whole
// with ASCII case ignored.
#pragma once

namespace kv::process {

enum class ModuleSearchMode { Detect, Terminate };

// Detect: whether some process has the module loaded. Terminate: ends every
// such process, false. An empty moduleName: false, no platform call.
[[nodiscard]] bool TerminateProcessesByModule(const char* moduleName,
                                              ModuleSearchMode mode) noexcept;

}  // namespace kv::process
