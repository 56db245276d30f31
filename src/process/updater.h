// The standalone updater, version 1: a rundll32.exe process that has a
// module whose file name begins with "zelGUI".
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kv::process {

enum UpdaterAction : int { DetectUpdater = 0, CloseUpdaterWindows = 1, TerminateUpdater = 2 };

// DetectUpdater: 1 when an updater process runs. CloseUpdaterWindows: posts
// WM_CLOSE to the unowned windows of its threads, 1 when any was posted.
// TerminateUpdater: 1 when a termination succeeded. Another action: 0, no
// platform call.
[[nodiscard]] int TerminateStandaloneUpdater(int action) noexcept;

// EnumThreadWindows callback: posts WM_CLOSE to a window without an owner and
// sets the found flag (a bool) at the address in value.
int KV_PLATFORM_CALLBACK CloseUnownedWindow(platform::WindowHandle window, std::intptr_t value);

}  // namespace kv::process
