#include "scenarios.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Korvel.h"
#include "bare_walks.h"
#include "harness.h"
#include "import_hooks.h"

namespace bench {
namespace {

// A list of `names` names that no process has.
void FillProcessList(int names) {
    KV_ClearProcessList();
    for (int i = 0; i < names; ++i) KV_AddToProcessList(Format("kv_listed_%03d.exe", i).c_str());
}

}  // namespace

// 1. One name against the floor: absent, and found in the last process.
double NameAgainstFloor(const Settings& settings, const std::string& lastName) {
    const auto names = SnapshotNames();
    const bool isLast = !names.empty() && names.back() == lastName &&
                        std::count(names.begin(), names.end(), lastName) == 1;
    Heading("1. KV_TestForProcess, one name, against a bare process walk");
    Out("  (%zu processes in the snapshot; \"%s\" %s)\n", names.size(), lastName.c_str(),
        isLast ? "is the last entry and unique" : "is NOT the unique last entry");
    volatile int sink = 0;
    const auto stats = Interleaved(
        {[&] { sink = BareProcessWalk(); }, [&] { sink = KV_TestForProcess("kv_bench_absent.exe"); },
         [&] { sink = KV_TestForProcess(lastName.c_str()); },
         [&] { CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)); }},
        settings.walkRounds);
    if (KV_TestForProcess("kv_bench_absent.exe") != 0 || KV_TestForProcess(lastName.c_str()) != 1) {
        Fail("KV_TestForProcess gave a wrong answer");
    }
    const int processes = static_cast<int>(names.size());
    Row("walk", "floor: snapshot + Process32First/Next", stats[0], "", processes, 0);
    Row("walk", "KV_TestForProcess, absent name", stats[1], Ratio(stats[1].median, stats[0].median),
        processes, 1);
    Row("walk", "KV_TestForProcess, name of the last process", stats[2],
        Ratio(stats[2].median, stats[0].median), processes, 1);
    Row("walk", "of the floor: CreateToolhelp32Snapshot + CloseHandle", stats[3],
        Ratio(stats[3].median, stats[0].median), processes, 0);
    return std::max(stats[1].median, stats[2].median) / stats[0].median;
}

// 2. List mode: every pair of process and name compared, no name found.
void ListMode(const Settings& settings, int helpers, std::vector<ListPoint>& points) {
    const int processes = static_cast<int>(SnapshotNames().size());
    Heading(Format("2. list mode, %d helpers running (%d processes), names absent", helpers,
                   processes).c_str());
    const int counts[] = {1, 10, 100};
    int walked = 0, found = 0;
    // Candidate 0 is the floor, 1 to 3 list mode with counts[i - 1] names.
    // The list is refilled before each timed call, outside the timing.
    std::vector<std::vector<double>> samples(4);
    for (int round = -1; round < settings.listRounds; ++round) {
        for (int k = 0; k < 4; ++k) {
            const int i = (k + std::max(round, 0)) % 4;
            if (i > 0) FillProcessList(counts[i - 1]);
            const double start = NowMs();
            if (i == 0) {
                walked += BareProcessWalk();
            } else {
                found += KV_TestForProcess("");
            }
            if (round >= 0) samples[static_cast<std::size_t>(i)].push_back(NowMs() - start);
        }
    }
    if (found != 0 || walked == 0) Fail("list mode found a name no process has");
    std::vector<Stats> stats;
    for (auto& s : samples) stats.push_back(Summarise(std::move(s)));

    // Allocations the library makes in one list-mode call, per list size.
    std::vector<long> perCall;
    for (int n : counts) {
        FillProcessList(n);
        const long before = AllocationsCounted();
        for (int i = 0; i < 20; ++i) found += KV_TestForProcess("");
        perCall.push_back((AllocationsCounted() - before) / 20);
    }
    KV_ClearProcessList();

    Row("list", "floor: snapshot + Process32First/Next", stats[0], "", processes, 0);
    for (int j = 0; j < 3; ++j) {
        const int n = counts[j];
        Row("list", Format("KV_TestForProcess(\"\"), %3d names", n), stats[static_cast<size_t>(j + 1)],
            Ratio(stats[static_cast<size_t>(j + 1)].median, stats[0].median) +
                Format(", %ld allocations/call", perCall[static_cast<size_t>(j)]),
            processes, n);
        points.push_back({processes, n, stats[static_cast<size_t>(j + 1)].median});
    }
    const double perPairNs =
        (stats[3].median - stats[1].median) * 1e6 / (99.0 * static_cast<double>(processes));
    Value("list", Format("cost per process x name pair (100 vs 1 names), %d processes", processes),
          perPairNs, "ns");
}

