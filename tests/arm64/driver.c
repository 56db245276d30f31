/* The ARM64 test driver: runs every case on the real ARM64 Korvel.dll under
 * the chroot's arm64 Wine, or those whose names contain one of the
 * arguments. Prints one line per case and exits 1 when any failed. */
#include "command_line.h"
#include "tests.h"

typedef struct {
    const char *name;
    int (*run)(void);
} TestEntry;

static const TestEntry kTests[] = {
    {"frame.export_table", TestExportTable},
    {"frame.image_file", TestImageFile},
    {"frame.unwind_tables", TestUnwindTables},
    {"frame.load_unload", TestLoadUnload},
    {"by_name.single", TestByNameSingle},
    {"by_name.list", TestByNameList},
    {"by_name.terminate", TestByNameTerminate},
    {"by_module.detect", TestByModuleDetect},
    {"by_module.refusals", TestByModuleRefusals},
    {"by_module.terminate", TestByModuleTerminate},
    {"updater.actions", TestUpdater},
    {"updater.refusals", TestUpdaterRefusals},
    {"windows.single_filter", TestWindowsSingleFilter},
    {"windows.list_mode", TestWindowsListMode},
    {"windows.closing_program", TestWindowsClosingProgram},
    {"waiting_text.none_running", TestWaitingTextNoneRunning},
    {"waiting_text.cycle", TestWaitingTextCycle},
};

static int Contains(const char *text, const char *part) {
    for (; *text; text++)
        if (TextStartsWith(text, part)) return 1;
    return *part == 0;
}

int TestMain(void) {
    CommandWords args;
    SplitCommandLine(&args);
    int passed = 0, failed = 0;
    for (size_t i = 0; i < sizeof kTests / sizeof kTests[0]; i++) {
        int chosen = args.count == 0;
        for (int a = 0; a < args.count; a++) chosen |= Contains(kTests[i].name, args.words[a]);
        if (!chosen) continue;
        g_test = kTests[i].name;
        g_case = 0;
        KV_ClearAllLists();
        double started = NowMs();
        int ok = kTests[i].run();
        KV_ClearAllLists();
        Out(ok ? "ok   " : "FAILED ");
        Out(kTests[i].name);
        Out(" (");
        OutInt((long long)(NowMs() - started));
        Out(" ms)\n");
        if (ok) passed++; else failed++;
    }
    Out("arm64: ");
    OutInt(passed);
    Out(" passed, ");
    OutInt(failed);
    Out(" failed\n");
    ExitProcess(failed || passed == 0 ? 1 : 0);
    return 0;
}
