#include "lists/window_filter.h"

#include <new>

namespace kv::lists {

std::optional<WindowFilter> MakeWindowFilter(const char* className, const char* windowTitle,
                                             int includeOwned) noexcept {
    try {
        return WindowFilter{className, windowTitle, includeOwned != 0 ? 1 : 0};
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace kv::lists
