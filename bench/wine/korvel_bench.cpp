// Measures Korvel.dll under Wine against what the same work costs without it:
// a bare Tool Help walk in this program, and Wine's own taskkill. Every
// comparison runs side by side in one run, interleaved round by round so that
// drift in the system falls on both sides alike; the table gives medians.
//
//   korvel_bench.exe [--quick] [--csv FILE]
//
// Helper processes are copies of bench_sleeper.exe (beside this program) under
// names of their own, all in a job object that ends them when this program
// ends, crash or not.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Korvel.h"

namespace {

// ---------------------------------------------------------------- timing

double NowMs() {
    static const double msPerTick = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return 1000.0 / static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * msPerTick;
}

struct Stats {
    double median = 0, q1 = 0, q3 = 0;
    std::size_t count = 0;
};

double Quantile(const std::vector<double>& sorted, double q) {
    const double at = q * static_cast<double>(sorted.size() - 1);
    const std::size_t low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(low + 1, sorted.size() - 1);
    return sorted[low] + (sorted[high] - sorted[low]) * (at - static_cast<double>(low));
}

Stats Summarise(std::vector<double> samples) {
    Stats stats;
    if (samples.empty()) return stats;
    std::sort(samples.begin(), samples.end());
    stats.median = Quantile(samples, 0.5);
    stats.q1 = Quantile(samples, 0.25);
    stats.q3 = Quantile(samples, 0.75);
    stats.count = samples.size();
    return stats;
}

// Runs each candidate once per round, starting each round one candidate
// further on, and returns the milliseconds of every call per candidate.
std::vector<Stats> Interleaved(const std::vector<std::function<void()>>& candidates, int rounds) {
    std::vector<std::vector<double>> samples(candidates.size());
    for (auto& candidate : candidates) candidate();  // warm up caches and the loader
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(round)) % candidates.size();
            const double start = NowMs();
            candidates[i]();
            samples[i].push_back(NowMs() - start);
        }
    }
    std::vector<Stats> result;
    for (auto& s : samples) result.push_back(Summarise(std::move(s)));
    return result;
}

// ---------------------------------------------------------------- output

FILE* csv = nullptr;

void Out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

void Row(const char* section, const std::string& label, const Stats& stats, const std::string& note,
         int processes = 0, int names = 0) {
    Out("  %-52s %10.4f [%9.4f %9.4f]  n=%-4zu %s\n", label.c_str(), stats.median, stats.q1,
        stats.q3, stats.count, note.c_str());
    if (csv != nullptr) {
        std::fprintf(csv, "%s,\"%s\",%.4f,%.4f,%.4f,%zu,%d,%d\n", section, label.c_str(),
                     stats.median, stats.q1, stats.q3, stats.count, processes, names);
        std::fflush(csv);
    }
}

void Value(const char* section, const std::string& label, double value, const char* unit) {
    Out("  %-52s %9.3f %s\n", label.c_str(), value, unit);
    if (csv != nullptr) {
        std::fprintf(csv, "%s,\"%s\",%.4f,,,,0,0\n", section, label.c_str(), value);
        std::fflush(csv);
    }
}

std::string Format(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string Ratio(double value, double floor) { return Format("x%.3f of floor", value / floor); }

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "korvel_bench: %s (error %lu)\n", what, GetLastError());
    std::exit(2);
}

// ---------------------------------------------------------------- floors

// The floor of one process-name call: one snapshot walked to its end.
int BareProcessWalk() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL step = Process32First(snapshot, &entry); step == TRUE;
         step = Process32Next(snapshot, &entry)) {
        ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// The floor of a module search: the all-kinds snapshot and every process's
// module snapshot walked to its end.
int BareModuleWalk() {
    const HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
    if (all == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 process;
    process.dwSize = sizeof process;
    MODULEENTRY32 module;
    int count = 0;
    for (BOOL step = Process32First(all, &process); step == TRUE;
         step = Process32Next(all, &process)) {
        const HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process.th32ProcessID);
        if (modules == INVALID_HANDLE_VALUE) continue;
        std::memset(&module, 0, sizeof module);
        module.dwSize = sizeof module;
        for (BOOL m = Module32First(modules, &module); m == TRUE; m = Module32Next(modules, &module)) {
            ++count;
        }
        CloseHandle(modules);
    }
    CloseHandle(all);
    return count;
}

// Process names in snapshot order.
std::vector<std::string> SnapshotNames() {
    std::vector<std::string> names;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return names;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL step = Process32First(snapshot, &entry); step == TRUE;
         step = Process32Next(snapshot, &entry)) {
        names.push_back(entry.szExeFile);
    }
    CloseHandle(snapshot);
    return names;
}

