// The owned string and the growable array that hold the lists' entries,
// against the simulated heap: what they copy, what a refused allocation
// leaves behind, and that every block goes back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/growable_array.h"
#include "common/owned_string.h"
#include "sim_memory.h"

namespace {

using kv::GrowableArray;
using kv::OwnedString;

// Compares the number of live blocks before and after each test. A test's local strings and arrays
// are destroyed before TearDown runs, so a block still counted there was leaked. Taking the
// difference keeps blocks that were live earlier out of the result.
class OwnedTypesTest : public ::testing::Test {
protected:
    void SetUp() override {
        kv::sim::RefuseAllocation(0);
        liveBefore_ = kv::sim::heap().live;
    }
    void TearDown() override {
        kv::sim::RefuseAllocation(0);
        EXPECT_EQ(kv::sim::heap().live, liveBefore_) << "a block was not released";
    }

private:
    long liveBefore_ = 0;
};

// Uses EXPECT because a gtest ASSERT needs a function returning void. The result leaves by move or
// in place, so the text is allocated once.
OwnedString Copy(const char* text) {
    OwnedString s;
    EXPECT_TRUE(s.Assign(text));
    return s;
}

std::vector<std::string> Texts(const GrowableArray<OwnedString>& array) {
    std::vector<std::string> texts;
    for (const auto& s : array) texts.push_back(s.c_str());
    return texts;
}

TEST_F(OwnedTypesTest, StringCopiesEveryByteAndOwnsTheCopy) {
    char source[] = "Mixed Case \x80\xff name.EXE";
    OwnedString s;
    ASSERT_TRUE(s.Assign(source));
    // Leaves the final NUL in place, so the source is still a valid string, now all 'x'.
    std::memset(source, 'x', sizeof source - 1);
    EXPECT_STREQ(s.c_str(), "Mixed Case \x80\xff name.EXE");
    EXPECT_EQ(s.size(), std::strlen("Mixed Case \x80\xff name.EXE"));
    // Cast to void pointers so that a failure prints the addresses instead of the texts.
    EXPECT_NE(static_cast<const void*>(s.c_str()), static_cast<const void*>(source));
}

TEST_F(OwnedTypesTest, EmptyStringsAreEmptyWithOrWithoutACopy) {
    const long live = kv::sim::heap().live;
    const OwnedString never;
    EXPECT_TRUE(never.empty());
    EXPECT_STREQ(never.c_str(), "");
    EXPECT_EQ(kv::sim::heap().live, live) << "a string that never held a copy has no block";

    OwnedString copied;
    ASSERT_TRUE(copied.Assign(""));
    EXPECT_TRUE(copied.empty());
    EXPECT_STREQ(copied.c_str(), "");
    EXPECT_EQ(kv::sim::heap().live, live + 1) << "the empty copy holds its NUL";
}

TEST_F(OwnedTypesTest, RefusedAssignKeepsTheOldText) {
    OwnedString s = Copy("the old text");
    kv::sim::RefuseAllocation(1);
    // Passes only if the new copy is allocated before the old one is released; the other order
    // would lose the old text on a refusal.
    EXPECT_FALSE(s.Assign("a new text that finds no memory"));
    EXPECT_TRUE(kv::sim::heap().refused);
    EXPECT_STREQ(s.c_str(), "the old text");
    EXPECT_EQ(s.size(), 12u);
}

TEST_F(OwnedTypesTest, AssignReplacesAndReleasesTheOldCopy) {
    OwnedString s = Copy("first");
    const long live = kv::sim::heap().live;
    ASSERT_TRUE(s.Assign("second, longer"));
    EXPECT_STREQ(s.c_str(), "second, longer");
    // One block came and one went, so the count is unchanged although the text is longer.
    EXPECT_EQ(kv::sim::heap().live, live);
}

TEST_F(OwnedTypesTest, MovesHandTheCopyOverWithoutAllocating) {
    OwnedString from = Copy("moved");
    const char* const block = from.c_str();
    kv::sim::RefuseAllocation(1);  // any allocation now would be refused
    OwnedString to(std::move(from));
    // Compares pointers, not texts: the very same block must have changed hands.
    EXPECT_EQ(to.c_str(), block);
    EXPECT_TRUE(from.empty());
    EXPECT_STREQ(from.c_str(), "");

    OwnedString other = std::move(to);
    EXPECT_EQ(other.c_str(), block);
    // A second name for the same object, which gives a self-move without the compiler warning that
    // a direct one can raise.
    OwnedString& same = other;
    other = std::move(same);  // a move into itself keeps the text
    EXPECT_STREQ(other.c_str(), "moved");
    // The refusal was armed throughout, so a flag still unset shows that no move even asked for
    // memory.
    EXPECT_FALSE(kv::sim::heap().refused);
}

TEST_F(OwnedTypesTest, ArrayKeepsTheOrderOfAppends) {
    GrowableArray<OwnedString> array;
    EXPECT_TRUE(array.empty());
    // Holds before the first append, so a range loop over an array without a block visits nothing.
    EXPECT_EQ(array.begin(), array.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        expected.push_back("entry-" + std::to_string(i));
        ASSERT_TRUE(array.Append(Copy(expected.back().c_str())));
    }
    EXPECT_EQ(Texts(array), expected);
    EXPECT_EQ(array.size(), 40u);
    EXPECT_STREQ(array[39].c_str(), "entry-39");
}

// A refused growth at every size the array passes through: the entries are
// those of before, each whole, and the refused item is still the caller's.
TEST_F(OwnedTypesTest, RefusedGrowthLeavesTheArrayAsItWas) {
    GrowableArray<OwnedString> array;
    std::vector<std::string> expected;
    int refusals = 0;
    for (int i = 0; i < 20; ++i) {
        const std::string text = "name-" + std::to_string(i);
        OwnedString item = Copy(text.c_str());
        // Read before the append, which may change both values. A full array is the one case where
        // an append needs memory, and an empty array without a block counts as full (0 == 0).
        const bool mustGrow = array.size() == array.capacity();
        const std::size_t capacityBefore = array.capacity();
        // Armed only after the item has made its own copy, so the growth of the array is the one
        // allocation that can be refused.
        kv::sim::RefuseAllocation(1);
        const bool appended = array.Append(std::move(item));
        kv::sim::RefuseAllocation(0);
        if (mustGrow) {
            ++refusals;
            EXPECT_FALSE(appended) << "entry " << i;
            EXPECT_EQ(array.capacity(), capacityBefore);
            // Reading the item after std::move is intended: Append may take it only once there is
            // room, so a failed call leaves it whole and the retry below can use it.
            EXPECT_STREQ(item.c_str(), text.c_str()) << "the refused item was taken";
            EXPECT_EQ(Texts(array), expected);
            ASSERT_TRUE(array.Append(std::move(item)));
        } else {
            EXPECT_TRUE(appended) << "an append with room allocated";
        }
        expected.push_back(text);
        EXPECT_EQ(Texts(array), expected);
    }
    // With capacities doubling from 1 to 32, growth falls at sizes 0, 1, 2, 4, 8 and 16, which is
    // six refusals in 20 appends.
    EXPECT_GE(refusals, 5) << "growth came from 1 up to 32 entries";
}

TEST_F(OwnedTypesTest, ClearReleasesEverythingAndTheArrayStaysUsable) {
    const long live = kv::sim::heap().live;
    GrowableArray<OwnedString> array;
    for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(array.Append(Copy(text)));
    EXPECT_GT(kv::sim::heap().live, live);
    array.Clear();
    EXPECT_TRUE(array.empty());
    // The clear gives back the array's own block as well as the entries, so the next append has to
    // allocate again.
    EXPECT_EQ(array.capacity(), 0u);
    EXPECT_EQ(kv::sim::heap().live, live);
    array.Clear();
    EXPECT_TRUE(array.empty());
    ASSERT_TRUE(array.Append(Copy("after")));
    EXPECT_EQ(Texts(array), std::vector<std::string>{"after"});
}

TEST_F(OwnedTypesTest, ArrayOfPlainValuesGrowsPastItsFirstBlocks) {
    const long live = kv::sim::heap().live;
    GrowableArray<int> array;
    // The braces make a temporary for Append to take, so the loop counter itself is not handed
    // over.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(array.Append(int{i}));
    ASSERT_EQ(array.size(), 1000u);
    // An ASSERT stops at the first wrong value instead of reporting up to a thousand.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(array[i], i);
    // Each growth must have released the block it replaced, or more than one would still be live.
    EXPECT_EQ(kv::sim::heap().live, live + 1) << "one block holds them all";
}

}  // namespace
