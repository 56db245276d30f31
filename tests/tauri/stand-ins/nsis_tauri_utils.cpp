// TEST-ONLY stand-in for Tauri's nsis_tauri_utils plug-in: the three calls
// its template makes. StrReplace and SemverCompare are real, since the
// template's messages and its version checks rest on them; RunAsUser starts
// nothing (the test says what runs). Never shipped.
#include "../../electron-builder/stand-ins/nsis_plugin.h"

namespace {

// Compares dotted numbers part by part; a missing or empty version is the
// oldest. Pre-release and build suffixes are not compared.
int CompareVersions(const wchar_t* a, const wchar_t* b) {
    if (*a == L'\0' || *b == L'\0') return *a ? 1 : *b ? -1 : 0;
    while (*a || *b) {
        long x = 0, y = 0;
        while (*a >= L'0' && *a <= L'9') x = x * 10 + (*a++ - L'0');
        while (*b >= L'0' && *b <= L'9') y = y * 10 + (*b++ - L'0');
        if (x != y) return x < y ? -1 : 1;
        while (*a && *a != L'.') ++a;
        while (*b && *b != L'.') ++b;
        if (*a == L'.') ++a;
        if (*b == L'.') ++b;
    }
    return 0;
}

}  // namespace

STANDIN_FUNCTION(StrReplace) {
    wchar_t text[4096], from[1024], to[1024], out[8192];
    call.Pop(text);
    call.Pop(from);
    call.Pop(to);
    int fromLength = lstrlenW(from), length = 0;
    for (const wchar_t* at = text; *at && length < 8000;) {
        if (fromLength > 0 && CompareStringW(LOCALE_INVARIANT, 0, at, fromLength, from, fromLength) ==
                                  CSTR_EQUAL) {
            for (const wchar_t* t = to; *t && length < 8000; ++t) out[length++] = *t;
            at += fromLength;
        } else {
            out[length++] = *at++;
        }
    }
    out[length] = L'\0';
    call.Push(out);
}

STANDIN_FUNCTION(SemverCompare) {
    wchar_t a[256], b[256];
    call.Pop(a);
    call.Pop(b);
    int result = CompareVersions(a, b);
    call.Push(result < 0 ? L"-1" : result > 0 ? L"1" : L"0");
}

STANDIN_FUNCTION(RunAsUser) {
    wchar_t ignored[1024];
    call.Pop(ignored);  // program
    call.Pop(ignored);  // arguments
}
