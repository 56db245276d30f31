// What the action reads from its public properties, checked before anything
// touches a process. Free of Windows types: the values arrive as 8-bit text
// in the ANSI code page, as the library takes its names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::msi {

// Limits of the values: an executable or window class name shorter than
// this many bytes (the system's path limit), a timeout whose milliseconds fit
// in 32 bits.
constexpr std::size_t kNameLimit = 260;
constexpr std::uint32_t kTimeoutLimitSeconds = 4294967;
constexpr std::uint32_t kDefaultTimeoutSeconds = 10;

// Why a value was refused, for the log line; nullptr when it was taken.
using Refusal = const char*;

// KORVEL_TIMEOUT: empty gives the default; otherwise decimal digits only.
Refusal ParseTimeout(const char* text, std::uint32_t* seconds);

// KORVEL_TERMINATE: empty or "1" ends what still runs at the limit, "0"
// leaves it.
Refusal ParseTerminate(const char* text, bool* terminate);

// Both lists are `;`-separated; an empty entry (";;", a leading or trailing
// `;`) names nothing and is skipped. Split in place: every `;` becomes a NUL.
// `ownName` is the executable that hosts the action, which no list may name.
Refusal CheckProcessList(char* list, std::size_t length, const char* ownName);
// Each entry is "Class|Title", divided at its first `|`; either part may be
// empty, not both.
Refusal CheckWindowList(char* list, std::size_t length);

// Walks a list split by the checks above: calls visit(entry, size) for every
// non-empty entry.
template <typename Visit>
void ForEachEntry(const char* list, std::size_t length, Visit visit) {
    std::size_t at = 0;
    while (at < length) {
        const char* entry = list + at;
        std::size_t size = 0;
        while (at + size < length && entry[size] != '\0') ++size;
        if (size != 0) visit(entry, size);
        at += size + 1;
    }
}

// ASCII case ignored, as the library compares names.
bool SameName(const char* a, const char* b);

}  // namespace kv::msi
