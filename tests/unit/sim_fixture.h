// Every unit test starts on an empty simulated system with empty lists, and
// ends with no open handle and no call outside the platform's contract.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lists/name_lists.h"
#include "sim.h"

namespace kv::testing {

// The start of the log line of a process's module snapshot, with the flags of
// the architecture the simulated system is built as (8 on x86, 8 | 16 on x64).
inline const std::string kModuleSnapshot =
    "CreateToolhelp32Snapshot(" + std::to_string(sim::CallerContract().moduleSnapshotFlags) + ",";

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        lists::ClearAllLists();
    }
    void TearDown() override {
        EXPECT_EQ(sim::OpenHandleCount(), 0u) << "a handle was left open";
        for (const auto& line : sim::sys().misuse) ADD_FAILURE() << "platform misuse: " << line;
        lists::ClearAllLists();
    }
};

}  // namespace kv::testing
