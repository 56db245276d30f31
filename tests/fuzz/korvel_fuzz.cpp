// Random sequences of export calls over random simulated systems. After
// every call: results are exactly 0 or 1 (and 0 where the arguments are
// refused or the mode never reports), no handle is left open, no platform
// call breaks its contract, no snapshot is taken more often in a row than the
// library's bound, and both lists hold exactly what an independent model of
// the appends and clears says. Snapshots fail now and then with the error
// that has them taken again, for some calls or for good.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Korvel.h"
#include "lists/name_lists.h"
#include "process/snapshot.h"
#include "sim.h"

namespace {

namespace sim = kv::sim;
using sim::Op;

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "invariant broken: %s %s\n", what, detail.c_str());
    std::abort();
}

struct Filter {
    std::string className, windowTitle;
    int includeOwned;
};

const char* const kNames[] = {"",           "app.exe",  "APP.EXE", "rundll32.exe", "RUNDLL32.EXE",
                              "zelGUI.dll", "ZELgui",   "zelGU",   "m.dll",        "M.DLL",
                              "\xC0.exe",   "\xE0.exe", "C",       "T",            "Class"};

// A stored copy with its full length, so that a copy cut short shows.
std::string_view Text(const kv::OwnedString& copy) { return {copy.c_str(), copy.size()}; }

std::string Name(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: {
            // What a C string of these bytes holds: up to the first NUL.
            const std::string bytes = in.ConsumeRandomLengthString(12);
            return bytes.c_str();
        }
        case 1: return std::string(in.ConsumeIntegralInRange<std::size_t>(250, 300),
                                   in.ConsumeBool() ? 'a' : 'A');
        default: return kNames[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kNames) - 1)];
    }
}

int AnyInt(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: return in.ConsumeIntegral<int>();
        default: return in.ConsumeIntegralInRange(-1, 3);
    }
}

// One of the values the operation fails with, chosen by the input where
// there are two.
std::intptr_t FailureValue(Op op, FuzzedDataProvider& in) {
    const std::vector<std::intptr_t> values = sim::FailureValues(op);
    return values.size() > 1 && in.ConsumeBool() ? values[1] : values[0];
}

void BuildSystem(FuzzedDataProvider& in) {
    const int processes = in.ConsumeIntegralInRange(0, 6);
    std::vector<std::uint32_t> pids;
    std::vector<kv::platform::WindowHandle> windows;
    for (int i = 0; i < processes; ++i) {
        std::vector<std::string> modules;
        const int count = in.ConsumeIntegralInRange(0, 3);
        for (int m = 0; m < count; ++m) modules.push_back(Name(in));
        const auto pid = sim::AddProcess(Name(in), modules);
        pids.push_back(pid);
        auto& process = sim::ProcessById(pid);
        process.canOpen = in.ConsumeIntegralInRange(0, 3) != 0;
        process.modulesReadable = in.ConsumeIntegralInRange(0, 3) != 0;
        process.terminateResult = in.ConsumeIntegralInRange(0, 2);
        std::uint32_t thread = sim::MainThreadOf(pid);
        if (in.ConsumeBool()) thread = sim::AddThread(pid);
        const int windowCount = in.ConsumeIntegralInRange(0, 2);
        for (int w = 0; w < windowCount; ++w) {
            kv::platform::WindowHandle owner = nullptr;
            if (!windows.empty() && in.ConsumeBool()) owner = windows.back();
            const std::string cls = Name(in);
            windows.push_back(sim::AddWindow(thread, cls, Name(in), owner));
        }
    }
    const int rules = in.ConsumeIntegralInRange(0, 2);
    for (int r = 0; r < rules; ++r) {
        const auto op = static_cast<Op>(
            in.ConsumeIntegralInRange(0, static_cast<int>(Op::SetDlgItemTextW)));
        const int nth = in.ConsumeIntegralInRange(0, 6);
        const std::intptr_t value = FailureValue(op, in);
        // A failed snapshot either stands or is one to take again.
        const std::uint32_t lastError =
            op == Op::CreateToolhelp32Snapshot && in.ConsumeBool() ? sim::kErrorBadLength
                                                                   : sim::kInjectedLastError;
        sim::Fail(op, nth, value, lastError);
    }
    // Snapshots of one kind, or of one process's modules, that fail a few
    // times first: fewer than the bound, as many, or more.
    const int faults = in.ConsumeIntegralInRange(0, 2);
    for (int f = 0; f < faults && !pids.empty(); ++f) {
        const std::uint32_t pid = pids[in.ConsumeIntegralInRange<std::size_t>(0, pids.size() - 1)];
        const int times = in.ConsumeIntegralInRange(1, kv::process::kSnapshotAttempts + 1);
        const std::uint32_t error = in.ConsumeBool() ? sim::kErrorBadLength : sim::kErrorAccessDenied;
        switch (in.ConsumeIntegralInRange(0, 2)) {
            case 0: sim::FailSnapshots(2, 0, times, error); break;
            case 1: sim::FailSnapshots(15, 0, times, error); break;
            default:
                sim::FailSnapshots(sim::CallerContract().moduleSnapshotFlags, pid, times, error);
        }
    }
}

int TotalCalls() {
    int total = 0;
    for (const auto& [op, count] : sim::sys().callCounts) total += count;
    return total;
}

void CheckResult(int result, bool mustBeZero, const char* call) {
    if (result != 0 && result != 1) Fail("result not 0 or 1 from", call);
    if (mustBeZero && result != 0) Fail("nonzero result from", call);
}