// ---------------------------------------------------------------- helpers

class Crowd {
public:
    Crowd() {
        job_ = CreateJobObjectA(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        ready_ = CreateSemaphoreA(&inheritable, 0, 100000, nullptr);
        if (job_ == nullptr || ready_ == nullptr) Fail("no job object or semaphore");

        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string folder(path);
        folder.erase(folder.find_last_of('\\') + 1);
        sleeper_ = folder + "bench_sleeper.exe";
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        copies_ = std::string(temp) + "korvel-bench-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(copies_.c_str(), nullptr);
    }
    ~Crowd() {
        for (HANDLE process : processes_) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
        CloseHandle(job_);
        CloseHandle(ready_);
        for (const auto& copy : copyPaths_) DeleteFileA(copy.c_str());
        RemoveDirectoryA(copies_.c_str());
    }

    // Starts `count` instances of the sleeper under `name` and waits until
    // each has said it runs. Returns their process handles.
    std::vector<HANDLE> Start(const std::string& name, int count) {
        const std::string program = CopyAs(name);
        std::vector<HANDLE> started;
        for (int i = 0; i < count; ++i) {
            std::string line = "\"" + program + "\" " +
                               std::to_string(reinterpret_cast<ULONG_PTR>(ready_));
            STARTUPINFOA startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION info{};
            if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE,
                                CREATE_SUSPENDED | DETACHED_PROCESS, nullptr, nullptr, &startup,
                                &info)) {
                Fail("cannot start a sleeper");
            }
            AssignProcessToJobObject(job_, info.hProcess);
            ResumeThread(info.hThread);
            CloseHandle(info.hThread);
            processes_.push_back(info.hProcess);
            started.push_back(info.hProcess);
        }
        for (int i = 0; i < count; ++i) {
            if (WaitForSingleObject(ready_, 30000) != WAIT_OBJECT_0) Fail("a sleeper never ran");
        }
        return started;
    }

    // Waits until every given process has ended, then forgets them.
    bool WaitEnded(const std::vector<HANDLE>& ended, DWORD timeoutMs) {
        bool all = true;
        for (std::size_t i = 0; i < ended.size(); i += MAXIMUM_WAIT_OBJECTS) {
            const DWORD n = static_cast<DWORD>(std::min<std::size_t>(MAXIMUM_WAIT_OBJECTS,
                                                                     ended.size() - i));
            all = WaitForMultipleObjects(n, ended.data() + i, TRUE, timeoutMs) < WAIT_OBJECT_0 + n &&
                  all;
        }
        for (HANDLE process : ended) {
            processes_.erase(std::remove(processes_.begin(), processes_.end(), process),
                             processes_.end());
            CloseHandle(process);
        }
        return all;
    }

private:
    std::string CopyAs(const std::string& name) {
        const std::string target = copies_ + "\\" + name;
        if (std::find(copyPaths_.begin(), copyPaths_.end(), target) == copyPaths_.end()) {
            if (!CopyFileA(sleeper_.c_str(), target.c_str(), FALSE)) Fail("cannot copy the sleeper");
            copyPaths_.push_back(target);
        }
        return target;
    }

    HANDLE job_ = nullptr;
    HANDLE ready_ = nullptr;
    std::string sleeper_, copies_;
    std::vector<std::string> copyPaths_;
    std::vector<HANDLE> processes_;
};

// ---------------------------------------------------------------- allocations

// Counts the allocations Korvel.dll itself asks for, by pointing its imports
// of the C run-time's allocators at counting wrappers.
using MallocFn = void*(__cdecl*)(size_t);
using CallocFn = void*(__cdecl*)(size_t, size_t);
using ReallocFn = void*(__cdecl*)(void*, size_t);
MallocFn realMalloc = nullptr;
CallocFn realCalloc = nullptr;
ReallocFn realRealloc = nullptr;
LONG allocations = 0;

