// The two functions a compiler may call on its own for a freestanding
// program: memcpy for large copies and memset for zero-fills. Nothing links
// a C run-time into the DLL to supply them. Built without GCC's loop-to-call
// rewriting (CMakeLists.txt), which would turn these loops into calls of
// themselves.
#include <cstddef>

extern "C" void* memcpy(void* to, const void* from, std::size_t count) {
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    for (std::size_t i = 0; i < count; ++i) out[i] = in[i];
    return to;
}

extern "C" void* memset(void* to, int value, std::size_t count) {
    auto* out = static_cast<unsigned char*>(to);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(value);
    return to;
}
