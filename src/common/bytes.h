// The few byte and text helpers the library needs, its own: the DLL links
// no C run-time to take them from.
#pragma once

#include <cstddef>

namespace kv {

// The bytes of a NUL-terminated string before its NUL.
[[nodiscard]] inline std::size_t TextLength(const char* text) noexcept {
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

// The two ranges must not overlap.
inline void CopyBytes(void* to, const void* from, std::size_t count) noexcept {
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    for (std::size_t i = 0; i < count; ++i) out[i] = in[i];
}

inline void ZeroBytes(void* to, std::size_t count) noexcept {
    auto* out = static_cast<unsigned char*>(to);
    for (std::size_t i = 0; i < count; ++i) out[i] = 0;
}

}  // namespace kv
