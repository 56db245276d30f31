/* Processes found and ended by executable name, by loaded module, and the
 * standalone updater inside rundll32.exe. Every name is the test's own, so
 * nothing else in the prefix matches. */
#include "tests.h"

/* A termination is asynchronous; under emulation an end takes a moment. */
#define END_WAIT_MS 10000
/* How long a process that must survive is watched. */
#define SURVIVE_MS 500

/* Starts helper processes under chosen executable names, calls the DLL's find and terminate
   functions on them, and compares both the return values and which helpers survive with what is
   expected. Table-driven cases loop while ok holds; step-by-step ones run inside do/while (0),
   where break leaves at the first failure. Both ways lead to the HelperStop calls at the end, so a
   failed step does not skip them. g_case names the step at work. The process list lives in the
   DLL, not in the test, so the order of adds, clears and queries matters. */
typedef struct {
    const char *name;
    int expected;
} NameCase;

/* Asks for one name at a time while two helpers run, so a row expecting 1 has a live process
   behind it and a row expecting 0 differs from a running name in just one respect. */
int TestByNameSingle(void) {
    Helper name, other;
    /* The && below skips the second start when the first fails, yet HelperStop is called on both;
       zeroing gives it a defined state to look at. */
    memset(&other, 0, sizeof other);
    /* The hex escape ends at C4 because x is not a hex digit. A letter from a to f placed right
       after it would be read as part of the escape. */
    int ok = HelperStart(&name, "kvA64Name.exe", "sleep") &&
             HelperStart(&other, "kvA64\xC4x.exe", "sleep");  /* A with diaeresis, ANSI 1252 */
    /* The last two rows belong together: 0xC4 and 0xE4 are 32 apart, just like 'A' and 'a', so
       folding by code page would match both. Expecting 1 for the first and 0 for the second pins
       folding to A to Z. */
    static const NameCase cases[] = {
        {"kvA64Name.exe", 1},
        {"KVA64NAME.EXE", 1},            /* ASCII case is ignored */
        {"kvA64Name", 0},                /* no extension added */
        {"a64work\\kvA64Name.exe", 0},   /* no directory removed */
        {"kvA64Name.exe ", 0},           /* whole strings */
        {"kvA64Nam.exe", 0},
        {"KVA64\xC4X.EXE", 1},
        {"kva64\xE4x.exe", 0},           /* case outside ASCII is not */
    };
    if (ok) {
        /* A list that would match must not matter to a single name. */
        KV_AddToProcessList("kvA64Name.exe");
        /* With kvA64Name.exe both listed and running, a call that also read the list would return
           1 for rows such as "kvA64Nam.exe" and fail here. */
        for (size_t i = 0; i < sizeof cases / sizeof cases[0] && ok; i++) {
            g_case = cases[i].name;
            int result = KV_TestForProcess(cases[i].name);
            if (result != cases[i].expected) { FailIntAt(__LINE__, "KV_TestForProcess", result, cases[i].expected); ok = 0; }
        }
    } else {
        FailAt(__LINE__, "the helpers start");
    }
    HelperStop(&name);
    HelperStop(&other);
    return ok;
}

/* An empty string makes KV_TestForProcess read the list instead of a single name. The steps build
   on each other: entries that match nothing come first, then one that matches, then the two ways
   of clearing. */
