#include "updater_probe_host.h"

#include <cstdio>

#include "../modules/updater_probe.h"

namespace e2e {
namespace {

constexpr DWORD kTimeoutMs = kPatientMs;

}  // namespace

ProbePipe::ProbePipe(const std::string& name)
    : pipe_(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr)),
      event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

ProbePipe::~ProbePipe() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    if (event_ != nullptr) CloseHandle(event_);
}

bool ProbePipe::Connect(DWORD timeoutMs) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_;
    ResetEvent(event_);
    if (ConnectNamedPipe(pipe_, &overlapped)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error != ERROR_IO_PENDING) return false;
    return Finish(overlapped, timeoutMs).has_value();
}

std::optional<std::string> ProbePipe::ReadLine(DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (auto line = TakeLine(pending_)) return line;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return std::nullopt;
        char chunk[256];
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_;
        ResetEvent(event_);
        DWORD got = 0;
        if (!ReadFile(pipe_, chunk, sizeof chunk, &got, &overlapped)) {
            if (GetLastError() != ERROR_IO_PENDING) return std::nullopt;  // writer gone
            const auto finished = Finish(overlapped, static_cast<DWORD>(deadline - now));
            if (!finished) return std::nullopt;
            got = *finished;
        }
        pending_.append(chunk, got);
    }
}

// Waits for an overlapped operation; cancels it after the timeout.
std::optional<DWORD> ProbePipe::Finish(OVERLAPPED& overlapped, DWORD timeoutMs) {
    DWORD transferred = 0;
    if (WaitForSingleObject(event_, timeoutMs) != WAIT_OBJECT_0) {
        CancelIo(pipe_);
        GetOverlappedResult(pipe_, &overlapped, &transferred, TRUE);
        return std::nullopt;
    }
    if (!GetOverlappedResult(pipe_, &overlapped, &transferred, FALSE)) return std::nullopt;
    return transferred;
}

UpdaterProbeHost::UpdaterProbeHost(const std::string& modulePath, const std::string& tag,
                                   Bitness kind) {
    static int counter = 0;
    const std::string pipeName = "\\\\.\\pipe\\korvel-probe-" +
                                 std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(++counter) + "-" + tag;
    pipe_ = std::make_unique<ProbePipe>(pipeName);
    if (!pipe_->valid()) return;
    // rundll32 splits "path,Entry arguments"; a quoted path is not understood everywhere.
    if (modulePath.find(' ') != std::string::npos) return;
    process_ = std::make_unique<HelperProcess>(Rundll32Path(kind) + " " + modulePath +
                                               ",Entry " + pipeName);
    if (!process_->started() || !pipe_->Connect(kTimeoutMs)) return;
    const auto line = pipe_->ReadLine(kTimeoutMs);
    unsigned long pid = 0, thread = 0;
    if (line && std::sscanf(line->c_str(), "ready %lu %lu", &pid, &thread) == 2) {
        thread_ = thread;
        ready_ = pid == process_->pid();
    }
}

std::string UpdaterProbeHost::Fate() {
    if (!pipe_->valid()) return "no pipe for the probe's report";
    if (process_ == nullptr) return "not started: the module's path has a space";
    return "rundll32.exe " + process_->FateAfterWaiting();
}

namespace {
BOOL CALLBACK AddUnownedClass(HWND window, LPARAM value) {
    if (GetWindow(window, GW_OWNER) == nullptr) {
        char name[256] = "";
        GetClassNameA(window, name, sizeof name);
        reinterpret_cast<std::vector<std::string>*>(value)->push_back(name);
    }
    return TRUE;
}
}  // namespace

std::vector<std::string> UpdaterProbeHost::UnownedWindowClasses() const {
    std::vector<std::string> classes;
    EnumThreadWindows(thread_, AddUnownedClass, reinterpret_cast<LPARAM>(&classes));
    return classes;
}

std::optional<ProbeReport> UpdaterProbeHost::Ask() {
    if (!PostThreadMessageA(thread_, updater_probe::kReportMessage, 0, 0)) return std::nullopt;
    const auto line = pipe_->ReadLine(kTimeoutMs);
    ProbeReport report;
    if (!line || std::sscanf(line->c_str(), "report unowned=%d owned=%d other=%d", &report.unowned,
                             &report.owned, &report.other) != 3) {
        return std::nullopt;
    }
    return report;
}

}  // namespace e2e
