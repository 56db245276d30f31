// One rundll32.exe hosting an updater probe module (modules/updater_probe.h),
// connected to the named pipe the probe reports on: its process and thread
// once it is up, and on request how many close requests its windows got.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper_process.h"
#include "process_kind.h"

namespace e2e {

// The reading end of the probe's pipe. Reads are overlapped so that every
// wait has a timeout.
class ProbePipe {
public:
    explicit ProbePipe(const std::string& name);
    ~ProbePipe();
    ProbePipe(const ProbePipe&) = delete;
    ProbePipe& operator=(const ProbePipe&) = delete;

    bool valid() const { return pipe_ != INVALID_HANDLE_VALUE && event_ != nullptr; }
    bool Connect(DWORD timeoutMs);
    std::optional<std::string> ReadLine(DWORD timeoutMs);

private:
    std::optional<DWORD> Finish(OVERLAPPED& overlapped, DWORD timeoutMs);

    HANDLE pipe_;
    HANDLE event_;
    std::string pending_;
};

struct ProbeReport {
    int unowned = -1;  // close requests to the probe's window without an owner
    int owned = -1;    // to its owned window
    int other = -1;    // to windows of rundll32's own
};

class UpdaterProbeHost {
public:
    // Starts the system's rundll32.exe of `kind` on `modulePath` (a path
    // without spaces, to a module of that kind).
    UpdaterProbeHost(const std::string& modulePath, const std::string& tag,
                     Bitness kind = BuildBitness());

    bool ready() const { return ready_; }
    // How a probe that is not ready fares, for a failure message.
    std::string Fate();
    DWORD threadId() const { return thread_; }  // the thread that owns the probe's windows
    HelperProcess& process() { return *process_; }

    // The class names of the windows without an owner on the probe's thread,
    // as a caller of EnumThreadWindows sees them.
    std::vector<std::string> UnownedWindowClasses() const;

    // Asks the probe what its windows received; messages posted to its
    // thread before this request have been handled by then.
    std::optional<ProbeReport> Ask();

private:
    std::unique_ptr<ProbePipe> pipe_;
    std::unique_ptr<HelperProcess> process_;
    DWORD thread_ = 0;
    bool ready_ = false;
};

}  // namespace e2e