int TestByNameList(void) {
    Helper running;
    CHECK(HelperStart(&running, "kvA64Listed.exe", "sleep"), "the helper starts");
    int ok = 0;
    do {
        g_case = "empty list";
        if (KV_TestForProcess("") != 0) { FailAt(__LINE__, "an empty list finds nothing"); break; }
        g_case = "no listed name runs";
        KV_AddToProcessList("kvA64Absent.exe");
        KV_AddToProcessList("");  /* matches only a process with an empty name */
        if (KV_TestForProcess("") != 0) { FailAt(__LINE__, "nothing listed runs"); break; }
        g_case = "a later entry runs, stored as a copy";
        char name[32];
        TextCopy(name, sizeof name, "KVA64LISTED.EXE");
        KV_AddToProcessList(name);
        /* Overwriting the caller's buffer tells a copy from a kept pointer: with a pointer the DLL
           would now look for changed.exe and return 0. */
        TextCopy(name, sizeof name, "changed.exe");
        if (KV_TestForProcess("") != 1) { FailAt(__LINE__, "the listed name is found"); break; }
        g_case = "a single name ignores the list";
        /* The list holds the running helper's name at this point, so 0 can only mean that the
           single name alone was looked up. */
        if (KV_TestForProcess("kvA64Absent.exe") != 0) { FailAt(__LINE__, "the list is not read"); break; }
        g_case = "cleared";
        KV_ClearProcessList();
        if (KV_TestForProcess("") != 0) { FailAt(__LINE__, "a cleared list finds nothing"); break; }
        g_case = "usable after clearing";
        /* Adding after a clear checks that the list can grow again, and also gives
           KV_ClearAllLists below something to remove; otherwise its check would pass on a list
           that was empty already. */
        KV_AddToProcessList("kvA64Listed.exe");
        if (KV_TestForProcess("") != 1) { FailAt(__LINE__, "appends work after a clear"); break; }
        g_case = "all lists cleared";
        KV_ClearAllLists();
        if (KV_TestForProcess("") != 0) { FailAt(__LINE__, "KV_ClearAllLists empties the process list"); break; }
        ok = 1;
    } while (0);
    HelperStop(&running);
    return ok;
}

/* Covers both ways of choosing targets, by single name and by list, with a spared helper running
   throughout to show that other names are not touched. */
int TestByNameTerminate(void) {
    Helper first, second, spared, listed;
    int ok = 0;
    /* A failed start or an early break reaches the HelperStop calls with some helpers not yet
       started, listed above all, so the four are zeroed first. */
    memset(&first, 0, sizeof first);
    memset(&second, 0, sizeof second);
    memset(&spared, 0, sizeof spared);
    memset(&listed, 0, sizeof listed);
    do {
        if (!HelperStart(&first, "kvA64Doomed.exe", "sleep") || !HelperStart(&second, "kvA64Doomed.exe", "sleep") ||
            !HelperStart(&spared, "kvA64Spared.exe", "sleep")) { FailAt(__LINE__, "the helpers start"); break; }
        g_case = "single name, two instances";
        KV_TerminateProcess("KVA64DOOMED.exe");
        if (!HelperEnded(&first, END_WAIT_MS) || !HelperEnded(&second, END_WAIT_MS)) {
            FailAt(__LINE__, "both instances end"); break;
        }
        /* Preset to 1 so that a failing GetExitCodeProcess, which leaves it unchanged, cannot pass
           for the expected exit code 0. */
        DWORD code = 1;
        GetExitCodeProcess(first.process, &code);
        if (code != 0) { FailIntAt(__LINE__, "exit code of a terminated process", code, 0); break; }
        if (KV_TestForProcess("kvA64Doomed.exe") != 0) { FailAt(__LINE__, "gone from the snapshot"); break; }
        /* A wait of 0 only reads the present state. That is enough here, as both targets of the
           same call have already been seen to end. */
        if (HelperEnded(&spared, 0)) { FailAt(__LINE__, "another name is left alone"); break; }

        g_case = "empty list";
        KV_TerminateProcess("");
        /* No target's end marks the moment to look, and a termination takes effect late, so the
           helper is watched for the full SURVIVE_MS instead of being polled once. */
        if (HelperEnded(&spared, SURVIVE_MS)) { FailAt(__LINE__, "an empty list terminates nothing"); break; }

        g_case = "list mode";
        if (!HelperStart(&listed, "kvA64Listed2.exe", "sleep")) { FailAt(__LINE__, "the helper starts"); break; }
        /* The absent name comes first so that the call has to go on past an entry without a
           process before it reaches the running one. */
        KV_AddToProcessList("kvA64Absent.exe");
        KV_AddToProcessList("kvA64listed2.EXE");
        KV_AddToProcessList("kvA64Listed2.exe");  /* a second attempt on the same process is harmless */
        KV_TerminateProcess("");
        if (!HelperEnded(&listed, END_WAIT_MS)) { FailAt(__LINE__, "the listed process ends"); break; }
        if (HelperEnded(&spared, 0)) { FailAt(__LINE__, "an unlisted process is left alone"); break; }
        ok = 1;
    } while (0);
    HelperStop(&first);
    HelperStop(&second);
    HelperStop(&spared);
    HelperStop(&listed);
    return ok;
}

