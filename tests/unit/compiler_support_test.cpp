// The DLL's own memcpy and memset (src/frame/compiler_support.cpp), which
// nothing in the library calls by name: a compiler emits the calls. The file
// is built here as the DLL builds it but under other names (CMakeLists.txt),
// beside the C library's own functions, and run through the shared cases.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "byte_routine_cases.h"

extern "C" void* kv_compiler_support_memcpy(void* to, const void* from, std::size_t count);
extern "C" void* kv_compiler_support_memset(void* to, int value, std::size_t count);

namespace {

namespace cases = byte_routine_cases;

class CompilerSupportTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CompilerSupportTest, MemcpyCopiesExactlyItsBytesAtEveryAlignment) {
    EXPECT_EQ(cases::CheckCopies(kv_compiler_support_memcpy, GetParam()), "");
}

TEST_P(CompilerSupportTest, MemsetFillsExactlyItsBytesWithTheLowByteOfItsValue) {
    EXPECT_EQ(cases::CheckFills(kv_compiler_support_memset, GetParam()), "");
}

INSTANTIATE_TEST_SUITE_P(Lengths, CompilerSupportTest, ::testing::ValuesIn(cases::kLengths),
                         [](const auto& info) { return std::to_string(info.param) + "Bytes"; });

}  // namespace
