// Out of memory inside an export: the n-th allocation of a call fails, for
// every n the call reaches. The lists must hold only complete entries, and
// nothing may leak (this program runs under AddressSanitizer, whose leak
// check runs at exit; each case also compares the number of live blocks
// before and after).
//
// The library takes its memory from one allocation function, which the
// simulated heap stands in for here. This program also replaces the global
// C++ allocation functions: the library must never reach them, and this
// program's own small platform never allocates, so an armed hook that counts
// a C++ allocation has caught the library using the C++ run-time's heap.
#include "Korvel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "lists/name_lists.h"
#include "platform/platform.h"
#include "sim_memory.h"

// ---- The C++ allocation functions, watched ---------------------------------

namespace {

// Armed while an export runs.
bool watchCppHeap = false;
long cppAllocationsInCalls = 0;

void* CppAllocate(std::size_t size) {
    if (watchCppHeap) ++cppAllocationsInCalls;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* CppAllocateNothrow(std::size_t size) noexcept {
    if (watchCppHeap) ++cppAllocationsInCalls;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) { return CppAllocate(size); }
void* operator new[](std::size_t size) { return CppAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CppAllocateNothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return CppAllocateNothrow(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

// ---- A platform that never allocates ---------------------------------------

namespace fake {

using kv::platform::ProcessHandle;
using kv::platform::SnapshotHandle;
using kv::platform::WindowHandle;

// Long enough that no copy fits in a string's inline buffer.
constexpr const char kWaited[] = "waited-for-a-while-process.exe";
constexpr const char kWindowClass[] = "AllocationTestWindowClass";
constexpr const char kWindowTitle[] = "A window that the one-off filter matches";

struct Process {
    std::uint32_t pid;
    const char* exe;
    bool running;
};
Process processes[] = {{100, "host-program-of-the-library.exe", true}, {104, kWaited, true}};

struct Snapshot {
    bool open = false;
    std::size_t cursor = 0;
};
Snapshot snapshots[4];

const auto theWindow = reinterpret_cast<WindowHandle>(std::uintptr_t{0x1000});
const auto theDialog = reinterpret_cast<WindowHandle>(std::uintptr_t{0x2000});

int sleeps = 0;
int endWaitedAtSleep = 0;
int enumWindowsCalls = 0;
int closeRequests = 0;
int textSets = 0;
char16_t lastText[64] = {};

void Reset(int endAt) {
    for (auto& s : snapshots) s = Snapshot{};
    processes[1].running = true;
    sleeps = enumWindowsCalls = closeRequests = textSets = 0;
    endWaitedAtSleep = endAt;
    lastText[0] = 0;
}

int OpenSnapshots() {
    int open = 0;
    for (const auto& s : snapshots) open += s.open ? 1 : 0;
    return open;
}

std::u16string LastText() { return std::u16string(lastText); }

int CopyText(const char* text, char* buffer, int size) {
    const int length = static_cast<int>(std::min<std::size_t>(std::strlen(text), size - 1));
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return length;
}

// Snapshot n (1-based) is snapshots[n - 1]; 0 when the handle is none of them.
std::size_t SnapshotNumber(SnapshotHandle handle) {
    const auto n = static_cast<std::uintptr_t>(handle);
    return n >= 1 && n <= std::size(snapshots) ? n : 0;
}

int ProcessStep(SnapshotHandle handle, kv::platform::ProcessEntry* entry, bool first) {
    const std::size_t n = SnapshotNumber(handle);
    if (n == 0 || !snapshots[n - 1].open) return 0;
    Snapshot& s = snapshots[n - 1];
    if (first) s.cursor = 0;
    while (s.cursor < std::size(processes) && !processes[s.cursor].running) ++s.cursor;
    if (s.cursor >= std::size(processes)) return 0;
    entry->th32ProcessID = processes[s.cursor].pid;
    CopyText(processes[s.cursor].exe, entry->szExeFile, sizeof entry->szExeFile);
    ++s.cursor;
    return 1;
}

}  // namespace fake

namespace kv::platform {

SnapshotHandle CreateToolhelp32Snapshot(std::uint32_t, std::uint32_t) {
    for (std::size_t i = 0; i < std::size(fake::snapshots); ++i) {
        if (!fake::snapshots[i].open) {
            fake::snapshots[i] = {true, 0};
            return static_cast<SnapshotHandle>(i + 1);
        }
    }
    return kInvalidSnapshot;
}
int Process32First(SnapshotHandle s, ProcessEntry* e) { return fake::ProcessStep(s, e, true); }
int Process32Next(SnapshotHandle s, ProcessEntry* e) { return fake::ProcessStep(s, e, false); }
int Module32First(SnapshotHandle, ModuleEntry*) { return 0; }
int Module32Next(SnapshotHandle, ModuleEntry*) { return 0; }
int Thread32First(SnapshotHandle, ThreadEntry*) { return 0; }
int Thread32Next(SnapshotHandle, ThreadEntry*) { return 0; }
ProcessHandle OpenProcess(std::uint32_t, int, std::uint32_t) { return kNoProcess; }
int TerminateProcess(ProcessHandle, std::uint32_t) { return 0; }
std::uint32_t GetLastError() { return 0; }  // no failure here is one to take again
void CloseHandle(SnapshotHandle handle) {
    if (const std::size_t n = fake::SnapshotNumber(handle)) fake::snapshots[n - 1].open = false;
}
void CloseHandle(ProcessHandle) {}  // no process is ever opened here
void Sleep(std::uint32_t) {
    if (++fake::sleeps == fake::endWaitedAtSleep) fake::processes[1].running = false;
}
void EnumWindows(WindowEnumProc proc, std::intptr_t value) {
    ++fake::enumWindowsCalls;
    proc(fake::theWindow, value);
}
void EnumThreadWindows(std::uint32_t, WindowEnumProc, std::intptr_t) {}
WindowHandle GetWindow(WindowHandle, std::uint32_t) { return nullptr; }
int GetWindowTextA(WindowHandle, char* buffer, int size) {
    return fake::CopyText(fake::kWindowTitle, buffer, size);
}
int GetClassNameA(WindowHandle, char* buffer, int size) {
    return fake::CopyText(fake::kWindowClass, buffer, size);
}
void PostMessageA(WindowHandle window, std::uint32_t message, std::uintptr_t, std::intptr_t) {
    if (window == fake::theWindow && message == kCloseMessage) ++fake::closeRequests;
}
void SetDlgItemTextW(WindowHandle dialog, int, const Utf16Unit* text) {
    if (dialog != fake::theDialog) return;
    ++fake::textSets;
    std::size_t i = 0;
    for (; text[i] != 0 && i + 1 < std::size(fake::lastText); ++i) fake::lastText[i] = text[i];
    fake::lastText[i] = 0;
}

}  // namespace kv::platform

// ---- The tests -------------------------------------------------------------

namespace {

long allocationsFailed = 0;

constexpr const char kListedName[] = "a-name-listed-before-the-call.exe";
constexpr const char kAddedName[] = "the-name-this-call-appends.exe";

std::vector<std::string> ProcessNames() {
    std::vector<std::string> names;
    for (const auto& name : kv::lists::processList()) names.push_back(name.c_str());
    return names;
}

struct FilterCopy {
    std::string className, windowTitle;
    int includeOwned;
    bool operator==(const FilterCopy&) const = default;
};

std::vector<FilterCopy> Filters() {
    std::vector<FilterCopy> filters;
    for (const auto& f : kv::lists::windowFilterList()) {
        filters.push_back({f.className.c_str(), f.windowTitle.c_str(), f.includeOwned});
    }
    return filters;
}

const FilterCopy kListedFilter{"ListedFilterWindowClass", "Listed filter window title", 0};

void FillLists() {
    KV_AddToProcessList(kListedName);
    KV_AddToProcessList(kListedName);
    KV_AddToWindowFilterList(kListedFilter.className.c_str(), kListedFilter.windowTitle.c_str(), 0);
}

// Runs `call` with its first, second, ... allocation failing until a run
// reaches no failure. `check(failed, refusedSize)` judges each run with the
// heap no longer refusing. Both lists start filled to their capacity, so an
// add must grow its list, and are emptied afterwards; the live blocks must
// then be what they were before.
template <class Call, class Check>
void ForEveryAllocation(Call call, Check check) {
    auto& heap = kv::sim::heap();
    for (long n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        const long liveBefore = heap.live;
        FillLists();
        ASSERT_EQ(kv::lists::processList().size(), kv::lists::processList().capacity());
        ASSERT_EQ(kv::lists::windowFilterList().size(), kv::lists::windowFilterList().capacity());
        kv::sim::RefuseAllocation(n);
        cppAllocationsInCalls = 0;
        watchCppHeap = true;
        bool threw = false;
        try {
            call();
        } catch (...) {
            threw = true;
        }
        watchCppHeap = false;
        const bool failed = heap.refused;
        const std::size_t refusedSize = heap.refusedSize;
        kv::sim::RefuseAllocation(0);
        EXPECT_FALSE(threw) << "an exception left the export";
        EXPECT_EQ(cppAllocationsInCalls, 0) << "the library used the C++ heap";
        check(failed, refusedSize);
        KV_ClearAllLists();
        EXPECT_EQ(fake::OpenSnapshots(), 0);
        EXPECT_EQ(heap.live, liveBefore) << "allocations not released";
        if (!failed) {
            ASSERT_GT(n, 1) << "the call allocates nothing";
            return;
        }
        ++allocationsFailed;
        if (::testing::Test::HasFailure()) return;
    }
}

class AllocationFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        kv::lists::CreateLists();
        fake::Reset(0);
    }
    void TearDown() override { kv::lists::DestroyLists(); }
};

TEST_F(AllocationFailureTest, AddToProcessListAppendsTheWholeNameOrNothing) {
    ForEveryAllocation([] { KV_AddToProcessList(kAddedName); },
                       [](bool failed, std::size_t) {
                           std::vector<std::string> expected{kListedName, kListedName};
                           if (!failed) expected.push_back(kAddedName);
                           EXPECT_EQ(ProcessNames(), expected);
                           EXPECT_EQ(Filters(), std::vector<FilterCopy>{kListedFilter});
                       });
}

TEST_F(AllocationFailureTest, AddToWindowFilterListAppendsTheWholeFilterOrNothing) {
    const std::string cls(300, 'C');  // far beyond any inline buffer
    const std::string title = "A title long enough to live on the heap";
    ForEveryAllocation([&] { KV_AddToWindowFilterList(cls.c_str(), title.c_str(), -7); },
                       [&](bool failed, std::size_t) {
                           std::vector<FilterCopy> expected{kListedFilter};
                           if (!failed) expected.push_back({cls, title, 1});
                           EXPECT_EQ(Filters(), expected);
                           EXPECT_EQ(ProcessNames(),
                                     (std::vector<std::string>{kListedName, kListedName}));
                       });
}

TEST_F(AllocationFailureTest, CloseTopLevelWindowsWithoutItsFilterRequestsNothing) {
    ForEveryAllocation(
        [] {
            fake::Reset(0);
            KV_CloseTopLevelWindows(fake::kWindowClass, fake::kWindowTitle, 0);
        },
        [](bool failed, std::size_t) {
            // Without the one-off filter there is nothing to match with.
            EXPECT_EQ(fake::enumWindowsCalls, failed ? 0 : 1);
            EXPECT_EQ(fake::closeRequests, failed ? 0 : 1);
            EXPECT_EQ(Filters(), std::vector<FilterCopy>{kListedFilter});
            EXPECT_EQ(ProcessNames(), (std::vector<std::string>{kListedName, kListedName}));
        });
}

TEST_F(AllocationFailureTest, WaitingTextStillWaitsAndClearsWhenMemoryRunsOut) {
    // The waited process ends during the fourth pause: five ticks, with
    // texts on ticks 0 and 3.
    constexpr int kEndAtSleep = 4;
    // "Wait", up to three dots and the NUL, in 16-bit units; no other
    // allocation of the call has this size.
    constexpr std::size_t kTextBufferBytes = (4 + 4) * 2;
    int textBufferFailures = 0;
    ForEveryAllocation(
        [] {
            fake::Reset(kEndAtSleep);
            KV_AddScrollingDotsWhileProcessActive(
                fake::kWaited, reinterpret_cast<KV_HWND>(fake::theDialog), 7, u"Wait");
        },
        [&](bool failed, std::size_t refusedSize) {
            EXPECT_TRUE(ProcessNames().empty());
            EXPECT_TRUE(Filters().empty());
            if (!failed) {
                EXPECT_EQ(fake::sleeps, 5);
                EXPECT_EQ(fake::textSets, 2);
                EXPECT_EQ(fake::LastText(), u"Wait..");
            } else if (refusedSize == kTextBufferBytes) {
                // The text buffer: the whole wait, only without text.
                ++textBufferFailures;
                EXPECT_EQ(fake::sleeps, 5);
                EXPECT_EQ(fake::textSets, 0);
            } else {
                // The name was not appended: the listed names alone are
                // waited for, and none of them runs.
                EXPECT_EQ(fake::sleeps, 1);
                EXPECT_EQ(fake::textSets, 1);
                EXPECT_EQ(fake::LastText(), u"Wait.");
            }
        });
    EXPECT_EQ(textBufferFailures, 1);
}

class ReportAllocations : public ::testing::Environment {
public:
    void TearDown() override { std::printf("allocations made to fail: %ld\n", allocationsFailed); }
};
const auto* const kReport = ::testing::AddGlobalTestEnvironment(new ReportAllocations);

}  // namespace
