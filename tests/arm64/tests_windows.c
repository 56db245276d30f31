/* WM_CLOSE to top-level windows by class and title. The helper shows a
 * window without an owner (slot 0) and one owned by it (slot 1), of one class
 * and title, and counts the requests each receives. */
#include "tests.h"

#define CLASS_NAME "KvA64Class"
#define TITLE "KvA64Title"

static int ExpectCloses(Helper *helper, LONG unowned, LONG owned, int line) {
    if (!HelperSync(helper)) { FailAt(line, "the window helper answers"); return 0; }
    if (helper->shared->closes[0] != unowned) {
        FailIntAt(line, "requests to the window without owner", helper->shared->closes[0], unowned);
        return 0;
    }
    if (helper->shared->closes[1] != owned) {
        FailIntAt(line, "requests to the owned window", helper->shared->closes[1], owned);
        return 0;
    }
    return 1;
}

int TestWindowsSingleFilter(void) {
    Helper windows;
    CHECK(HelperStart(&windows, "kvA64Windows.exe", "windows " CLASS_NAME " " TITLE), "the window helper starts");
    static const struct {
        const char *className, *title;
        int includeOwned;
        LONG unowned, owned; /* requests this case adds */
    } cases[] = {
        {CLASS_NAME, "", 0, 1, 0},
        {"", TITLE, 0, 1, 0},
        {"kva64class", "KVA64TITLE", 0, 1, 0},   /* ASCII case is ignored */
        {CLASS_NAME, TITLE, 1, 1, 1},
        {CLASS_NAME, "", 2, 1, 1},               /* any nonzero admits owned windows */
        {"", TITLE, -1, 1, 1},
        {CLASS_NAME, "Other", 1, 0, 0},          /* both must match */
        {"Other", TITLE, 1, 0, 0},
        {"KvA64Clas", "", 1, 0, 0},              /* whole strings */
        {"", "KvA64Title ", 1, 0, 0},
    };
    LONG unowned = 0, owned = 0;
    int ok = 1;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0] && ok; i++) {
        char what[96] = "";
        TextAppend(what, sizeof what, cases[i].className);
        TextAppend(what, sizeof what, " / ");
        TextAppend(what, sizeof what, cases[i].title);
        TextAppend(what, sizeof what, " / ");
        TextAppendInt(what, sizeof what, cases[i].includeOwned);
        g_case = what;
        KV_CloseTopLevelWindows(cases[i].className, cases[i].title, cases[i].includeOwned);
        unowned += cases[i].unowned;
        owned += cases[i].owned;
        ok = ExpectCloses(&windows, unowned, owned, __LINE__);
    }
    g_case = 0;
    HelperStop(&windows);
    return ok;
}

int TestWindowsListMode(void) {
    Helper windows;
    CHECK(HelperStart(&windows, "kvA64Windows.exe", "windows " CLASS_NAME " " TITLE), "the window helper starts");
    int ok = 0;
    do {
        g_case = "empty list";
        KV_CloseTopLevelWindows("", "", 1);
        if (!ExpectCloses(&windows, 0, 0, __LINE__)) break;

        g_case = "two filters";
        KV_AddToWindowFilterList(CLASS_NAME, "", 0);
        KV_AddToWindowFilterList("", TITLE, 1);
        KV_CloseTopLevelWindows("", "", 0); /* each entry's own includeOwned applies */
        if (!ExpectCloses(&windows, 2, 1, __LINE__)) break;
        g_case = "the list is only read";
        KV_CloseTopLevelWindows("", "", 0);
        if (!ExpectCloses(&windows, 4, 2, __LINE__)) break;

        g_case = "clearing the process list keeps the filters";
        KV_AddToProcessList("kvA64Absent.exe");
        KV_ClearProcessList();
        KV_CloseTopLevelWindows("", "", 0);
        if (!ExpectCloses(&windows, 6, 3, __LINE__)) break;

        g_case = "cleared filters";
        KV_ClearWindowFilterList();
        KV_CloseTopLevelWindows("", "", 1);
        if (!ExpectCloses(&windows, 6, 3, __LINE__)) break;

        g_case = "all lists cleared";
        KV_AddToWindowFilterList(CLASS_NAME, TITLE, 1);
        KV_ClearAllLists();
        KV_CloseTopLevelWindows("", "", 1);
        if (!ExpectCloses(&windows, 6, 3, __LINE__)) break;

        g_case = "usable after clearing, includeOwned 2 stored as yes";
        KV_AddToWindowFilterList(CLASS_NAME, TITLE, 2);
        KV_CloseTopLevelWindows("", "", 0);
        if (!ExpectCloses(&windows, 7, 4, __LINE__)) break;
        ok = 1;
    } while (0);
    g_case = 0;
    HelperStop(&windows);
    return ok;
}

/* A program whose window closes on request ends by itself. */
int TestWindowsClosingProgram(void) {
    Helper closing;
    CHECK(HelperStart(&closing, "kvA64Closing.exe", "closing KvA64Closing KvA64Closing"), "the helper starts");
    KV_CloseTopLevelWindows("KvA64Closing", "", 0);
    int ended = HelperEnded(&closing, 10000);
    DWORD code = 1;
    if (ended) GetExitCodeProcess(closing.process, &code);
    HelperStop(&closing);
    CHECK(ended, "the program ends after its window is asked to close");
    CHECK_INT(code, 0, "it ended by itself, not terminated");
    return 1;
}
