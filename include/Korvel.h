/*
 * Korvel.h - public interface of Korvel.dll, for its x86, x64 and ARM64 builds.
 *
 * Every function uses the C calling convention (on x86 __cdecl: the caller
 * removes the arguments; x64 and ARM64 have only one convention) and is exported under
 * its plain name. int arguments and results are 32-bit in both builds. Strings are
 * NUL-terminated: 8-bit strings in the system's ANSI code page, the waiting
 * text in UTF-16. The empty string is valid everywhere. A null string
 * pointer makes a function return at once without doing anything (0 where
 * it has a result).
 *
 * Call the library from one thread at a time, and never from a window
 * procedure that runs inside one of its calls. Functions with a result
 * return exactly 1 or 0.
 *
 * Compiles as C or C++, with or without <windows.h> before it.
 */
#ifndef KORVEL_H
#define KORVEL_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define KV_CALL __cdecl
#if !defined(__cplusplus)
#include <stddef.h> /* wchar_t is no keyword in C */
#endif
typedef wchar_t KV_UTF16; /* a UTF-16 unit, as WCHAR */
#else
/* Non-Windows builds exist only for the library's own tests. */
#define KV_CALL
#if defined(__cplusplus)
typedef char16_t KV_UTF16;
#else
typedef unsigned short KV_UTF16;
#endif
#endif

#if defined(_WIN32) && !defined(KORVEL_BUILDING)
#define KV_API __declspec(dllimport)
#else
#define KV_API
#endif

/* A window handle (HWND). */
typedef struct HWND__ *KV_HWND;

/* ModuleSearchMode for KV_TerminateProcessesByModule. */
#define KV_MODULE_DETECT 0
#define KV_MODULE_TERMINATE 1

/* UpdaterAction for KV_TerminateStandaloneAUv1. */
#define KV_UPDATER_DETECT 0
#define KV_UPDATER_CLOSE_WINDOWS 1
#define KV_UPDATER_TERMINATE 2

/* Appends exeName to the process list, then shows baseText followed by
 * ".", ".." and "..." in control controlId of dialog while a process with any
 * listed name runs. Blocks the calling thread for the whole wait without
 * pumping messages: call it off the dialog's UI thread. Clears both lists
 * when it returns. */
KV_API void KV_CALL KV_AddScrollingDotsWhileProcessActive(const char *exeName, KV_HWND dialog,
                                                          int controlId, const KV_UTF16 *baseText);

/* Appends a copy of exeName to the process list. */
KV_API void KV_CALL KV_AddToProcessList(const char *exeName);

/* Appends the window filter {className, windowTitle, includeOwned} to the
 * window filter list. An empty string matches anything; includeOwned nonzero
 * admits windows that have an owner. */
KV_API void KV_CALL KV_AddToWindowFilterList(const char *className, const char *windowTitle,
                                             int includeOwned);

/* Clears the process list, then the window filter list. */
KV_API void KV_CALL KV_ClearAllLists(void);

/* Clears the process list. */
KV_API void KV_CALL KV_ClearProcessList(void);

/* Clears the window filter list. */
KV_API void KV_CALL KV_ClearWindowFilterList(void);

/* Posts WM_CLOSE to every top-level window whose class and title match
 * (ASCII case ignored). With both strings empty, applies every filter of the
 * window filter list instead. Does not wait for the windows to close. */
KV_API void KV_CALL KV_CloseTopLevelWindows(const char *className, const char *windowTitle,
                                            int includeOwned);

/* Terminates every process whose executable name equals exeName (ASCII case
 * ignored); with an empty exeName, every process named in the process list.
 * Does not wait for the processes to end. */
KV_API void KV_CALL KV_TerminateProcess(const char *exeName);

/* mode KV_MODULE_DETECT: 1 when some process has a module named moduleName
 * loaded. mode KV_MODULE_TERMINATE: terminates every such process, returns 0.
 * An empty moduleName or another mode returns 0. */
KV_API int KV_CALL KV_TerminateProcessesByModule(const char *moduleName, int mode);

/* Acts on the standalone updater (a rundll32.exe process with a module whose
 * name begins with "zelGUI"): KV_UPDATER_DETECT returns 1 when one runs;
 * KV_UPDATER_CLOSE_WINDOWS posts WM_CLOSE to its windows without an owner and
 * returns 1 when it posted any; KV_UPDATER_TERMINATE terminates it and
 * returns 1 when a termination succeeded. Another action returns 0. */
KV_API int KV_CALL KV_TerminateStandaloneAUv1(int action);

/* 1 when a process whose executable name equals exeName runs (ASCII case
 * ignored); with an empty exeName, one named in the process list. */
KV_API int KV_CALL KV_TestForProcess(const char *exeName);

#ifdef __cplusplus
}
#endif

#endif /* KORVEL_H */
