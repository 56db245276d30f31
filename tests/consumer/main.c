/* Calls Korvel.dll through the import library the package chose. Prints its
 * architecture, one line per failed check, and exits with the number of
 * failures. */
#include <windows.h>

#include <stdio.h>

#include <Korvel.h>

static int failures;

static void Expect(const char *check, int got, int want) {
    if (got != want) {
        ++failures;
        printf("FAIL %s: got %d, want %d\n", check, got, want);
    }
}

int main(void) {
    char path[MAX_PATH];
    const char *name = path;
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    DWORD i;
    if (length == 0 || length >= MAX_PATH) return 100;
    for (i = 0; i < length; ++i) {
        if (path[i] == '\\' || path[i] == '/') name = path + i + 1;
    }
    printf("consumer %s\n", sizeof(void *) == 8 ? "x64" : "x86");

    Expect("own name", KV_TestForProcess(name), 1);
    Expect("made-up name", KV_TestForProcess("korvel-no-such-consumer.exe"), 0);
    Expect("module loaded here", KV_TerminateProcessesByModule("Korvel.dll", KV_MODULE_DETECT), 1);
    printf("%d failed\n", failures);
    return failures;
}