/* Module snapshots of other processes need the wineserver's ptrace shim
 * under qemu-user; without it every such snapshot fails. */
static void SayIfModulesUnreadable(void) {
    Limit("module snapshots of other processes fail under qemu-user unless the wineserver runs with "
          "the ptrace shim (tests/arm64/run.sh preloads it)");
}

/* Looks for a module by name without ending its owner. Once the helper runs, failures set ok
   instead of using CHECK, so that control still reaches HelperStop. */
int TestByModuleDetect(void) {
    Helper loader;
    char path[MAX_PATH];
    CHECK(CopyToWork("kv_a64_probe.dll", "kvA64Probe.dll", path, sizeof path), "the probe module is copied");
    CHECK(HelperStart(&loader, "kvA64Loader.exe", "modules kvA64Probe.dll"), "the helper loads the probe");
    static const NameCase cases[] = {
        {"kvA64Probe.dll", 1},
        {"KVA64PROBE.DLL", 1},           /* ASCII case is ignored */
        {"kvA64Probe", 0},               /* no extension added */
        {"a64work\\kvA64Probe.dll", 0},  /* the module's name alone counts */
        {"kvA64Prob.dll", 0},
        {"Korvel.dll", 1},               /* the caller is examined too */
        {"kvA64Absent.dll", 0},
    };
    int ok = 1;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0] && ok; i++) {
        g_case = cases[i].name;
        int result = KV_TerminateProcessesByModule(cases[i].name, KV_MODULE_DETECT);
        if (result != cases[i].expected) {
            FailIntAt(__LINE__, "KV_TerminateProcessesByModule(detect)", result, cases[i].expected);
            /* Only the first row gets the hint: it is the plain, exact name, and once it has
               matched, the helper's modules are known to be readable and a later failure has
               another cause. */
            if (i == 0) SayIfModulesUnreadable();
            ok = 0;
        }
    }
    g_case = 0;
    if (ok && HelperEnded(&loader, 0)) { FailAt(__LINE__, "detection terminates nothing"); ok = 0; }
    HelperStop(&loader);
    return ok;
}

/* Passes an empty name or a mode outside the two defined ones while a process with the module is
   running, so a call that went ahead would have something to find or end. */
int TestByModuleRefusals(void) {
    Helper loader;
    char path[MAX_PATH];
    CHECK(CopyToWork("kv_a64_probe.dll", "kvA64Probe.dll", path, sizeof path), "the probe module is copied");
    CHECK(HelperStart(&loader, "kvA64Loader.exe", "modules kvA64Probe.dll"), "the helper loads the probe");
    static const struct { const char *what; const char *name; int mode; } cases[] = {
        {"empty name, detect", "", KV_MODULE_DETECT},
        {"empty name, terminate", "", KV_MODULE_TERMINATE},
        {"mode 2", "kvA64Probe.dll", 2},
        {"mode -1", "kvA64Probe.dll", -1},
    };
    int ok = 1;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0] && ok; i++) {
        g_case = cases[i].what;
        int result = KV_TerminateProcessesByModule(cases[i].name, cases[i].mode);
        if (result != 0) { FailIntAt(__LINE__, "refused with 0", result, 0); ok = 0; }
    }
    g_case = 0;
    /* The result alone proves little: a successful terminate also returns 0, as
       TestByModuleTerminate expects. Only the helper's survival separates a refusal from a
       termination. */
    if (ok && HelperEnded(&loader, SURVIVE_MS)) { FailAt(__LINE__, "a refused call terminates nothing"); ok = 0; }
    HelperStop(&loader);
    return ok;
}

