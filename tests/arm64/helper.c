/* The ARM64 tests' helper program, copied under the names the tests look
 * for. Arguments: the shared block's name, then one of
 *   sleep                    runs until ended
 *   windows CLASS TITLE      two windows (one owned) that count WM_CLOSE and ignore it
 *   closing CLASS TITLE      the same, but WM_CLOSE closes them and ends the program
 *   modules NAME.dll...      loads those modules (from its own folder) and runs
 */
#include "command_line.h"
#include "support.h"

int HelperMain(void) {
    CommandWords args;
    SplitCommandLine(&args);
    if (args.count < 2) ExitProcess(2);
    HelperShared *shared = HelperOpenShared(args.words[0]);
    if (!shared) ExitProcess(3);
    const char *mode = args.words[1];
    LONG ready = 1;
    if (TextEqual(mode, "windows") || TextEqual(mode, "closing")) {
        if (args.count < 4 || !HelperCreateWindows(shared, GetModuleHandleA(0), args.words[2], args.words[3],
                                                   TextEqual(mode, "closing")))
            ready = -1;
    } else if (TextEqual(mode, "modules")) {
        for (int i = 2; i < args.count; i++)
            if (!LoadLibraryA(args.words[i])) ready = -1;
    } else if (!TextEqual(mode, "sleep")) {
        ready = -1;
    }
    InterlockedExchange(&shared->ready, ready);
    if (ready != 1) ExitProcess(4);
    HelperMessageLoop();
    ExitProcess(0);
    return 0;
}
