// A window filter: which top-level windows a close request goes to.
#pragma once

#include <optional>
#include <string>

namespace kv::lists {

struct WindowFilter {
    std::string className;    // empty: any class
    std::string windowTitle;  // empty: any title
    int includeOwned;         // 1: windows with an owner take part too; always 0 or 1
};

// Copies both strings and normalises includeOwned to 0 or 1. Empty when the
// memory for the copies cannot be had.
[[nodiscard]] std::optional<WindowFilter> MakeWindowFilter(const char* className,
                                                           const char* windowTitle,
                                                           int includeOwned) noexcept;

}  // namespace kv::lists
