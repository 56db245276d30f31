/* The public header as a host sees it: the eleven declarations have exactly
 * these types, and with <windows.h> the handle and text types are the
 * system's own. Compiled as C11 and, through header_check.cpp, as C++. */
#if KV_CHECK_WINDOWS_H
#include <windows.h>
#endif
#include "Korvel.h"
#include "Korvel.h" /* a second inclusion is harmless */

#ifdef __cplusplus
#include <type_traits>
#define KV_SAME_TYPE(expression, type) std::is_same<decltype(expression), type>::value
#define KV_ASSERT(condition, text) static_assert(condition, text)
#else
#define KV_SAME_TYPE(expression, type) _Generic((expression), type: 1, default: 0)
#define KV_ASSERT(condition, text) _Static_assert(condition, text)
#endif

#define KV_CHECK(function, result, ...) \
    KV_ASSERT(KV_SAME_TYPE(&function, result(__cdecl *)(__VA_ARGS__)), #function)

KV_CHECK(KV_AddScrollingDotsWhileProcessActive, void, const char *, KV_HWND, int,
         const KV_UTF16 *);
KV_CHECK(KV_AddToProcessList, void, const char *);
KV_CHECK(KV_AddToWindowFilterList, void, const char *, const char *, int);
KV_CHECK(KV_ClearAllLists, void, void);
KV_CHECK(KV_ClearProcessList, void, void);
KV_CHECK(KV_ClearWindowFilterList, void, void);
KV_CHECK(KV_CloseTopLevelWindows, void, const char *, const char *, int);
KV_CHECK(KV_TerminateProcess, void, const char *);
KV_CHECK(KV_TerminateProcessesByModule, int, const char *, int);
KV_CHECK(KV_TerminateStandaloneAUv1, int, int);
KV_CHECK(KV_TestForProcess, int, const char *);

KV_ASSERT(sizeof(int) == 4, "every argument and result is 32 bits wide");
KV_ASSERT(sizeof(KV_UTF16) == 2, "the waiting text is UTF-16");
KV_ASSERT(KV_MODULE_DETECT == 0 && KV_MODULE_TERMINATE == 1, "module search modes");
KV_ASSERT(KV_UPDATER_DETECT == 0 && KV_UPDATER_CLOSE_WINDOWS == 1 && KV_UPDATER_TERMINATE == 2,
          "updater actions");

#if KV_CHECK_WINDOWS_H
/* A host passes its own HWND and WCHAR text without a cast. */
KV_ASSERT(KV_SAME_TYPE((KV_HWND)0, HWND), "KV_HWND is HWND");
KV_ASSERT(KV_SAME_TYPE((const KV_UTF16 *)0, const WCHAR *), "KV_UTF16 is WCHAR");
#endif

typedef int korvel_header_check_unit; /* keeps the unit from being empty */
