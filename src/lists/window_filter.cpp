#include "lists/window_filter.h"

#include <utility>

namespace kv::lists {

bool MakeWindowFilter(const char* className, const char* windowTitle, int includeOwned,
                      WindowFilter& filter) noexcept {
    WindowFilter made;
    if (!made.className.Assign(className) || !made.windowTitle.Assign(windowTitle)) return false;
    made.includeOwned = includeOwned != 0 ? 1 : 0;
    filter = std::move(made);
    return true;
}

}  // namespace kv::lists
