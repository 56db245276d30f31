// The library's own work on the simulated system: how fast names compare,
// and what list mode costs per pair of process and listed name. The simulated
// snapshot is cheap, so these figures are the library's share of a call.
#include <benchmark/benchmark.h>

#include <string>

#include "Korvel.h"
#include "common/name_compare.h"
#include "lists/name_lists.h"
#include "sim.h"

namespace {

// Pairs of equal length that the comparison walks to the end (equal up to
// ASCII case), and pairs that differ at the first byte.
void BM_NamesEqual_SameUpToCase(benchmark::State& state) {
    const std::string a = std::string(static_cast<std::size_t>(state.range(0)) - 4, 'K') + ".EXE";
    const std::string b = std::string(a.size() - 4, 'k') + ".exe";
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv::NamesEqual(a.c_str(), b.c_str()));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(a.size() + 1));
}
BENCHMARK(BM_NamesEqual_SameUpToCase)->Arg(12)->Arg(20)->Arg(64)->Arg(259);

void BM_NamesEqual_DifferFirstByte(benchmark::State& state) {
    const std::string a = "explorer.exe", b = "kv_bench_sleeper.exe";
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv::NamesEqual(a.c_str(), b.c_str()));
    }
}
BENCHMARK(BM_NamesEqual_DifferFirstByte);

// Bytes of 0x80 and above compare unchanged: no folding table, no locale.
void BM_NamesEqual_HighBytes(benchmark::State& state) {
    const std::string a = "\xc4\xd6\xdc-programm.exe", b = "\xc4\xd6\xdc-PROGRAMM.EXE";
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv::NamesEqual(a.c_str(), b.c_str()));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(a.size() + 1));
}
BENCHMARK(BM_NamesEqual_HighBytes);

// List mode with no listed name running: every process is compared with
// every entry. Arguments: processes, names.
void BM_ListMode(benchmark::State& state) {
    const auto processes = static_cast<int>(state.range(0));
    const auto names = static_cast<int>(state.range(1));
    kv::sim::Reset();
    kv::sim::sys().logEnabled = false;
    for (int i = 0; i < processes; ++i) kv::sim::AddProcess("kv_bench_sleeper.exe");
    kv::lists::CreateLists();
    for (int i = 0; i < names; ++i) {
        KV_AddToProcessList(("kv_listed_" + std::to_string(i) + ".exe").c_str());
    }
    int found = 0;
    for (auto _ : state) {
        found += KV_TestForProcess("");
        // The simulated system counts every call; keep its books small.
        kv::sim::sys().callCounts.clear();
    }
    if (found != 0) state.SkipWithError("a name that no process has was found");
    state.counters["pairs"] = processes * names;
    // Time per pair, shown in seconds with an SI prefix.
    state.counters["per_pair"] = benchmark::Counter(
        static_cast<double>(processes) * names,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    kv::lists::DestroyLists();
}
BENCHMARK(BM_ListMode)->ArgsProduct({{10, 100, 1000}, {1, 10, 100}});

}  // namespace
