#include "windows/close_windows.h"

#include "common/name_compare.h"
#include "lists/name_lists.h"

namespace kv::windows {
namespace {

// Room for 255 bytes of title or class name and the NUL; longer texts are
// cut there by the read, so only their first 255 bytes take part.
constexpr int kReadBufferSize = 256;

void RunPass(const lists::WindowFilter& filter) {
    platform::EnumWindows(CloseWindowIfMatching, reinterpret_cast<std::intptr_t>(&filter));
}

}  // namespace

int KV_PLATFORM_CALLBACK CloseWindowIfMatching(platform::WindowHandle window, std::intptr_t value) {
    const auto& filter = *reinterpret_cast<const lists::WindowFilter*>(value);

    // Asked for every window, whatever the filter says about owners.
    const bool owned = platform::GetWindow(window, platform::kOwnerWindow) != nullptr;
    if (owned && !filter.includeOwned) return 1;

    char text[kReadBufferSize];
    if (!filter.windowTitle.empty()) {
        if (platform::GetWindowTextA(window, text, kReadBufferSize) == 0) return 1;
        if (!NamesEqual(text, filter.windowTitle.c_str())) return 1;
    }
    if (!filter.className.empty()) {
        if (platform::GetClassNameA(window, text, kReadBufferSize) == 0) return 1;
        if (!NamesEqual(text, filter.className.c_str())) return 1;
    }
    platform::PostMessageA(window, platform::kCloseMessage, 0, 0);
    return 1;
}

void CloseTopLevelWindows(const char* className, const char* windowTitle,
                          bool includeOwned) noexcept {
    if (className[0] != '\0' || windowTitle[0] != '\0') {
        // Without memory for the one-off filter there is nothing to match with.
        lists::WindowFilter filter;
        if (lists::MakeWindowFilter(className, windowTitle, includeOwned, filter)) RunPass(filter);
        return;
    }
    for (const auto& filter : lists::windowFilterList()) RunPass(filter);
}

}  // namespace kv::windows
