#include "settings.h"

namespace kv::msi {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Splits `list` at every `;` and calls check(entry, size) for each non-empty
// entry until one is refused.
template <typename Check>
Refusal SplitAndCheck(char* list, std::size_t length, Check check) {
    for (std::size_t i = 0; i < length; ++i) {
        if (list[i] == ';') list[i] = '\0';
    }
    Refusal refusal = nullptr;
    ForEachEntry(list, length, [&](const char* entry, std::size_t size) {
        if (refusal == nullptr) refusal = check(const_cast<char*>(entry), size);
    });
    return refusal;
}

}  // namespace

bool SameName(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (Lower(*a) != Lower(*b)) return false;
        if (*a == '\0') return true;
    }
}

Refusal ParseTimeout(const char* text, std::uint32_t* seconds) {
    if (*text == '\0') {
        *seconds = kDefaultTimeoutSeconds;
        return nullptr;
    }
    std::uint32_t value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return "KORVEL_TIMEOUT is not a whole number of seconds";
        value = value * 10 + static_cast<std::uint32_t>(*c - '0');
        if (value > kTimeoutLimitSeconds) return "KORVEL_TIMEOUT is above 4294967 seconds";
    }
    *seconds = value;
    return nullptr;
}

Refusal ParseTerminate(const char* text, bool* terminate) {
    if (text[0] == '\0' || (text[0] == '1' && text[1] == '\0')) {
        *terminate = true;
        return nullptr;
    }
    if (text[0] == '0' && text[1] == '\0') {
        *terminate = false;
        return nullptr;
    }
    return "KORVEL_TERMINATE is neither 0 nor 1";
}

Refusal CheckProcessList(char* list, std::size_t length, const char* ownName) {
    return SplitAndCheck(list, length, [ownName](char* entry, std::size_t size) -> Refusal {
        if (size >= kNameLimit) return "a name in KORVEL_PROCESSES is 260 bytes or longer";
        // The installer's own processes: ending the one that runs the action,
        // or the Windows Installer service beside it, ends the installation.
        if (SameName(entry, ownName) || SameName(entry, "msiexec.exe")) {
            return "KORVEL_PROCESSES names the installer's own program";
        }
        return nullptr;
    });
}

Refusal CheckWindowList(char* list, std::size_t length) {
    return SplitAndCheck(list, length, [](char* entry, std::size_t size) -> Refusal {
        std::size_t bar = 0;
        while (bar < size && entry[bar] != '|') ++bar;
        if (bar == size) return "a filter in KORVEL_WINDOWS has no |";
        if (bar == 0 && size == 1) return "a filter in KORVEL_WINDOWS has neither class nor title";
        if (bar >= kNameLimit) return "a class in KORVEL_WINDOWS is 260 bytes or longer";
        return nullptr;
    });
}

}  // namespace kv::msi
