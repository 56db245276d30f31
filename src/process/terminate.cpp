#include "process/terminate.h"

#include "platform/handles.h"

namespace kv::process {

std::optional<int> TryTerminate(std::uint32_t processId) noexcept {
    const platform::ProcessHandle process(
        platform::OpenProcess(platform::kProcessTerminate, 0, processId));
    if (!process.valid()) return std::nullopt;
    return platform::TerminateProcess(process.get(), 0);
}

}  // namespace kv::process
