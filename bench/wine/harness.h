// The benchmark's measuring tools: a millisecond clock, medians with
// quartiles, interleaved repetitions, and CPU time of this process and of a
// Unix process (the wineserver).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace bench {

double NowMs();

struct Stats {
    double median = 0, q1 = 0, q3 = 0;
    std::size_t count = 0;
};

Stats Summarise(std::vector<double> samples);

// Runs each candidate once per round, starting each round one candidate
// further on, and returns the milliseconds of every call per candidate.
std::vector<Stats> Interleaved(const std::vector<std::function<void()>>& candidates, int rounds);

// CPU time (kernel + user) this process has used.
double ProcessCpuMs();

// CPU time of a Unix process (user + system), read from its /proc entry
// through Wine's Z: drive; negative when it cannot be read.
double UnixCpuMs(const std::string& pid);

}  // namespace bench