void* __cdecl CountingMalloc(size_t size) {
    InterlockedIncrement(&allocations);
    return realMalloc(size);
}
void* __cdecl CountingCalloc(size_t count, size_t size) {
    InterlockedIncrement(&allocations);
    return realCalloc(count, size);
}
void* __cdecl CountingRealloc(void* block, size_t size) {
    InterlockedIncrement(&allocations);
    return realRealloc(block, size);
}

// Points module's import of `name` from `dll` at `replacement`; returns
// what it pointed at before, or 0 when the module does not import it.
ULONG_PTR HookImport(HMODULE module, const char* dll, const char* name, ULONG_PTR replacement) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         import->Name != 0; ++import) {
        if (_stricmp(reinterpret_cast<const char*>(base + import->Name), dll) != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
            const ULONG_PTR original = slots->u1.Function;
            DWORD old = 0;
            VirtualProtect(&slots->u1.Function, sizeof(ULONG_PTR), PAGE_READWRITE, &old);
            slots->u1.Function = replacement;
            VirtualProtect(&slots->u1.Function, sizeof(ULONG_PTR), old, &old);
            return original;
        }
    }
    return 0;
}

int HookAllocators(HMODULE module) {
    realMalloc = reinterpret_cast<MallocFn>(
        HookImport(module, "msvcrt.dll", "malloc", reinterpret_cast<ULONG_PTR>(&CountingMalloc)));
    realCalloc = reinterpret_cast<CallocFn>(
        HookImport(module, "msvcrt.dll", "calloc", reinterpret_cast<ULONG_PTR>(&CountingCalloc)));
    realRealloc = reinterpret_cast<ReallocFn>(
        HookImport(module, "msvcrt.dll", "realloc", reinterpret_cast<ULONG_PTR>(&CountingRealloc)));
    return (realMalloc != nullptr) + (realCalloc != nullptr) + (realRealloc != nullptr);
}

// ---------------------------------------------------------------- replayed snapshots

// Serves Korvel.dll's process snapshots from memory while `replaying` is
// set, so that a timing holds the library's own work alone: the walk and the
// name comparisons, without the system's cost of taking the snapshot.
using CreateSnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
using ProcessStepFn = BOOL(WINAPI*)(HANDLE, LPPROCESSENTRY32);
using CloseHandleFn = BOOL(WINAPI*)(HANDLE);
CreateSnapshotFn realCreateSnapshot = nullptr;
ProcessStepFn realProcessFirst = nullptr, realProcessNext = nullptr;
CloseHandleFn realCloseHandle = nullptr;
bool replaying = false;
std::vector<PROCESSENTRY32> replayed;
std::size_t replayCursor = 0;
long replayedSnapshots = 0;
const HANDLE kReplayHandle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x4B560));

BOOL ReplayStep(LPPROCESSENTRY32 entry) {
    if (entry->dwSize != sizeof(PROCESSENTRY32) || replayCursor >= replayed.size()) return FALSE;
    std::memcpy(entry, &replayed[replayCursor++], sizeof *entry);
    return TRUE;
}
HANDLE WINAPI ReplayCreateSnapshot(DWORD flags, DWORD processId) {
    if (!replaying || flags != TH32CS_SNAPPROCESS) return realCreateSnapshot(flags, processId);
    ++replayedSnapshots;
    return kReplayHandle;
}
BOOL WINAPI ReplayProcessFirst(HANDLE snapshot, LPPROCESSENTRY32 entry) {
    if (snapshot != kReplayHandle) return realProcessFirst(snapshot, entry);
    replayCursor = 0;
    return ReplayStep(entry);
}
BOOL WINAPI ReplayProcessNext(HANDLE snapshot, LPPROCESSENTRY32 entry) {
    if (snapshot != kReplayHandle) return realProcessNext(snapshot, entry);
    return ReplayStep(entry);
}
BOOL WINAPI ReplayCloseHandle(HANDLE handle) {
    return handle == kReplayHandle ? TRUE : realCloseHandle(handle);
}

