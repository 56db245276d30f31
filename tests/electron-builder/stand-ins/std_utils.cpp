// TEST-ONLY stand-in for the StdUtils plug-in: the calls electron-builder's
// template makes. The command-line ones are real, since ${isUpdated} and the
// other flags rest on TestParameter; the rest do nothing.
#include "nsis_plugin.h"

namespace {

// The command line after the program's own name.
const wchar_t* Arguments() {
    const wchar_t* line = GetCommandLineW();
    bool quoted = false;
    for (; *line; ++line) {
        if (*line == L'"') quoted = !quoted;
        else if (*line == L' ' && !quoted) break;
    }
    while (*line == L' ') ++line;
    return line;
}

// Copies the next argument (quotes removed) into out; returns what follows.
const wchar_t* NextArgument(const wchar_t* line, wchar_t* out, int size) {
    int length = 0;
    bool quoted = false;
    for (; *line && (quoted || *line != L' '); ++line) {
        if (*line == L'"') { quoted = !quoted; continue; }
        if (length < size - 1) out[length++] = *line;
    }
    out[length] = L'\0';
    while (*line == L' ') ++line;
    return line;
}

// "/name", "-name" or "--name", alone or followed by "=value": value
// receives what follows "=" (empty without one).
bool FindOption(const wchar_t* name, wchar_t* value, int size) {
    wchar_t argument[1024];
    for (const wchar_t* rest = Arguments(); *rest;) {
        rest = NextArgument(rest, argument, 1024);
        const wchar_t* text = argument;
        if (*text == L'/') ++text;
        else if (text[0] == L'-' && text[1] == L'-') text += 2;
        else if (*text == L'-') ++text;
        else continue;
        int nameLength = lstrlenW(name);
        if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, text, nameLength, name,
                           nameLength) != CSTR_EQUAL)
            continue;
        if (text[nameLength] == L'\0') {
            value[0] = L'\0';
            return true;
        }
        if (text[nameLength] == L'=') {
            lstrcpynW(value, text + nameLength + 1, size);
            return true;
        }
    }
    return false;
}

}  // namespace


STANDIN_FUNCTION(TestParameter) {
    wchar_t name[256], value[1024];
    call.Pop(name);
    call.Push(FindOption(name, value, 1024) ? L"true" : L"false");
}

STANDIN_FUNCTION(GetParameter) {
    wchar_t name[256], fallback[1024], value[1024];
    call.Pop(fallback);
    call.Pop(name);
    call.Push(FindOption(name, value, 1024) ? value : fallback);
}

STANDIN_FUNCTION(GetAllParameters) {
    wchar_t truncate[16];
    call.Pop(truncate);
    call.Push(Arguments());
}

STANDIN_FUNCTION(GetParentPath) {
    wchar_t path[1024];
    call.Pop(path);
    int end = lstrlenW(path);
    while (end > 0 && path[end - 1] == L'\\') --end;
    while (end > 0 && path[end - 1] != L'\\') --end;
    while (end > 0 && path[end - 1] == L'\\') --end;
    path[end] = L'\0';
    call.Push(path);
}

// Starts nothing: the app is not installed by these installers.
STANDIN_FUNCTION(ExecShellAsUser) {
    wchar_t ignored[1024];
    call.Pop(ignored);  // arguments
    call.Pop(ignored);  // verb
    call.Pop(ignored);  // file
    call.Push(L"error");
}

STANDIN_FUNCTION(HashFile) {
    wchar_t ignored[1024];
    call.Pop(ignored);  // file
    call.Pop(ignored);  // algorithm
    call.Push(L"error");
}
