#include "report.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace bench {
namespace {

FILE* csv = nullptr;

}  // namespace

void OpenCsv(const char* path) {
    csv = std::fopen(path, "w");
    if (csv == nullptr) Fail("cannot write the CSV file");
    std::fprintf(csv, "section,label,median_ms,q1_ms,q3_ms,n,processes,names\n");
}

void CloseCsv() {
    if (csv != nullptr) std::fclose(csv);
    csv = nullptr;
}

void Out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

void Row(const char* section, const std::string& label, const Stats& stats, const std::string& note,
         int processes, int names) {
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

void Heading(const char* title) {
    Out("\n%s\n  %-52s %10s [%9s %9s]\n", title, "", "median ms", "q1", "q3");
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

}  // namespace bench