bool HookSnapshots(HMODULE module) {
    realCreateSnapshot = reinterpret_cast<CreateSnapshotFn>(
        HookImport(module, "kernel32.dll", "CreateToolhelp32Snapshot",
                   reinterpret_cast<ULONG_PTR>(&ReplayCreateSnapshot)));
    realProcessFirst = reinterpret_cast<ProcessStepFn>(HookImport(
        module, "kernel32.dll", "Process32First", reinterpret_cast<ULONG_PTR>(&ReplayProcessFirst)));
    realProcessNext = reinterpret_cast<ProcessStepFn>(HookImport(
        module, "kernel32.dll", "Process32Next", reinterpret_cast<ULONG_PTR>(&ReplayProcessNext)));
    realCloseHandle = reinterpret_cast<CloseHandleFn>(HookImport(
        module, "kernel32.dll", "CloseHandle", reinterpret_cast<ULONG_PTR>(&ReplayCloseHandle)));
    return realCreateSnapshot && realProcessFirst && realProcessNext && realCloseHandle;
}

// ---------------------------------------------------------------- CPU time

double ProcessCpuMs() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ms = [](const FILETIME& t) {
        return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) / 10000.0;
    };
    return ms(kernel) + ms(user);
}

// CPU time of a Unix process (user + system), read from its /proc entry
// through Wine's Z: drive; negative when it cannot be read.
double UnixCpuMs(const std::string& pid) {
    const std::string path = "Z:\\proc\\" + pid + "\\stat";
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return -1;
    char text[1024] = {};
    const size_t got = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[got] = '\0';
    const char* after = std::strrchr(text, ')');
    if (after == nullptr) return -1;
    // Fields after the name: state is the 3rd field of the line, utime the 14th, stime the 15th.
    unsigned long long utime = 0, stime = 0;
    const char* p = after + 2;
    for (int field = 3; field < 14 && p != nullptr; ++field) {
        p = std::strchr(p, ' ');
        if (p != nullptr) ++p;
    }
    if (p == nullptr || std::sscanf(p, "%llu %llu", &utime, &stime) != 2) return -1;
    return static_cast<double>(utime + stime) * 10.0;  // USER_HZ is 100 on Linux
}

// ---------------------------------------------------------------- sections

struct ListPoint {
    int processes, names;
    double median;
};

struct Settings {
    int walkRounds = 400;
    int listRounds = 200;
    int moduleRounds = 60;
    int killRounds = 9;
    DWORD dotsWindowMs = 10000;
};

void Heading(const char* title) {
    Out("\n%s\n  %-52s %10s [%9s %9s]\n", title, "", "median ms", "q1", "q3");
}

// 1. One name against the floor: absent, and found in the last process.
void NameAgainstFloor(const Settings& settings, const std::string& lastName) {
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
}

// 2. List mode: every pair of process and name compared, no name found.

void FillProcessList(int names) {
    KV_ClearProcessList();
    for (int i = 0; i < names; ++i) KV_AddToProcessList(Format("kv_listed_%03d.exe", i).c_str());
}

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
        const long before = allocations;
        for (int i = 0; i < 20; ++i) found += KV_TestForProcess("");
        perCall.push_back((allocations - before) / 20);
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
        replayed.assign(static_cast<std::size_t>(processes), model);
        for (int i = 0; i < processes; ++i) replayed[static_cast<size_t>(i)].th32ProcessID = 1000 + 4 * i;
        for (int names : nameCounts) {
            FillProcessList(names);
            long found = 0, allocated = 0;
            replaying = true;
            // Enough calls per sample for about 2 ms, well above the clock's step.
            const double once = NowMs();
            for (int call = 0; call < 10; ++call) found += KV_TestForProcess("");
            const int batch = std::max(1, static_cast<int>(2.0 / ((NowMs() - once) / 10)));
            std::vector<double> samples;
            const long snapshotsBefore = replayedSnapshots;
            for (int round = -1; round < 51; ++round) {
                const long allocationsBefore = allocations;
                const double start = NowMs();
                for (int call = 0; call < batch; ++call) found += KV_TestForProcess("");
                const double perCall = (NowMs() - start) / batch;
                allocated += allocations - allocationsBefore;
                if (round >= 0) samples.push_back(perCall);
            }
            const long snapshots = replayedSnapshots - snapshotsBefore;
            replaying = false;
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
    std::strcpy(replayed.back().szExeFile, "KV_LISTED_000.EXE");
    FillProcessList(1);
    replaying = true;
    const int last = KV_TestForProcess("");
    replaying = false;
    KV_ClearProcessList();
    if (last != 1) Fail("the replayed walk missed a listed name");
}

