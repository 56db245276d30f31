#include "common/name_compare.h"

namespace kv {
namespace {

constexpr unsigned char FoldAsciiCase(unsigned char byte) noexcept {
    return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

bool SameByte(char a, char b) noexcept {
    return FoldAsciiCase(static_cast<unsigned char>(a)) ==
           FoldAsciiCase(static_cast<unsigned char>(b));
}

}  // namespace

bool NamesEqual(const char* a, const char* b) noexcept {
    for (;; ++a, ++b) {
        if (!SameByte(*a, *b)) return false;
        if (*a == '\0') return true;
    }
}

bool NameHasPrefix(const char* name, const char* prefix, std::size_t prefixLength) noexcept {
    for (std::size_t i = 0; i < prefixLength; ++i) {
        // A NUL in name either mismatches the prefix byte or means name is too short.
        if (name[i] == '\0' || !SameByte(name[i], prefix[i])) return false;
    }
    return true;
}

}  // namespace kv
