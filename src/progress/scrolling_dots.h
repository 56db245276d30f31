// The waiting text: the host's text followed by ".", ".." and "..." in one
// dialog control, for as long as a process with a listed name runs.
#pragma once

#include "platform/platform.h"

namespace kv::progress {

// Appends exeName to the process list, animates baseText until no listed
// process runs, then clears both lists. Blocks the caller and pumps no
// messages.
void AddScrollingDotsWhileProcessActive(const char* exeName, platform::WindowHandle dialog,
                                        int controlId, const platform::Utf16Unit* baseText) noexcept;

}  // namespace kv::progress
