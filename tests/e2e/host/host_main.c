/* A plain C host that links against Korvel's import library, so the loader
 * maps Korvel.dll before main runs. It prints one line per call:
 *   self <r>    KV_TestForProcess(own executable name, in upper case)
 *   absent <r>  KV_TestForProcess(a name no process has)
 *   list <r>    KV_TestForProcess("") with its own name listed
 *   empty <r>   KV_TestForProcess("") after KV_ClearAllLists
 *   module <r>  KV_TerminateProcessesByModule("Korvel.dll", detect)
 */
#include <windows.h>

#include <stdio.h>

#include "Korvel.h"

int main(void) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    const char *name = path;
    char upper[MAX_PATH];
    size_t i;
    if (length == 0 || length >= MAX_PATH) return 2;
    for (i = 0; i < length; ++i) {
        if (path[i] == '\\' || path[i] == '/') name = path + i + 1;
    }
    for (i = 0; name[i] != '\0'; ++i) {
        upper[i] = (name[i] >= 'a' && name[i] <= 'z') ? (char)(name[i] - 'a' + 'A') : name[i];
    }
    upper[i] = '\0';

    printf("self %d\n", KV_TestForProcess(upper));
    printf("absent %d\n", KV_TestForProcess("korvel-no-such-host.exe"));
    KV_AddToProcessList(name);
    printf("list %d\n", KV_TestForProcess(""));
    KV_ClearAllLists();
    printf("empty %d\n", KV_TestForProcess(""));
    printf("module %d\n", KV_TerminateProcessesByModule("Korvel.dll", KV_MODULE_DETECT));
    fflush(stdout);
    return 0;
}