/* The three helpers differ by modules: first loads the other module and then the probe, second the
   probe alone, spared the other alone. Two must end whatever their executable name, and one must
   stay. */
int TestByModuleTerminate(void) {
    Helper first, second, spared;
    char path[MAX_PATH];
    int ok = 0;
    memset(&first, 0, sizeof first);
    memset(&second, 0, sizeof second);
    memset(&spared, 0, sizeof spared);
    do {
        if (!CopyToWork("kv_a64_probe.dll", "kvA64Probe.dll", path, sizeof path) ||
            !CopyToWork("kv_a64_probe.dll", "kvA64Other.dll", path, sizeof path)) {
            FailAt(__LINE__, "the probe modules are copied"); break;
        }
        if (!HelperStart(&first, "kvA64Loader.exe", "modules kvA64Other.dll kvA64Probe.dll") ||
            !HelperStart(&second, "kvA64Loader2.exe", "modules kvA64Probe.dll") ||
            !HelperStart(&spared, "kvA64Loader3.exe", "modules kvA64Other.dll")) {
            FailAt(__LINE__, "the helpers load their modules"); break;
        }
        /* Terminate mode reports 0 even when it has found processes, so success is read from the
           helpers ending and from the detect call further down. */
        int result = KV_TerminateProcessesByModule("kvA64probe.DLL", KV_MODULE_TERMINATE);
        if (result != 0) { FailIntAt(__LINE__, "terminate returns 0", result, 0); break; }
        if (!HelperEnded(&first, END_WAIT_MS) || !HelperEnded(&second, END_WAIT_MS)) {
            FailAt(__LINE__, "every process with the module ends");
            SayIfModulesUnreadable();
            break;
        }
        if (HelperEnded(&spared, 0)) { FailAt(__LINE__, "a process without the module is left alone"); break; }
        if (KV_TerminateProcessesByModule("kvA64Probe.dll", KV_MODULE_DETECT) != 0) {
            FailAt(__LINE__, "nothing has the module any more"); break;
        }
        ok = 1;
    } while (0);
    HelperStop(&first);
    HelperStop(&second);
    HelperStop(&spared);
    return ok;
}

/* rundll32.exe processes: the system's own, running KvRun of a probe copy.
 * A near miss ("zelGU" and then another letter) never counts. */