// 2b. List mode with the snapshot served from memory: what the library's
// own walk and comparisons cost, per call.
void ListModeOwnWork(std::vector<ListPoint>& points) {
    Heading("2b. list mode, library's own work (snapshot replayed from memory), names absent");
    PROCESSENTRY32 model{};
    model.dwSize = sizeof model;
    std::strcpy(model.szExeFile, "kv_bench_sleeper.exe");
    const int processCounts[] = {10, 100, 1000};
    const int nameCounts[] = {1, 10, 100};
    for (int processes : processCounts) {
        replay.entries.assign(static_cast<std::size_t>(processes), model);
        for (int i = 0; i < processes; ++i) replay.entries[static_cast<size_t>(i)].th32ProcessID = 1000 + 4 * i;
        for (int names : nameCounts) {
            FillProcessList(names);
            long found = 0, allocated = 0;
            replay.active = true;
            // Enough calls per sample for about 2 ms, well above the clock's step.
            const double once = NowMs();
            for (int call = 0; call < 10; ++call) found += KV_TestForProcess("");
            const int batch = std::max(1, static_cast<int>(2.0 / ((NowMs() - once) / 10)));
            std::vector<double> samples;
            const long snapshotsBefore = replay.taken;
            for (int round = -1; round < 51; ++round) {
                const long allocationsBefore = AllocationsCounted();
                const double start = NowMs();
                for (int call = 0; call < batch; ++call) found += KV_TestForProcess("");
                const double perCall = (NowMs() - start) / batch;
                allocated += AllocationsCounted() - allocationsBefore;
                if (round >= 0) samples.push_back(perCall);
            }
            const long snapshots = replay.taken - snapshotsBefore;
            replay.active = false;
            if (found != 0 || snapshots != 52L * batch) Fail("the replayed walk went wrong");
            const Stats stats = Summarise(std::move(samples));
            Row("own", Format("%4d processes x %3d names (%6d pairs)", processes, names,
                              processes * names),
                stats,
                Format("%.2f ns/pair, %ld allocations/call",
                       stats.median * 1e6 / (processes * names), allocated / (52L * batch)),
                processes, names);
            points.push_back({processes, names, stats.median});
        }
    }
    // A listed name in the last process is found: the replay feeds the real walk.
    std::strcpy(replay.entries.back().szExeFile, "KV_LISTED_000.EXE");
    FillProcessList(1);
    replay.active = true;
    const int last = KV_TestForProcess("");
    replay.active = false;
    KV_ClearProcessList();
    if (last != 1) Fail("the replayed walk missed a listed name");
}

// 3. Module search against a bare walk with module snapshots.
double ModuleAgainstFloor(const Settings& settings) {
    const int processes = static_cast<int>(SnapshotNames().size());
    Heading("3. KV_TerminateProcessesByModule Detect, against a bare module walk");
    Out("  (%d processes, %d modules in all)\n", processes, BareModuleWalk());
    volatile int sink = 0;
    const auto stats = Interleaved(
        {[&] { sink = BareModuleWalk(); },
         [&] { sink = KV_TerminateProcessesByModule("kv_absent_module.dll", KV_MODULE_DETECT); },
         [&] { sink = KV_TerminateProcessesByModule("kernel32.dll", KV_MODULE_DETECT); }},
        settings.moduleRounds);
    if (KV_TerminateProcessesByModule("kv_absent_module.dll", KV_MODULE_DETECT) != 0 ||
        KV_TerminateProcessesByModule("KERNEL32.DLL", KV_MODULE_DETECT) != 1) {
        Fail("KV_TerminateProcessesByModule gave a wrong answer");
    }
    Row("module", "floor: SNAPALL + per-process module walks", stats[0], "", processes, 0);
    Row("module", "Detect, module nobody loaded (full walk)", stats[1],
        Ratio(stats[1].median, stats[0].median), processes, 1);
    Row("module", "Detect, kernel32.dll (first process matches)", stats[2],
        Ratio(stats[2].median, stats[0].median), processes, 1);
    return stats[1].median / stats[0].median;
}

// 4. Ending 20 instances: Korvel against Wine's taskkill.
void TerminateAgainstTaskkill(const Settings& settings, Crowd& crowd) {
    const std::string victim = "kv_bench_victim.exe";
    Heading("4. ending 20 instances: KV_TerminateProcess against taskkill /F /IM");
    std::vector<double> korvelCall, korvelEnded, taskkillCall, taskkillEnded;
    char system[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    const std::string taskkill = std::string(system) + "\\taskkill.exe";
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr);
    for (int round = 0; round < 2 * settings.killRounds; ++round) {
        const bool useKorvel = round % 2 == 0;
        const auto victims = crowd.Start(victim, 20);
        const double start = NowMs();
        if (useKorvel) {
            KV_TerminateProcess(victim.c_str());
        } else {
            std::string line = "\"" + taskkill + "\" /F /IM " + victim;
            STARTUPINFOA startup{};
            startup.cb = sizeof startup;
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = nul;
            startup.hStdOutput = nul;
            startup.hStdError = nul;
            PROCESS_INFORMATION info{};
            if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                nullptr, nullptr, &startup, &info)) {
                Fail("cannot start taskkill");
            }
            WaitForSingleObject(info.hProcess, 30000);
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
        }
        const double returned = NowMs();
        if (!crowd.WaitEnded(victims, 30000)) Fail("not every instance ended");
        const double ended = NowMs();
        (useKorvel ? korvelCall : taskkillCall).push_back(returned - start);
        (useKorvel ? korvelEnded : taskkillEnded).push_back(ended - start);
    }
    CloseHandle(nul);
    const Stats kc = Summarise(korvelCall), ke = Summarise(korvelEnded);
    const Stats tc = Summarise(taskkillCall), te = Summarise(taskkillEnded);
    Row("kill", "KV_TerminateProcess: call returns", kc, "");
    Row("kill", "KV_TerminateProcess: all 20 ended", ke, "");
    Row("kill", "taskkill /F /IM: taskkill exits", tc, "");
    Row("kill", "taskkill /F /IM: all 20 ended", te, "");
    Value("kill", "ratio taskkill / Korvel, until all 20 ended", te.median / ke.median, "");
}

