// Every unit test starts on an empty simulated system with the library just
// loaded (both lists made, empty), and ends with no open handle, no call
// outside the platform's contract, and, once the library is unloaded, every
// heap block it took given back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lists/name_lists.h"
#include "sim.h"
#include "sim_memory.h"

namespace kv::testing {

// The start of the log line of a process's module snapshot, with the flags of
// the architecture the simulated system is built as (8 on x86, 8 | 16 on x64).
inline const std::string kModuleSnapshot =
    "CreateToolhelp32Snapshot(" + std::to_string(sim::CallerContract().moduleSnapshotFlags) + ",";

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        sim::RefuseAllocation(0);
        sim::heap().misuse.clear();
        liveBlocksBefore_ = sim::heap().live;
        lists::CreateLists();
    }
    void TearDown() override {
        EXPECT_EQ(sim::OpenHandleCount(), 0u) << "a handle was left open";
        for (const auto& line : sim::sys().misuse) ADD_FAILURE() << "platform misuse: " << line;
        lists::DestroyLists();
        for (const auto& line : sim::heap().misuse) ADD_FAILURE() << "heap misuse: " << line;
        EXPECT_EQ(sim::heap().live, liveBlocksBefore_) << "heap blocks left after the unload";
    }

private:
    long liveBlocksBefore_ = 0;
};

}  // namespace kv::testing
