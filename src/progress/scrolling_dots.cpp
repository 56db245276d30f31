#include "progress/scrolling_dots.h"

#include <cstdint>

#include "lists/name_lists.h"
#include "platform/memory.h"
#include "process/by_name.h"

namespace kv::progress {
namespace {

constexpr std::uint32_t kTickMilliseconds = 250;
// The text changes on every third tick and its cycle of three texts repeats
// every nine.
constexpr std::uint32_t kTicksPerCycle = 9;
constexpr std::uint32_t kTicksPerText = 3;
constexpr std::size_t kMaxDots = 3;

std::size_t Utf16Length(const platform::Utf16Unit* text) {
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

// Writes baseText and `dots` full stops, NUL-terminated, into buffer, which
// holds baseLength + kMaxDots + 1 units.
void ComposeText(platform::Utf16Unit* buffer, const platform::Utf16Unit* baseText,
                 std::size_t baseLength, std::size_t dots) {
    std::size_t at = 0;
    for (; at < baseLength; ++at) buffer[at] = baseText[at];
    for (std::size_t i = 0; i < dots; ++i) buffer[at++] = u'.';
    buffer[at] = 0;
}

}  // namespace

void AddScrollingDotsWhileProcessActive(const char* exeName, platform::WindowHandle dialog,
                                        int controlId,
                                        const platform::Utf16Unit* baseText) noexcept {
    const std::size_t baseLength = Utf16Length(baseText);
    // Without the buffer the wait and the clearing still happen; only the
    // text is not shown.
    auto* const text = static_cast<platform::Utf16Unit*>(
        platform::AllocateMemory((baseLength + kMaxDots + 1) * sizeof(platform::Utf16Unit)));
    lists::AddToProcessList(exeName);

    // Only the tick's place in the cycle is kept: a count of every tick
    // would need 64-bit division, which a 32-bit build has no run-time for.
    for (std::uint32_t phase = 0;; phase = (phase + 1) % kTicksPerCycle) {
        const bool listedProcessRuns = process::TestForProcess("");
        if (text != nullptr && phase % kTicksPerText == 0) {
            ComposeText(text, baseText, baseLength, phase / kTicksPerText + 1);
            platform::SetDlgItemTextW(dialog, controlId, text);
        }
        platform::Sleep(kTickMilliseconds);
        if (!listedProcessRuns) break;
    }

    platform::ReleaseMemory(text);
    lists::ClearAllLists();
}

}  // namespace kv::progress
