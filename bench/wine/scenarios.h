// The benchmark's sections: each measures one export against its floor,
// interleaved in one run, and prints its rows.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "crowd.h"
#include "report.h"

namespace bench {

struct Settings {
    int walkRounds = 400;
    int listRounds = 200;
    int moduleRounds = 150;
    int killRounds = 9;
    DWORD dotsWindowMs = 10000;
};

// 1. KV_TestForProcess with one name, absent and in the last process
// (`lastName`), against a bare process walk. Returns the larger of the two
// medians over the floor's.
double NameAgainstFloor(const Settings& settings, const std::string& lastName);

// 2. List mode with 1, 10 and 100 absent names against a bare process walk,
// `helpers` helpers running; adds a point per list size.
void ListMode(const Settings& settings, int helpers, std::vector<ListPoint>& points);

// 2b. List mode with the snapshot served from memory: the library's own work.
void ListModeOwnWork(std::vector<ListPoint>& points);

// 3. KV_TerminateProcessesByModule Detect against a bare module walk.
// Returns the median of a full walk (a module nobody loaded) over the floor's.
double ModuleAgainstFloor(const Settings& settings);

// 4. Ending 20 instances: KV_TerminateProcess against Wine's taskkill.
void TerminateAgainstTaskkill(const Settings& settings, Crowd& crowd);

// 5. CPU spent by KV_AddScrollingDotsWhileProcessActive while it waits.
void DotsCpu(const Settings& settings, Crowd& crowd);

}  // namespace bench
