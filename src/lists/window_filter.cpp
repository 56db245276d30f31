#include "lists/window_filter.h"

#include <utility>

namespace kv::lists {

bool MakeWindowFilter(const char* className, const char* windowTitle, bool includeOwned,
                      WindowFilter& filter) noexcept {
    WindowFilter made;
    if (!made.className.Assign(className) || !made.windowTitle.Assign(windowTitle)) return false;
    made.includeOwned = includeOwned;
    filter = std::move(made);
    return true;
}

}  // namespace kv::lists
