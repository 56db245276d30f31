// Processes found by the file name of their executable (szExeFile), compared
// whole with ASCII case ignored. An empty exeName stands for every name of
// the process list.
#pragma once

namespace kv::process {

// Whether a matching process runs.
[[nodiscard]] bool TestForProcess(const char* exeName) noexcept;

// Terminates every matching process; in list mode, one attempt per matching
// list entry.
void TerminateProcessByName(const char* exeName) noexcept;

}  // namespace kv::process
