#include <windows.h>
#include <stdio.h>

typedef void (__cdecl *AddToProcessListFn)(const char *exeName);
typedef int (__cdecl *TestForProcessFn)(const char *exeName);
typedef void (__cdecl *TerminateProcessFn)(const char *exeName);

int main(void)
{
    HMODULE korvel = LoadLibraryA("Korvel.dll");
    if (korvel == NULL) return 1;
    AddToProcessListFn addToProcessList =
        (AddToProcessListFn)(void *)GetProcAddress(korvel, "KV_AddToProcessList");
    TestForProcessFn testForProcess =
        (TestForProcessFn)(void *)GetProcAddress(korvel, "KV_TestForProcess");
    TerminateProcessFn terminateProcess =
        (TerminateProcessFn)(void *)GetProcAddress(korvel, "KV_TerminateProcess");
    if (!addToProcessList || !testForProcess || !terminateProcess) return 1;

    addToProcessList("notepad.exe");
    addToProcessList("wordpad.exe");
    if (testForProcess("") == 1) {        /* "" : any name of the list */
        printf("an editor is running; ending it\n");
        terminateProcess("");             /* returns at once; the processes end on their own */
    }
    FreeLibrary(korvel);                  /* releases the list */
    return 0;
}
