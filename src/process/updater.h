// The standalone updater, version 1: a rundll32.exe process that has a
// module whose file name begins with "zelGUI".
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kv::process {

enum class UpdaterAction { Detect, CloseWindows, Terminate };

// Detect: whether an updater process runs. CloseWindows: posts WM_CLOSE to
// the unowned windows of its threads, true when any was posted. Terminate:
// true when a termination succeeded.
[[nodiscard]] bool TerminateStandaloneUpdater(UpdaterAction action) noexcept;

// EnumThreadWindows callback: posts WM_CLOSE to a window without an owner and
// sets the found flag (a bool) at the address in value.
int KV_PLATFORM_CALLBACK CloseUnownedWindow(platform::WindowHandle window, std::intptr_t value);

}  // namespace kv::process
