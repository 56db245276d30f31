#include "process/terminate.h"

#include "platform/handles.h"

namespace kv::process {

Termination TryTerminate(std::uint32_t processId) noexcept {
    const platform::ProcessHandle process(
        platform::OpenProcess(platform::kProcessTerminate, 0, processId));
    if (!process.valid()) return Termination::NotOpened;
    return platform::TerminateProcess(process.get(), 0) == 1 ? Termination::Requested
                                                             : Termination::Refused;
}

}  // namespace kv::process
