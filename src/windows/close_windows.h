// Close requests to top-level windows chosen by class name and title.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kv::windows {

// One filter from the arguments, or, when both strings are empty, one pass
// per entry of the window filter list. Posts WM_CLOSE and waits for nothing.
void CloseTopLevelWindows(const char* className, const char* windowTitle,
                          bool includeOwned) noexcept;

// EnumWindows callback: tests one window against the WindowFilter whose
// address is in value and posts it WM_CLOSE on a match. Allocates nothing.
int KV_PLATFORM_CALLBACK CloseWindowIfMatching(platform::WindowHandle window, std::intptr_t value);

}  // namespace kv::windows
