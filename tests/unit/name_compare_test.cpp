/*
 * Checks two byte-wise name comparisons that ignore case for the letters A to Z only. One compares
 * whole names and runs over a table of pairs; the other compares a given number of leading bytes.
 * Neither cuts off a path or supplies an extension.
 */
#include "common/name_compare.h"

#include <gtest/gtest.h>

namespace {

struct EqualCase {
    const char* a;
    const char* b;
    bool equal;
};

class NamesEqualTest : public ::testing::TestWithParam<EqualCase> {};

// Each pair is also compared with its arguments swapped, so a fold applied to one side only would
// fail.
TEST_P(NamesEqualTest, FoldsAsciiLettersOnly) {
    const EqualCase& c = GetParam();
    EXPECT_EQ(kv::NamesEqual(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(kv::NamesEqual(c.b, c.a), c.equal) << "symmetric";
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamesEqualTest,
    ::testing::Values(EqualCase{"", "", true}, EqualCase{"notepad.exe", "NOTEPAD.EXE", true},
                      EqualCase{"NotePad.Exe", "nOTEPAD.eXE", true},
                      EqualCase{"notepad.exe", "notepad.ex", false},
                      EqualCase{"notepad", "notepad.exe", false}, EqualCase{"a", "", false},
                      EqualCase{"C:\\x\\a.exe", "a.exe", false},
                      // Bytes that are letters in code page 1252 keep their case.
                      EqualCase{"\xC4pfel.exe", "\xE4pfel.exe", false},
                      EqualCase{"\xC4pfel.exe", "\xC4PFEL.EXE", true},
                      // '@' (0x40) and '`' (0x60), '[' (0x5B) and '{' (0x7B) sit 32 apart but are no letters.
                      EqualCase{"@", "`", false}, EqualCase{"[", "{", false},
                      EqualCase{"\xFF", "\xDF", false}, EqualCase{"\x80", "\x80", true}));

TEST(NameHasPrefix, ComparesTheFirstBytesWithoutAsciiCase) {
    EXPECT_TRUE(kv::NameHasPrefix("zelGUI", "zelGUI", 6));
    EXPECT_TRUE(kv::NameHasPrefix("ZELgui_v1.dll", "zelGUI", 6));
    EXPECT_TRUE(kv::NameHasPrefix("zelguiX", "zelGUI", 6));
    // The name ends after five bytes while six are asked for, so its NUL must count as a
    // difference.
    EXPECT_FALSE(kv::NameHasPrefix("zelGU", "zelGUI", 6));
    EXPECT_FALSE(kv::NameHasPrefix("", "zelGUI", 6));
    // Long enough, but the sixth byte is '.' where the prefix has 'I'.
    EXPECT_FALSE(kv::NameHasPrefix("zelGU.dll", "zelGUI", 6));
    EXPECT_FALSE(kv::NameHasPrefix("xzelGUI", "zelGUI", 6));
}

}  // namespace
