// A window filter: which top-level windows a close request goes to.
#pragma once

#include "common/owned_string.h"

namespace kv::lists {

struct WindowFilter {
    OwnedString className;    // empty: any class
    OwnedString windowTitle;  // empty: any title
    bool includeOwned = false;  // windows with an owner take part too
};

// Copies both strings into filter, with includeOwned.
// False, with filter as it was, when the memory for either copy cannot be
// had; a copy already made is released again.
[[nodiscard]] bool MakeWindowFilter(const char* className, const char* windowTitle,
                                    bool includeOwned, WindowFilter& filter) noexcept;

}  // namespace kv::lists