void CheckAfterCall(const std::vector<std::string>& names, const std::vector<Filter>& filters,
                    const char* call) {
    if (sim::OpenHandleCount() != 0) Fail("handle left open by", call);
    if (sim::sys().mostSnapshotAttemptsInARow > kv::process::kSnapshotAttempts) {
        Fail("a snapshot taken more often than the bound by", call);
    }
    if (!sim::sys().misuse.empty()) Fail(call, sim::sys().misuse.front());
    const auto& processList = kv::lists::processList();
    if (processList.size() != names.size()) Fail("process list size after", call);
    std::size_t i = 0;
    for (const auto& name : processList) {
        if (Text(name) != names[i++]) Fail("process list entry after", call);
    }
    const auto& filterList = kv::lists::windowFilterList();
    if (filterList.size() != filters.size()) Fail("window filter list size after", call);
    i = 0;
    for (const auto& filter : filterList) {
        const Filter& expected = filters[i++];
        if (Text(filter.className) != expected.className ||
            Text(filter.windowTitle) != expected.windowTitle ||
            filter.includeOwned != expected.includeOwned) {
            Fail("window filter entry after", call);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    sim::Reset();
    sim::sys().logEnabled = false;
    // Each input runs in a library loaded afresh.
    kv::lists::CreateLists();
    BuildSystem(in);
    const auto dialog = reinterpret_cast<KV_HWND>(sim::AddDialog());

    std::vector<std::string> names;
    std::vector<Filter> filters;
    for (int step = 0; step < 24 && in.remaining_bytes() > 0; ++step) {
        const int callsBefore = TotalCalls();
        // Attempts are counted within this call: the last snapshot of the
        // one before may have failed like the first of this one.
        sim::sys().failedSnapshot.reset();
        sim::sys().mostSnapshotAttemptsInARow = 0;
        const char* call = "?";
        bool listCall = false;
        switch (in.ConsumeIntegralInRange(0, 10)) {
            case 0: {
                call = "KV_AddToProcessList";
                listCall = true;
                const std::string name = Name(in);
                KV_AddToProcessList(name.c_str());
                names.push_back(name);
                break;
            }
            case 1: {
                call = "KV_AddToWindowFilterList";
                listCall = true;
                const std::string cls = Name(in), title = Name(in);
                const int owned = AnyInt(in);
                KV_AddToWindowFilterList(cls.c_str(), title.c_str(), owned);
                filters.push_back({cls, title, owned != 0 ? 1 : 0});
                break;
            }
            case 2:
                call = "KV_ClearAllLists";
                listCall = true;
                KV_ClearAllLists();
                names.clear();
                filters.clear();
                break;
            case 3:
                call = "KV_ClearProcessList";
                listCall = true;
                KV_ClearProcessList();
                names.clear();
                break;
            case 4:
                call = "KV_ClearWindowFilterList";
                listCall = true;
                KV_ClearWindowFilterList();
                filters.clear();
                break;
            case 5: {
                call = "KV_CloseTopLevelWindows";
                const std::string cls = Name(in), title = Name(in);
                KV_CloseTopLevelWindows(cls.c_str(), title.c_str(), AnyInt(in));
                break;
            }
            case 6: {
                call = "KV_TerminateProcess";
                KV_TerminateProcess(Name(in).c_str());
                break;
            }
            case 7: {
                call = "KV_TerminateProcessesByModule";
                const std::string module = Name(in);
                const int mode = AnyInt(in);
                const int calls = TotalCalls();
                const int result = KV_TerminateProcessesByModule(module.c_str(), mode);
                const bool refused = module.empty() || (mode != 0 && mode != 1);
                CheckResult(result, refused || mode == 1, call);
                if (refused && TotalCalls() != calls) Fail("platform call after refusing in", call);
                break;
            }
            case 8: {
                call = "KV_TerminateStandaloneAUv1";
                const int action = AnyInt(in);
                const int calls = TotalCalls();
                const int result = KV_TerminateStandaloneAUv1(action);
                const bool refused = action < 0 || action > 2;
                CheckResult(result, refused, call);
                if (refused && TotalCalls() != calls) Fail("platform call after refusing in", call);
                break;
            }
            case 9: {
                call = "KV_TestForProcess";
                CheckResult(KV_TestForProcess(Name(in).c_str()), false, call);
                break;
            }
            case 10: {
                call = "KV_AddScrollingDotsWhileProcessActive";
                // Every process ends in the k-th pause from now, so the wait
                // ends by then.
                const int k = in.ConsumeIntegralInRange(1, 12);
                const int sleepsBefore = sim::sys().sleeps;
                sim::sys().onSleep = [target = sleepsBefore + k](int sleeps) {
                    if (sleeps != target) return;
                    for (const auto& process : sim::sys().processes) {
                        if (process.running) sim::EndProcess(process.pid);
                    }
                };
                const std::string name = Name(in);
                const std::u16string base(in.ConsumeIntegralInRange<std::size_t>(0, 300), u'x');
                KV_AddScrollingDotsWhileProcessActive(name.c_str(), dialog, 5, base.c_str());
                const int pauses = sim::sys().sleeps - sleepsBefore;
                if (pauses < 1 || pauses > k + 1) Fail("wrong number of pauses in", call);
                names.clear();
                filters.clear();
                break;
            }
        }
        if (listCall && TotalCalls() != callsBefore) Fail("platform call from", call);
        CheckAfterCall(names, filters, call);
    }
    kv::lists::DestroyLists();
    return 0;
}
