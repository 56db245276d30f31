#include "process/updater.h"

#include "common/name_compare.h"
#include "platform/handles.h"
#include "process/snapshot_walk.h"
#include "process/terminate.h"

namespace kv::process {
namespace {

constexpr const char kUpdaterHost[] = "rundll32.exe";
constexpr const char kUpdaterModulePrefix[] = "zelGUI";
constexpr std::size_t kUpdaterModulePrefixLength = sizeof kUpdaterModulePrefix - 1;

// Asks the unowned windows of every thread of the process to close. The
// thread walk restarts at the first thread of the all-kinds snapshot and
// leaves its process walk where it was.
void CloseWindowsOfProcess(platform::SnapshotHandle all, std::uint32_t processId, bool& found) {
    platform::ThreadEntry thread;
    ForEachThread(all, thread, [&](const platform::ThreadEntry& candidate) {
        if (candidate.th32OwnerProcessID == processId) {
            platform::EnumThreadWindows(candidate.th32ThreadID, CloseUnownedWindow,
                                        reinterpret_cast<std::intptr_t>(&found));
        }
        return Walk::Continue;
    });
}

}  // namespace

int KV_PLATFORM_CALLBACK CloseUnownedWindow(platform::WindowHandle window, std::intptr_t value) {
    if (platform::GetWindow(window, platform::kOwnerWindow) != nullptr) return 1;
    platform::PostMessageA(window, platform::kCloseMessage, 0, 0);
    // A request counts whether or not the post went through.
    *reinterpret_cast<bool*>(value) = true;
    return 1;
}

bool TerminateStandaloneUpdater(UpdaterAction action) noexcept {
    const platform::UniqueSnapshot all = TakeSnapshot(platform::kSnapAll, 0);
    if (!all.valid()) return false;

    bool found = false;
    bool stop = false;  // set by Detect alone; ends both walks
    platform::ProcessEntry process;
    platform::ModuleEntry module;
    ForEachProcess(all.get(), process, [&](const platform::ProcessEntry& candidate) {
        if (!NamesEqual(candidate.szExeFile, kUpdaterHost)) return Walk::Continue;

        ForEachModuleOf(candidate.th32ProcessID, module, [&](const platform::ModuleEntry& loaded) {
            if (!NameHasPrefix(loaded.szModule, kUpdaterModulePrefix, kUpdaterModulePrefixLength)) {
                return Walk::Continue;
            }
            switch (action) {
                case UpdaterAction::Detect:
                    found = true;
                    stop = true;
                    return Walk::Stop;
                case UpdaterAction::CloseWindows:
                    // A second matching module of the same process asks again.
                    CloseWindowsOfProcess(all.get(), candidate.th32ProcessID, found);
                    return Walk::Continue;
                case UpdaterAction::Terminate: {
                    const auto terminated = TryTerminate(candidate.th32ProcessID);
                    // Not opened: a later module tries again.
                    if (terminated == Termination::NotOpened) return Walk::Continue;
                    if (terminated == Termination::Requested) found = true;
                    return Walk::Stop;
                }
            }
            // The exports pass no other value.
            __builtin_unreachable();
        });
        return stop ? Walk::Stop : Walk::Continue;
    });
    return found;
}

}  // namespace kv::process
