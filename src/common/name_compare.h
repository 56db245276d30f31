// The one comparison of names with what the system reports: ASCII letters
// compare without case, every other byte exactly. It never consults the
// locale or the code page, so a name's bytes 0x80 and above must be equal
// as they stand.
#pragma once

#include <cstddef>

namespace kv {

// Whole NUL-terminated strings.
[[nodiscard]] bool NamesEqual(const char* a, const char* b) noexcept;

// The first prefixLength bytes of name equal those of prefix; false when
// name ends before then.
[[nodiscard]] bool NameHasPrefix(const char* name, const char* prefix,
                                 std::size_t prefixLength) noexcept;

}  // namespace kv
