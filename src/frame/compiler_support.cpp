// The two functions a compiler may call on its own for a freestanding
// program: memcpy for large copies and memset for zero-fills. Nothing links
// a C run-time into the DLL to supply them. Built without GCC's loop-to-call
// rewriting (CMakeLists.txt), which would turn these loops into calls of
// themselves.
//
// The unit tests build this file a second time with
// KV_COMPILER_SUPPORT_TEST_NAMES set, under names of their own, since on
// Linux the C library already has these; the DLL takes the names below.
#include <cstddef>

#if defined(KV_COMPILER_SUPPORT_TEST_NAMES)
#define KV_MEMCPY kv_compiler_support_memcpy
#define KV_MEMSET kv_compiler_support_memset
#else
#define KV_MEMCPY memcpy
#define KV_MEMSET memset
#endif

extern "C" void* KV_MEMCPY(void* to, const void* from, std::size_t count) {
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    for (std::size_t i = 0; i < count; ++i) out[i] = in[i];
    return to;
}

extern "C" void* KV_MEMSET(void* to, int value, std::size_t count) {
    auto* out = static_cast<unsigned char*>(to);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(value);
    return to;
}
