// Measures Korvel.dll under Wine against what the same work costs without it:
// a bare Tool Help walk in this program, and Wine's own taskkill. Every
// comparison runs side by side in one run, interleaved round by round so that
// drift in the system falls on both sides alike; the table gives medians.
//
//   korvel_bench.exe [--quick] [--targets] [--csv FILE]
//
// --targets runs only the two comparisons with a target (sections 1 and 3),
// with three times the repetitions.
//
// The measuring tools are in harness.h, the helper processes in crowd.h, the
// floors in bare_walks.h, the import hooks in import_hooks.h, the sections in
// scenarios.h and the output in report.h.
#include <windows.h>

#include <cstring>
#include <vector>

#include "Korvel.h"
#include "bare_walks.h"
#include "crowd.h"
#include "footprint.h"
#include "harness.h"
#include "import_hooks.h"
#include "report.h"
#include "scenarios.h"

using namespace bench;

int main(int argc, char** argv) {
    Settings settings;
    bool targetsOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            settings = {60, 30, 10, 3, 3000};
        } else if (std::strcmp(argv[i], "--targets") == 0) {
            targetsOnly = true;
        } else if (std::strcmp(argv[i], "--csv") == 0 && i + 1 < argc) {
            OpenCsv(argv[++i]);
        }
    }
    const HMODULE korvel = GetModuleHandleA("Korvel.dll");
    if (korvel == nullptr) Fail("Korvel.dll is not loaded");
    const int hooked = HookAllocators(korvel);
    // The counter must see the one allocation we know of: the first entry of
    // an empty list.
    KV_ClearAllLists();
    const long before = AllocationsCounted();
    KV_AddToProcessList("kv_counter_check.exe");
    const long seen = AllocationsCounted() - before;
    KV_ClearAllLists();
    if (hooked == 0 || seen == 0) Fail("cannot count Korvel.dll's allocations");
    if (!HookSnapshots(korvel)) Fail("cannot replay Korvel.dll's snapshots");

    SYSTEMTIME now;
    GetLocalTime(&now);
    Out("Korvel.dll benchmark (%s build), %04d-%02d-%02d %02d:%02d; times in ms, medians with "
        "quartiles\n",
        kArchitecture, now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute);
    Out("(floors take the library's snapshot flags: processes 0x%lX; all kinds 0x%lX, then 0x%lX "
        "per process)\n",
        kProcesses, kAllKinds, kModulesOfProcess);
    Out("(%d allocators of Korvel.dll counted; a first list append made %ld allocation(s))\n", hooked,
        seen);
    Footprint(korvel);

    Crowd crowd;
    const double startAt = NowMs();
    crowd.Start("kv_bench_sleeper.exe", 10);
    Out("(started 10 helpers in %.0f ms)\n", NowMs() - startAt);
    crowd.Start("kv_bench_last.exe", 1);
    if (targetsOnly) {
        settings.walkRounds *= 3;
        settings.moduleRounds *= 3;
    }
    const double nameRatio = NameAgainstFloor(settings, "kv_bench_last.exe");
    double moduleRatio = 0;
    if (targetsOnly) {
        moduleRatio = ModuleAgainstFloor(settings);
    } else {
        std::vector<ListPoint> points, ownPoints;
        ListMode(settings, 11, points);
        ListModeOwnWork(ownPoints);
        moduleRatio = ModuleAgainstFloor(settings);
        TerminateAgainstTaskkill(settings, crowd);

        crowd.Start("kv_bench_sleeper.exe", 39);
        ListMode(settings, 50, points);
        DotsCpu(settings, crowd);
        crowd.Start("kv_bench_sleeper.exe", 50);
        ListMode(settings, 100, points);

        Fit("fit", "2. list mode under Wine, all points", points);
        Fit("ownfit", "2b. list mode, library's own work (snapshot replayed)", ownPoints);
    }

    Heading("targets: a full walk costs at most 1.05 times its floor (medians)");
    Value("target", Format("KV_TestForProcess / process walk (worst of 1.)%s",
                           nameRatio <= 1.05 ? "" : "  OVER"),
          nameRatio, "");
    Value("target", Format("module Detect, full walk / module walk (3.)%s",
                           moduleRatio <= 1.05 ? "" : "  OVER"),
          moduleRatio, "");
    CloseCsv();
    return 0;
}
