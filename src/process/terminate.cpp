#include "process/terminate.h"

#include "platform/handles.h"

namespace kv::process {
namespace {

// Owned from the moment OpenProcess returns; not valid when it failed.
platform::UniqueProcess OpenForTermination(std::uint32_t processId) {
    return platform::UniqueProcess(
        platform::OpenProcess(platform::kProcessTerminate, 0, processId));
}

}  // namespace

Termination TryTerminate(std::uint32_t processId) noexcept {
    const platform::UniqueProcess process = OpenForTermination(processId);
    if (!process.valid()) return Termination::NotOpened;
    return platform::TerminateProcess(process.get(), 0) == 1 ? Termination::Requested
                                                             : Termination::Refused;
}

}  // namespace kv::process
