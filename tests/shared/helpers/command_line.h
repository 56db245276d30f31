// The helpers that run a program given on their own command line take it as
// the rest of that line, after their own name, as Windows wrote it.
#pragma once

#include <windows.h>

// The command line after the program's own name (quoted or not) and the
// blanks that follow it.
inline const wchar_t* CommandAfterOwnName() {
    const wchar_t* line = GetCommandLineW();
    bool quoted = false;
    while (*line != L'\0' && (quoted || (*line != L' ' && *line != L'\t'))) {
        if (*line == L'"') quoted = !quoted;
        ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}
