// The two lists the host fills: what an append stores, in which order, what
// the clears leave behind, and how the lists begin and end with the library.
#include "lists/name_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "sim_fixture.h"
#include "sim_memory.h"

namespace {

using kv::lists::AddToProcessList;
using kv::lists::AddToWindowFilterList;
using kv::lists::ClearAllLists;
using kv::lists::ClearProcessList;
using kv::lists::ClearWindowFilterList;

using Filter = std::tuple<std::string, std::string, int>;

// What a traversal visits, oldest first.
std::vector<std::string> ProcessNames() {
    // The names are copied into std::string, so a result stays valid after the list grows, is
    // cleared or is destroyed.
    std::vector<std::string> names;
    for (const auto& name : kv::lists::processList()) names.push_back(name.c_str());
    return names;
}

// Keeps includeOwned as the stored int instead of a bool, so a flag stored as 2 would show up as a
// mismatch with 1.
std::vector<Filter> Filters() {
    std::vector<Filter> filters;
    for (const auto& filter : kv::lists::windowFilterList()) {
        filters.emplace_back(filter.className.c_str(), filter.windowTitle.c_str(), filter.includeOwned);
    }
    return filters;
}

// Lets two groups of blocks be compared whatever order they were released in. std::less is needed
// because the built-in < gives no dependable order for pointers into unrelated blocks. The vector
// is taken by value, so the caller's order stays as it was.
std::vector<const void*> Sorted(std::vector<const void*> blocks) {
    std::sort(blocks.begin(), blocks.end(), std::less<const void*>());
    return blocks;
}

// Each test starts with the library loaded and both lists empty. A test that calls DestroyLists
// itself has to call CreateLists before it ends, because the base fixture unloads the library once
// more.
class ListsTest : public kv::testing::SimTest {
protected:
    void TearDown() override {
        // The lists live in the library alone; they never reach the system.
        EXPECT_TRUE(kv::sim::sys().log.empty());
        // Runs after the log check, so nothing the base class does while unloading can count
        // against the test.
        SimTest::TearDown();
    }
};

// Six appends must give six entries: the repeated "Setup.EXE" is not merged, and "setup.exe" is
// stored beside it with its own case.
TEST_F(ListsTest, ProcessListKeepsAppendOrderDuplicatesEmptyNamesAndCase) {
    AddToProcessList("Setup.EXE");
    AddToProcessList("");
    AddToProcessList("setup.exe");
    AddToProcessList("Setup.EXE");
    // A full path without an extension is stored as given; no directory is cut off and no ".exe"
    // is added.
    AddToProcessList("C:\\Program Files\\App\\app");
    // The hex escape ends at 'p', which is no hex digit. A name going on with a letter from a to f
    // would be swallowed by the escape and need a split literal.
    AddToProcessList("\xC4pfel.exe");
    EXPECT_EQ(ProcessNames(), (std::vector<std::string>{"Setup.EXE", "", "setup.exe", "Setup.EXE",
                                                        "C:\\Program Files\\App\\app",
                                                        "\xC4pfel.exe"}));
}

TEST_F(ListsTest, ProcessListStoresLongNamesWhole) {
    // Far longer than the 260 characters of MAX_PATH, so storage of a fixed path size would cut
    // it.
    const std::string longName(5000, 'x');
    AddToProcessList(longName.c_str());
    // An ASSERT, because front() on an empty vector is undefined.
    ASSERT_EQ(kv::lists::processList().size(), 1u);
    EXPECT_EQ(ProcessNames().front(), longName);
}

// Either field may be empty, or both, and the entry still takes its place in the order. "NOTEPAD"
// and "Notepad" stay separate entries.
TEST_F(ListsTest, WindowFilterListKeepsAppendOrderDuplicatesAndEmptyStrings) {
    AddToWindowFilterList("Notepad", "Untitled - Notepad", 0);
    AddToWindowFilterList("", "", 1);
    AddToWindowFilterList("NOTEPAD", "", 0);
    AddToWindowFilterList("Notepad", "Untitled - Notepad", 0);
    AddToWindowFilterList("", "Title only", 1);
    EXPECT_EQ(Filters(), (std::vector<Filter>{{"Notepad", "Untitled - Notepad", 0},
                                              {"", "", 1},
                                              {"NOTEPAD", "", 0},
                                              {"Notepad", "Untitled - Notepad", 0},
                                              {"", "Title only", 1}}));
}

// The exports turn the host's int into the flag (hostile_input_test.cpp);
// the lists keep the flag as given.
TEST_F(ListsTest, AFilterKeepsItsIncludeOwnedFlag) {
    AddToWindowFilterList("c", "t", true);
    AddToWindowFilterList("c", "t", false);
    EXPECT_EQ(Filters(), (std::vector<Filter>{{"c", "t", 1}, {"c", "t", 0}}));

    for (const bool includeOwned : {true, false}) {
        kv::lists::WindowFilter filter;
        filter.includeOwned = !includeOwned;
        ASSERT_TRUE(kv::lists::MakeWindowFilter("c", "t", includeOwned, filter));
        EXPECT_EQ(filter.includeOwned, includeOwned);
        EXPECT_STREQ(filter.className.c_str(), "c");
        EXPECT_STREQ(filter.windowTitle.c_str(), "t");
    }
}

TEST_F(ListsTest, EntriesAreCopiesOfTheHostsBuffers) {
    // Heap buffers, so that they can be freed while the entries are still in the lists.
    char* exe = new char[16];
    char* cls = new char[16];
    char* title = new char[16];
    std::strcpy(exe, "host.exe");
    std::strcpy(cls, "HostClass");
    std::strcpy(title, "Host Title");
    AddToProcessList(exe);
    AddToWindowFilterList(cls, title, 1);

    // Changed, then freed: the stored entries must not follow.
    std::memset(exe, 'Z', 15);
    // Fifteen bytes cover each text and its NUL (the longest, "Host Title", takes 11), so an entry
    // that pointed at a buffer would no longer read the same.
    std::memset(cls, 'Z', 15);
    std::memset(title, 'Z', 15);
    EXPECT_EQ(ProcessNames(), std::vector<std::string>{"host.exe"});
    EXPECT_EQ(Filters(), (std::vector<Filter>{{"HostClass", "Host Title", 1}}));
    delete[] exe;
    delete[] cls;
    delete[] title;
    // Read once more after the buffers are gone: a memory checker would report an entry that still
    // pointed into one of them.
    EXPECT_EQ(ProcessNames(), std::vector<std::string>{"host.exe"});
    EXPECT_EQ(Filters(), (std::vector<Filter>{{"HostClass", "Host Title", 1}}));
}

TEST_F(ListsTest, ClearingEmptyListsOrTwiceLeavesThemEmptyAndUsable) {
    // Nothing has been appended yet, so these clears run on lists that own no storage.
    ClearProcessList();
    ClearWindowFilterList();
    ClearAllLists();
    EXPECT_TRUE(kv::lists::processList().empty());
    EXPECT_TRUE(kv::lists::windowFilterList().empty());

    AddToProcessList("a.exe");
    AddToWindowFilterList("c", "t", 0);
    ClearAllLists();
    ClearAllLists();
    ClearProcessList();
    ClearWindowFilterList();
    EXPECT_TRUE(kv::lists::processList().empty());
    EXPECT_TRUE(kv::lists::windowFilterList().empty());

    AddToProcessList("b.exe");
    // The flag goes in as 3 and is expected back as 1, so normalising also works after repeated
    // clears.
    AddToWindowFilterList("d", "u", 3);
    EXPECT_EQ(ProcessNames(), std::vector<std::string>{"b.exe"});
    EXPECT_EQ(Filters(), (std::vector<Filter>{{"d", "u", 1}}));
}

TEST_F(ListsTest, ClearProcessListLeavesTheFilters) {
    AddToProcessList("a.exe");
    AddToProcessList("b.exe");
    AddToWindowFilterList("c", "t", 0);
    ClearProcessList();
    EXPECT_TRUE(kv::lists::processList().empty());
    EXPECT_EQ(Filters(), (std::vector<Filter>{{"c", "t", 0}}));
}

TEST_F(ListsTest, ClearWindowFilterListLeavesTheNames) {
    AddToProcessList("a.exe");
    AddToWindowFilterList("c", "t", 0);
    AddToWindowFilterList("d", "u", 1);
    ClearWindowFilterList();
    EXPECT_TRUE(kv::lists::windowFilterList().empty());
    EXPECT_EQ(ProcessNames(), std::vector<std::string>{"a.exe"});
}

TEST_F(ListsTest, ClearAllListsEmptiesBoth) {
    AddToProcessList("a.exe");
    AddToWindowFilterList("c", "t", 0);
    ClearAllLists();
    EXPECT_TRUE(kv::lists::processList().empty());
    EXPECT_TRUE(kv::lists::windowFilterList().empty());
}

TEST_F(ListsTest, AppendsAfterAClearStartANewOrder) {
    AddToProcessList("old1.exe");
    AddToProcessList("old2.exe");
    AddToWindowFilterList("old", "", 0);
    ClearAllLists();
    // "new2" goes in before "new1", so a list that sorted its names would fail, as would one that
    // kept an old entry.
    AddToProcessList("new2.exe");
    AddToProcessList("new1.exe");
    AddToWindowFilterList("new", "x", 1);
    AddToWindowFilterList("", "y", 0);
    EXPECT_EQ(ProcessNames(), (std::vector<std::string>{"new2.exe", "new1.exe"}));
    EXPECT_EQ(Filters(), (std::vector<Filter>{{"new", "x", 1}, {"", "y", 0}}));
}

TEST_F(ListsTest, ManyAppendsKeepEveryEntryInOrder) {
    // Enough to make the storage grow several times under the entries.
    for (int i = 0; i < 1000; ++i) {
        // The temporary string dies at the end of this statement, so the append has to copy the
        // text before it returns.
        AddToProcessList(("p" + std::to_string(i)).c_str());
        // The flag alternates between 0 and 1, so a flag that ended up with a neighbouring entry
        // would be noticed.
        AddToWindowFilterList(("c" + std::to_string(i)).c_str(), "", i % 2);
    }
    const auto names = ProcessNames();
    const auto filters = Filters();
    // Both sizes are asserted first, because the loop below indexes up to 999 without a bounds
    // check.
    ASSERT_EQ(names.size(), 1000u);
    ASSERT_EQ(filters.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(names[i], "p" + std::to_string(i));
        EXPECT_EQ(filters[i], Filter("c" + std::to_string(i), "", i % 2));
    }
}

// ---- Load and unload -------------------------------------------------------
// The fixture has loaded the library (CreateLists) and unloads it at the end
// (DestroyLists), where it checks that every block went back.

TEST_F(ListsTest, UnloadReleasesTheProcessListBeforeTheWindowFilterList) {
    AddToProcessList("a.exe");
    AddToProcessList("b.exe");
    AddToWindowFilterList("c", "t", 0);
    AddToWindowFilterList("d", "", 1);
    // Each name's copy and the array under it; each filter's two copies and
    // the array under them.
    std::vector<const void*> processBlocks{&kv::lists::processList()[0]};
    // An entry's c_str() is the start of its own block, the address the heap records on release.
    // The addresses must be gathered now, since the entries are gone after the unload.
    for (const auto& name : kv::lists::processList()) processBlocks.push_back(name.c_str());
    std::vector<const void*> filterBlocks{&kv::lists::windowFilterList()[0]};
    // The empty title counts too, because its copy still holds a NUL. That makes 1 + 2 * 2 = 5
    // blocks for the filters, against 1 + 2 = 3 for the names.
    for (const auto& filter : kv::lists::windowFilterList()) {
        filterBlocks.push_back(filter.className.c_str());
        filterBlocks.push_back(filter.windowTitle.c_str());
    }
    auto& heap = kv::sim::heap();
    // Recording is on only around DestroyLists, with earlier entries dropped, so the record holds
    // the releases of the unload and no others.
    heap.released.clear();
    heap.recordReleases = true;
    kv::lists::DestroyLists();
    heap.recordReleases = false;

    const std::vector<const void*> released(heap.released.begin(), heap.released.end());
    // Must hold before the split below: with fewer releases than name blocks, the iterator would
    // run past the end.
    ASSERT_EQ(released.size(), processBlocks.size() + filterBlocks.size());
    // Of the 8 releases, the first 3 must be the names' blocks and the last 5 the filters'. The
    // order inside each group is left open.
    const auto split = released.begin() + static_cast<std::ptrdiff_t>(processBlocks.size());
    EXPECT_EQ(Sorted({released.begin(), split}), Sorted(processBlocks));
    EXPECT_EQ(Sorted({split, released.end()}), Sorted(filterBlocks));

    // Loaded again: both lists exist and are empty.
    kv::lists::CreateLists();
    EXPECT_TRUE(kv::lists::processList().empty());
    EXPECT_TRUE(kv::lists::windowFilterList().empty());
}

TEST_F(ListsTest, LoadNeedsNoMemoryAndTheListsWorkAfterIt) {
    // The fixture has already loaded the library, so it is unloaded first to let the test watch a
    // load of its own.
    kv::lists::DestroyLists();
    // A heap that refuses its first block: the load does not ask for one.
    kv::sim::RefuseAllocation(1);
    kv::lists::CreateLists();
    EXPECT_EQ(kv::sim::heap().allocations, 0);
    EXPECT_TRUE(kv::lists::processList().empty());
    EXPECT_TRUE(kv::lists::windowFilterList().empty());
    // Lifts the refusal; otherwise the append below would ask for the first block and be turned
    // down.
    kv::sim::RefuseAllocation(0);
    AddToProcessList("after-the-load.exe");
    EXPECT_EQ(ProcessNames(), std::vector<std::string>{"after-the-load.exe"});
}

TEST_F(ListsTest, UnloadOfEmptyListsOrRightAfterAClearReleasesNothingMore) {
    AddToProcessList("a.exe");
    AddToWindowFilterList("c", "t", 0);
    ClearAllLists();
    // Set after the clear, so that the release count checked below covers the unload and not the
    // blocks the clear gave back.
    kv::sim::RefuseAllocation(0);
    kv::lists::DestroyLists();
    // The clear returned the entries and also the arrays under them, which leaves the unload
    // nothing to release.
    EXPECT_EQ(kv::sim::heap().releases, 0);
    kv::lists::CreateLists();
    kv::lists::DestroyLists();
    EXPECT_EQ(kv::sim::heap().releases, 0);
    // Leaves the library loaded, as the fixture's own unload expects.
    kv::lists::CreateLists();
}

}  // namespace