int TestUpdater(void) {
    /* Runs the three actions first with only a near miss present, then detect and close with one
       updater, then terminate with two. Their order matters, since closing must leave the updater
       running for the terminate step. */
    Helper nearMiss, updater, second;
    int ok = 0;
    memset(&nearMiss, 0, sizeof nearMiss);
    memset(&updater, 0, sizeof updater);
    memset(&second, 0, sizeof second);
    do {
        if (!HelperStartRundll(&nearMiss, "zelGUa64.dll")) { FailAt(__LINE__, "rundll32.exe runs the near miss"); break; }
        static const int actions[] = {KV_UPDATER_DETECT, KV_UPDATER_CLOSE_WINDOWS, KV_UPDATER_TERMINATE};
        g_case = "no updater runs";
        int bad = 0;
        /* A break inside this loop would leave only the loop, so bad carries the failure out to
           the enclosing block. */
        for (int i = 0; i < 3 && !bad; i++) {
            int result = KV_TerminateStandaloneAUv1(actions[i]);
            if (result != 0) { FailIntAt(__LINE__, "every action finds nothing", result, 0); bad = 1; }
        }
        if (bad) break;
        /* The close request is handled in another process, so the helper is synchronised before
           its counter is read; reading at once could see 0 too early. */
        if (!HelperSync(&nearMiss) || nearMiss.shared->closes[0] != 0) {
            FailAt(__LINE__, "the near miss is not asked to close"); break;
        }

        g_case = "one updater";
        if (!HelperStartRundll(&updater, "zelGUIa64.dll")) { FailAt(__LINE__, "rundll32.exe runs the updater"); break; }
        int result = KV_TerminateStandaloneAUv1(KV_UPDATER_DETECT);
        if (result != 1) {
            FailIntAt(__LINE__, "detect", result, 1);
            Limit("the updater is found through a module snapshot of rundll32.exe: see by_module");
            break;
        }
        result = KV_TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS);
        if (result != 1) { FailIntAt(__LINE__, "close windows", result, 1); break; }
        if (!HelperSync(&updater)) { FailAt(__LINE__, "the updater answers"); break; }
        /* Index 0 counts close requests to the window without an owner and index 1 those to the
           owned one, so the expected pair after one call is 1 and 0. */
        if (updater.shared->closes[0] != 1) { FailIntAt(__LINE__, "its window without owner is asked once", updater.shared->closes[0], 1); break; }
        if (updater.shared->closes[1] != 0) { FailIntAt(__LINE__, "its owned window is not asked", updater.shared->closes[1], 0); break; }
        if (!HelperSync(&nearMiss) || nearMiss.shared->closes[0] != 0) { FailAt(__LINE__, "the near miss is not asked"); break; }

        g_case = "two updaters";
        /* The second name differs in case and in what follows "zelGUI", so the match has to rest
           on that beginning, compared without regard to case. */
        if (!HelperStartRundll(&second, "ZELGUIother.dll")) { FailAt(__LINE__, "rundll32.exe runs a second updater"); break; }
        result = KV_TerminateStandaloneAUv1(KV_UPDATER_TERMINATE);
        /* The result is a yes or no, not a count: two updaters are running and 1 is still
           expected. */
        if (result != 1) { FailIntAt(__LINE__, "terminate", result, 1); break; }
        if (!HelperEnded(&updater, END_WAIT_MS) || !HelperEnded(&second, END_WAIT_MS)) { FailAt(__LINE__, "both updaters end"); break; }
        if (HelperEnded(&nearMiss, 0)) { FailAt(__LINE__, "the near miss is left running"); break; }
        result = KV_TerminateStandaloneAUv1(KV_UPDATER_DETECT);
        if (result != 0) { FailIntAt(__LINE__, "none is found afterwards", result, 0); break; }
        ok = 1;
    } while (0);
    HelperStop(&nearMiss);
    HelperStop(&updater);
    HelperStop(&second);
    return ok;
}

/* A real updater is running, so a 0 here cannot come from having found none, as it can in the
   first step of TestUpdater. */
int TestUpdaterRefusals(void) {
    Helper updater;
    CHECK(HelperStartRundll(&updater, "zelGUIa64.dll"), "rundll32.exe runs the updater");
    static const struct { const char *what; int action; } cases[] = {{"action 3", 3}, {"action -1", -1}};
    int ok = 1;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0] && ok; i++) {
        g_case = cases[i].what;
        int result = KV_TerminateStandaloneAUv1(cases[i].action);
        if (result != 0) { FailIntAt(__LINE__, "refused with 0", result, 0); ok = 0; }
    }
    g_case = 0;
    if (ok && HelperEnded(&updater, SURVIVE_MS)) { FailAt(__LINE__, "a refused action terminates nothing"); ok = 0; }
    /* Checked after survival, since a helper that has ended could not answer the sync. The counter
       shows that no close request was sent either, which survival alone would not reveal. */
    if (ok && (!HelperSync(&updater) || updater.shared->closes[0] != 0)) { FailAt(__LINE__, "a refused action posts nothing"); ok = 0; }
    HelperStop(&updater);
    return ok;
}
