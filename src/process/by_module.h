// Processes found by a loaded module's file name (szModule), compared whole
// with ASCII case ignored.
#pragma once

namespace kv::process {

enum ModuleSearchMode : int { Detect = 0, Terminate = 1 };

// Detect: 1 when some process has the module loaded. Terminate: ends every
// such process, 0. An empty moduleName or another mode: 0, no platform call.
[[nodiscard]] int TerminateProcessesByModule(const char* moduleName, int mode) noexcept;

}  // namespace kv::process
