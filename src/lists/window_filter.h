// A window filter: which top-level windows a close request goes to.
#pragma once

#include "common/owned_string.h"

namespace kv::lists {

struct WindowFilter {
    OwnedString className;    // empty: any class
    OwnedString windowTitle;  // empty: any title
    int includeOwned = 0;     // 1: windows with an owner take part too; always 0 or 1
};

// Copies both strings into filter and normalises includeOwned to 0 or 1.
// False when the memory for the copies cannot be had; filter then holds no
// copy of either.
[[nodiscard]] bool MakeWindowFilter(const char* className, const char* windowTitle,
                                    int includeOwned, WindowFilter& filter) noexcept;

}  // namespace kv::lists
