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
// False, with filter as it was, when the memory for either copy cannot be
// had; a copy already made is released again.
[[nodiscard]] bool MakeWindowFilter(const char* className, const char* windowTitle,
                                    int includeOwned, WindowFilter& filter) noexcept;

}  // namespace kv::lists