// 3. Module search against a bare walk with module snapshots.
void ModuleAgainstFloor(const Settings& settings) {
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

// Least squares of t = a + b * processes + c * processes * names, each point
// weighted by 1 / t so that small points count as much as large ones. The
// walk gives a and b; c is the cost of one pair, and the residuals show
// whether the cost is linear in processes x names.
void Fit(const char* section, const char* title, const std::vector<ListPoint>& points) {
    Heading(Format("%s: t = a + b*processes + c*processes*names", title).c_str());
    double m[3][4] = {};
    for (const auto& p : points) {
        const double w = 1.0 / p.median;
        const double x[3] = {w, w * p.processes, w * p.processes * p.names};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) m[r][c] += x[r] * x[c];
            m[r][3] += x[r] * 1.0;
        }
    }
    for (int col = 0; col < 3; ++col) {  // Gauss-Jordan on the normal equations
        for (int r = 0; r < 3; ++r) {
            if (r == col) continue;
            const double f = m[r][col] / m[col][col];
            for (int c = col; c < 4; ++c) m[r][c] -= f * m[col][c];
        }
    }
    const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], c = m[2][3] / m[2][2];
    double worst = 0;
    for (const auto& p : points) {
        const double model = a + b * p.processes + c * p.processes * p.names;
        worst = std::max(worst, std::abs(p.median - model) / p.median);
        Out("  %4d processes x %3d names = %6d pairs: %10.4f ms, model %10.4f\n", p.processes,
            p.names, p.processes * p.names, p.median, model);
    }
    Value(section, "a: fixed cost", a, "ms");
    Value(section, "b: per process in the snapshot", b * 1000, "us");
    Value(section, "c: per process x name pair", c * 1e6, "ns");
    Value(section, "largest residual", 100 * worst, "% of the point");
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            settings = {60, 30, 10, 3, 3000};
        } else if (std::strcmp(argv[i], "--csv") == 0 && i + 1 < argc) {
            csv = std::fopen(argv[++i], "w");
            if (csv == nullptr) Fail("cannot write the CSV file");
            std::fprintf(csv, "section,label,median_ms,q1_ms,q3_ms,n,processes,names\n");
        }
    }
    const HMODULE korvel = GetModuleHandleA("Korvel.dll");
    if (korvel == nullptr) Fail("Korvel.dll is not loaded");
    const int hooked = HookAllocators(korvel);
    // The counter must see the one allocation we know of: the first entry of
    // an empty list.
    KV_ClearAllLists();
    const long before = allocations;
    KV_AddToProcessList("kv_counter_check.exe");
    const long seen = allocations - before;
    KV_ClearAllLists();
    if (hooked == 0 || seen == 0) Fail("cannot count Korvel.dll's allocations");
    if (!HookSnapshots(korvel)) Fail("cannot replay Korvel.dll's snapshots");

    SYSTEMTIME now;
    GetLocalTime(&now);
    Out("Korvel.dll benchmark, %04d-%02d-%02d %02d:%02d; times in ms, medians with quartiles\n",
        now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute);
    Out("(%d allocators of Korvel.dll counted; a first list append made %ld allocation(s))\n", hooked,
        seen);

    Crowd crowd;
    const double startAt = NowMs();
    crowd.Start("kv_bench_sleeper.exe", 10);
    Out("(started 10 helpers in %.0f ms)\n", NowMs() - startAt);
    crowd.Start("kv_bench_last.exe", 1);
    NameAgainstFloor(settings, "kv_bench_last.exe");

    std::vector<ListPoint> points, ownPoints;
    ListMode(settings, 11, points);
    ListModeOwnWork(ownPoints);
    ModuleAgainstFloor(settings);
    TerminateAgainstTaskkill(settings, crowd);

    crowd.Start("kv_bench_sleeper.exe", 39);
    ListMode(settings, 50, points);
    DotsCpu(settings, crowd);
    crowd.Start("kv_bench_sleeper.exe", 50);
    ListMode(settings, 100, points);

    Fit("fit", "2. list mode under Wine, all points", points);
    Fit("ownfit", "2b. list mode, library's own work (snapshot replayed)", ownPoints);
    if (csv != nullptr) std::fclose(csv);
    return 0;
}