// 5. CPU spent by the waiting animation, with 50 helpers running.
void DotsCpu(const Settings& settings, Crowd& crowd) {
    const int processes = static_cast<int>(SnapshotNames().size());
    Heading("5. KV_AddScrollingDotsWhileProcessActive while it waits");
    const char* server = std::getenv("KORVEL_WINESERVER_PID");
    const std::string serverPid = server != nullptr ? server : "";

    // Check that the process CPU clock moves with work done on this thread.
    const double spinCpu = ProcessCpuMs();
    const double spinStart = NowMs();
    while (NowMs() - spinStart < 200) {
    }
    const double spun = ProcessCpuMs() - spinCpu;
    Out("  (%d processes; the CPU clock saw %.0f ms of a 200 ms spin)\n", processes, spun);

    // Idle window first: what this process and the server use without the call.
    double cpu0 = ProcessCpuMs(), server0 = serverPid.empty() ? -1 : UnixCpuMs(serverPid);
    double wall0 = NowMs();
    const HANDLE idle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(idle, settings.dotsWindowMs / 2);
    CloseHandle(idle);
    const double idleCpu = ProcessCpuMs() - cpu0, idleWall = NowMs() - wall0;
    const double idleServer = server0 < 0 ? -1 : UnixCpuMs(serverPid) - server0;

    const auto waitedFor = crowd.Start("kv_bench_dots.exe", 1);
    struct Call {
        static DWORD WINAPI Run(void*) {
            KV_AddScrollingDotsWhileProcessActive("kv_bench_dots.exe", nullptr, 1, L"Waiting");
            return 0;
        }
    };
    const HANDLE thread = CreateThread(nullptr, 0, &Call::Run, nullptr, 0, nullptr);
    if (thread == nullptr) Fail("cannot start the waiting thread");
    cpu0 = ProcessCpuMs();
    server0 = serverPid.empty() ? -1 : UnixCpuMs(serverPid);
    wall0 = NowMs();
    if (WaitForSingleObject(thread, settings.dotsWindowMs) != WAIT_TIMEOUT) {
        Fail("the waiting call returned while its process ran");
    }
    const double cpu = ProcessCpuMs() - cpu0, wall = NowMs() - wall0;
    const double serverCpu = server0 < 0 ? -1 : UnixCpuMs(serverPid) - server0;

    TerminateProcess(waitedFor[0], 0);
    crowd.WaitEnded(waitedFor, 10000);
    const double endStart = NowMs();
    if (WaitForSingleObject(thread, 10000) != WAIT_OBJECT_0) Fail("the waiting call never returned");
    const double endMs = NowMs() - endStart;
    CloseHandle(thread);

    // The floor of the wait: this program's own loop of one bare walk and one
    // 250 ms pause per tick, for as long.
    cpu0 = ProcessCpuMs();
    server0 = serverPid.empty() ? -1 : UnixCpuMs(serverPid);
    wall0 = NowMs();
    int ticks = 0;
    while (NowMs() - wall0 < settings.dotsWindowMs) {
        ticks += BareProcessWalk() > 0;
        Sleep(250);
    }
    const double floorCpu = ProcessCpuMs() - cpu0, floorWall = NowMs() - wall0;
    const double floorServer = server0 < 0 ? -1 : UnixCpuMs(serverPid) - server0;

    Value("dots", Format("idle: this process CPU / wall (%.1f s)", idleWall / 1000), 100 * idleCpu / idleWall,
          "% of one core");
    Value("dots", Format("floor, bare walk + Sleep(250) x %d: CPU / wall", ticks),
          100 * floorCpu / floorWall, "% of one core");
    Value("dots", Format("waiting: this process CPU / wall (%.1f s)", wall / 1000), 100 * cpu / wall,
          "% of one core");
    if (serverCpu >= 0) {
        Value("dots", "idle: wineserver CPU / wall", 100 * idleServer / idleWall, "% of one core");
        Value("dots", "floor: wineserver CPU / wall", 100 * floorServer / floorWall, "% of one core");
        Value("dots", "waiting: wineserver CPU / wall", 100 * serverCpu / wall, "% of one core");
    }
    Value("dots", "return after the process ended", endMs, "ms");
}

}  // namespace bench
