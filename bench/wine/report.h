// What the benchmark prints: the table on standard output, the same rows in
// a CSV file for scripts/plot-bench.py, and the least-squares fit of the
// list-mode points.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

namespace bench {

// Starts the CSV file with its header row; every later row goes there too.
void OpenCsv(const char* path);
void CloseCsv();

void Out(const char* format, ...);
std::string Format(const char* format, ...);

// A section's title and the columns of its rows.
void Heading(const char* title);

// A timed row: median and quartiles, with a note.
void Row(const char* section, const std::string& label, const Stats& stats, const std::string& note,
         int processes = 0, int names = 0);

// A single derived value with its unit.
void Value(const char* section, const std::string& label, double value, const char* unit);

// "x1.003 of floor"
std::string Ratio(double value, double floor);

// Says what failed, with the last error, and ends the benchmark with exit code 2.
[[noreturn]] void Fail(const char* what);

struct ListPoint {
    int processes, names;
    double median;
};

// Least squares of t = a + b * processes + c * processes * names over the
// points, printed with the residuals.
void Fit(const char* section, const char* title, const std::vector<ListPoint>& points);

}  // namespace bench
