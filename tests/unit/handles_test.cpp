// The handle kinds and their owners: a snapshot, a process and the heap are
// types of their own that do not stand in for each other, and an owner
// closes what it holds exactly once, however it is moved.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/handles.h"
#include "platform/platform.h"
#include "process/snapshot.h"
#include "sim_fixture.h"

namespace {

namespace platform = kv::platform;
namespace sim = kv::sim;
using Log = std::vector<std::string>;
using platform::HeapHandle;
using platform::ProcessHandle;
using platform::SnapshotHandle;
using platform::UniqueProcess;
using platform::UniqueSnapshot;

// ---- What the compiler refuses ----------------------------------------------

// No kind turns into another, nor comes from a bare number.
template <class From, class To>
constexpr bool kConverts = std::is_convertible_v<From, To> || std::is_constructible_v<To, From>;
static_assert(!kConverts<SnapshotHandle, ProcessHandle> && !kConverts<ProcessHandle, SnapshotHandle>);
static_assert(!kConverts<SnapshotHandle, HeapHandle> && !kConverts<HeapHandle, SnapshotHandle>);
static_assert(!kConverts<ProcessHandle, HeapHandle> && !kConverts<HeapHandle, ProcessHandle>);
static_assert(!std::is_convertible_v<std::uintptr_t, SnapshotHandle>);
static_assert(!std::is_convertible_v<SnapshotHandle, std::uintptr_t>);

// Each operation takes its own kind only.
static_assert(std::is_invocable_v<decltype(platform::TerminateProcess), ProcessHandle, std::uint32_t>);
static_assert(!std::is_invocable_v<decltype(platform::TerminateProcess), SnapshotHandle, std::uint32_t>);
static_assert(std::is_invocable_v<decltype(platform::Process32First), SnapshotHandle,
                                  platform::ProcessEntry*>);
static_assert(!std::is_invocable_v<decltype(platform::Process32First), ProcessHandle,
                                   platform::ProcessEntry*>);
static_assert(!std::is_invocable_v<decltype(platform::Module32Next), HeapHandle,
                                   platform::ModuleEntry*>);
static_assert(!std::is_invocable_v<decltype(platform::HeapAlloc), SnapshotHandle, std::uint32_t,
                                   std::size_t>);
static_assert(!std::is_invocable_v<decltype(platform::HeapFree), ProcessHandle, std::uint32_t, void*>);

// CloseHandle takes the two kinds that are closed, and not the heap.
constexpr auto kClose = [](auto handle) -> decltype(platform::CloseHandle(handle)) {};
static_assert(std::is_invocable_v<decltype(kClose), SnapshotHandle>);
static_assert(std::is_invocable_v<decltype(kClose), ProcessHandle>);
static_assert(!std::is_invocable_v<decltype(kClose), HeapHandle>);
static_assert(!std::is_invocable_v<decltype(kClose), std::uintptr_t>);

// Owners hold one kind, hand it over by moving, and are never copied.
static_assert(!std::is_same_v<UniqueSnapshot, UniqueProcess>);
static_assert(std::is_constructible_v<UniqueSnapshot, SnapshotHandle>);
static_assert(!std::is_constructible_v<UniqueSnapshot, ProcessHandle>);
static_assert(!std::is_constructible_v<UniqueProcess, SnapshotHandle>);
static_assert(!std::is_convertible_v<SnapshotHandle, UniqueSnapshot>, "wrapped only on purpose");
static_assert(!std::is_copy_constructible_v<UniqueSnapshot> && !std::is_copy_assignable_v<UniqueSnapshot>);
static_assert(std::is_nothrow_move_constructible_v<UniqueSnapshot> &&
              std::is_nothrow_move_assignable_v<UniqueSnapshot>);
static_assert(!std::is_copy_constructible_v<UniqueProcess> && !std::is_copy_assignable_v<UniqueProcess>);
static_assert(std::is_nothrow_move_constructible_v<UniqueProcess> &&
              std::is_nothrow_move_assignable_v<UniqueProcess>);
static_assert(std::is_same_v<decltype(std::declval<UniqueProcess>().get()), ProcessHandle>);

// A snapshot is owned from the call that takes it.
static_assert(std::is_same_v<decltype(kv::process::TakeSnapshot(0, 0)), UniqueSnapshot>);
static_assert(!std::is_invocable_v<decltype(platform::TerminateProcess),
                                   decltype(kv::process::TakeSnapshot(0, 0).get()), std::uint32_t>);

// ---- What the owners do ------------------------------------------------------

class HandlesTest : public kv::testing::SimTest {
protected:
    // A snapshot of the processes, straight from the platform.
    static SnapshotHandle OpenSnapshot() {
        return platform::CreateToolhelp32Snapshot(platform::kSnapProcess, 0);
    }
};

TEST_F(HandlesTest, AnOwnerClosesItsHandleOnceWhenItEnds) {
    const auto pid = sim::AddProcess("a.exe");
    {
        const UniqueSnapshot snapshot(OpenSnapshot());
        const UniqueProcess process(platform::OpenProcess(platform::kProcessTerminate, 0, pid));
        EXPECT_TRUE(snapshot.valid());
        EXPECT_TRUE(process.valid());
        EXPECT_EQ(sim::OpenHandleCount(), 2u);
    }
    EXPECT_EQ(sim::LogOf(sim::Op::CloseHandle), (Log{"CloseHandle(h2)", "CloseHandle(h1)"}));
}

TEST_F(HandlesTest, AnOwnerOfAFailedCallClosesNothing) {
    sim::Fail(sim::Op::CreateToolhelp32Snapshot, 1, -1);
    {
        const UniqueSnapshot snapshot(OpenSnapshot());
        const UniqueProcess process(platform::OpenProcess(platform::kProcessTerminate, 0, 4242));
        EXPECT_FALSE(snapshot.valid());
        EXPECT_FALSE(process.valid());
    }
    EXPECT_EQ(sim::CallCount(sim::Op::CloseHandle), 0);
}

TEST_F(HandlesTest, AMoveHandsTheHandleOverAndOnlyTheNewOwnerClosesIt) {
    {
        UniqueSnapshot first(OpenSnapshot());
        const SnapshotHandle held = first.get();
        UniqueSnapshot second(std::move(first));
        EXPECT_FALSE(first.valid());
        ASSERT_TRUE(second.valid());
        EXPECT_EQ(second.get(), held);
        EXPECT_EQ(sim::CallCount(sim::Op::CloseHandle), 0);
    }
    EXPECT_EQ(sim::LogOf(sim::Op::CloseHandle), Log{"CloseHandle(h1)"});
}

TEST_F(HandlesTest, AnOwnerMovedIntoClosesItsOwnHandleFirst) {
    UniqueSnapshot kept(OpenSnapshot());    // h1
    UniqueSnapshot given(OpenSnapshot());   // h2
    kept = std::move(given);
    EXPECT_EQ(sim::LogOf(sim::Op::CloseHandle), Log{"CloseHandle(h1)"});
    EXPECT_FALSE(given.valid());
    EXPECT_EQ(sim::OpenHandleCount(), 1u);

    UniqueSnapshot& same = kept;
    kept = std::move(same);  // a move into itself keeps the handle open
    EXPECT_TRUE(kept.valid());
    EXPECT_EQ(sim::OpenHandleCount(), 1u);

    kept = UniqueSnapshot(platform::kInvalidSnapshot);
    EXPECT_FALSE(kept.valid());
    EXPECT_EQ(sim::LogOf(sim::Op::CloseHandle), (Log{"CloseHandle(h1)", "CloseHandle(h2)"}));
}

TEST_F(HandlesTest, TakeSnapshotHandsBackTheSnapshotItTookOwned) {
    {
        const UniqueSnapshot snapshot = kv::process::TakeSnapshot(platform::kSnapProcess, 0);
        ASSERT_TRUE(snapshot.valid());
        EXPECT_EQ(sim::OpenHandleCount(), 1u);
    }
    EXPECT_EQ(sim::sys().log, (Log{"CreateToolhelp32Snapshot(2,0)=h1", "CloseHandle(h1)"}));
}

// Every attempt that fails leaves nothing open; the one that succeeds is the
// one handed back.
TEST_F(HandlesTest, TakeSnapshotOwnsOnlyTheAttemptThatSucceeded) {
    sim::FailSnapshots(platform::kSnapProcess, 0, 2, sim::kErrorBadLength);
    {
        const UniqueSnapshot snapshot = kv::process::TakeSnapshot(platform::kSnapProcess, 0);
        ASSERT_TRUE(snapshot.valid());
        EXPECT_EQ(sim::OpenHandleCount(), 1u);
    }
    EXPECT_EQ(sim::sys().log,
              (Log{"CreateToolhelp32Snapshot(2,0)=INVALID", "GetLastError()=24",
                   "CreateToolhelp32Snapshot(2,0)=INVALID", "GetLastError()=24",
                   "CreateToolhelp32Snapshot(2,0)=h1", "CloseHandle(h1)"}));
}

}  // namespace
