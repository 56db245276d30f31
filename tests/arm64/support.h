/* What the freestanding ARM64 test programs share: output, text, checks,
 * and the helper processes that the driver starts. Built without a C
 * run-time (there is none for ARM64 here) and without variadic calls into
 * msvcrt, which crash under the chroot's Wine (its msvcrt expects the Unix
 * va_list layout). */
#ifndef KV_A64_SUPPORT_H
#define KV_A64_SUPPORT_H

#include <windows.h>

/* Clang emits calls to these for structure copies and zeroing. */
void *memset(void *dest, int value, size_t count);
void *memcpy(void *dest, const void *src, size_t count);

/* Text, 8-bit; every writer keeps the buffer NUL-terminated and cuts at
 * its capacity. */
size_t TextLength(const char *text);
int TextEqual(const char *a, const char *b);
int TextStartsWith(const char *text, const char *head);
void TextCopy(char *out, size_t capacity, const char *text);
void TextAppend(char *out, size_t capacity, const char *text);
void TextAppendInt(char *out, size_t capacity, long long value);
size_t WideLength(const WCHAR *text);
int WideEqual(const WCHAR *a, const WCHAR *b);
void WideToText(char *out, size_t capacity, const WCHAR *text); /* ASCII only */

/* Standard output (the runner sends it to a file). */
void Out(const char *text);
void OutInt(long long value);

/* Milliseconds on the system-wide monotonic clock, fractions included. */
double NowMs(void);

/* What a helper shares with the driver: a named file mapping that the
 * driver makes and names on the helper's command line. */
#define KV_A64_WINDOWS 2
typedef struct {
    volatile LONG ready;       /* 1 when the helper's windows/modules are up, -1 when that failed */
    volatile LONG report;      /* the serial of the last report request handled */
    volatile LONG closes[KV_A64_WINDOWS]; /* WM_CLOSE received, per window */
    ULONGLONG windows[KV_A64_WINDOWS];    /* 0: without owner, 1: owned by window 0 */
} HelperShared;

/* The helper side: opens the block named on its command line. */
HelperShared *HelperOpenShared(const char *name);
/* Creates window 0 (no owner) and window 1 (owned by window 0) of a class
 * and title; they count WM_CLOSE and, unless closeable, ignore it. A closeable
 * window is destroyed by WM_CLOSE and then ends the message loop. A posted
 * WM_APP makes the thread store its wParam in report: posted after a close
 * request, it shows that request handled. */
int HelperCreateWindows(HelperShared *shared, HINSTANCE instance, const char *className,
                        const char *title, int closeable);
void HelperMessageLoop(void);

/* The driver side. */
typedef struct {
    char exeName[64];
    HANDLE process;
    DWORD pid;
    HANDLE mapping;
    HelperShared *shared;
} Helper;

/* The folder of the running program, with a trailing backslash. */
const char *ProgramFolder(void);
/* The driver's scratch folder (ProgramFolder()\a64work\), made on first use. */
const char *WorkFolder(void);
/* Copies a file of the program folder into the scratch folder under a new
 * name, unless a copy of that name is there already; returns 0 on failure. */
int CopyToWork(const char *fromName, const char *toName, char *pathOut, size_t capacity);

/* Starts a copy of the helper program named exeName with arguments (after
 * the shared block's name) and waits until it is ready. The job object of
 * the driver ends every helper with the driver. On failure nothing of it
 * is left running. */
int HelperStart(Helper *helper, const char *exeName, const char *arguments);
/* Starts the system's rundll32.exe with "DLLPATH,KvRun <shared block>". */
int HelperStartRundll(Helper *helper, const char *dllName);
/* Ended within timeoutMs? */
int HelperEnded(Helper *helper, DWORD timeoutMs);
/* Asks the helper's window thread to report and waits for the answer, so
 * that every close request posted before it has been handled. */
int HelperSync(Helper *helper);
/* Terminates the helper if it still runs and releases it. */
void HelperStop(Helper *helper);

/* Checks: the first failing one names itself and ends its test. */
extern const char *g_test; /* the test under way */
extern const char *g_case; /* the table case under way, or 0 */
void FailAt(int line, const char *what);
void FailIntAt(int line, const char *what, long long actual, long long expected);
#define CHECK(cond, what) \
    do { if (!(cond)) { FailAt(__LINE__, what); return 0; } } while (0)
#define CHECK_INT(actual, expected, what) \
    do { long long a_ = (long long)(actual), e_ = (long long)(expected); \
         if (a_ != e_) { FailIntAt(__LINE__, what, a_, e_); return 0; } } while (0)
/* For a limit of Wine or emulation met: one line, said once, and the test fails. */
void Limit(const char *what);

#endif
