#include "harness.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace bench {
namespace {

double Quantile(const std::vector<double>& sorted, double q) {
    const double at = q * static_cast<double>(sorted.size() - 1);
    const std::size_t low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(low + 1, sorted.size() - 1);
    return sorted[low] + (sorted[high] - sorted[low]) * (at - static_cast<double>(low));
}

}  // namespace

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

double ProcessCpuMs() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ms = [](const FILETIME& t) {
        return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) / 10000.0;
    };
    return ms(kernel) + ms(user);
}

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

}  // namespace bench
