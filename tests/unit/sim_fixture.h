// Every unit test starts on an empty simulated system with empty lists, and
// ends with no open handle and no call outside the platform's contract.
#pragma once

#include <gtest/gtest.h>

#include "lists/name_lists.h"
#include "sim.h"

namespace kv::testing {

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
