/* The animated waiting text, shown in a control of a window of this
 * process while the call runs on a worker thread, as a host calls it. The
 * control notes each text it is given and when. Times are measured from the
 * previous text: under emulation each tick's snapshot takes longer, and
 * summed over many ticks that would blur the 250 ms steps. */
#include "tests.h"

#define CONTROL_ID 100
#define MAX_TEXTS 32
#define PAUSE_MS 250.0
/* Timer and scheduling slack: Sleep returns a little late, never early. */
#define EARLY_MS 5.0

typedef struct {
    double at;
    char text[64];
} TextEvent;

static TextEvent g_texts[MAX_TEXTS];
static volatile LONG g_textCount;

static LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTEXT && g_textCount < MAX_TEXTS) {
        TextEvent *event = &g_texts[g_textCount];
        event->at = NowMs();
        WideToText(event->text, sizeof event->text, (const WCHAR *)lParam);
        InterlockedIncrement(&g_textCount);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

static HWND MakeDialog(void) {
    static int registered;
    HINSTANCE instance = GetModuleHandleA(0);
    if (!registered) {
        WNDCLASSA windowClass;
        memset(&windowClass, 0, sizeof windowClass);
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = "KvA64Dialog";
        RegisterClassA(&windowClass);
        /* A Unicode window: WM_SETTEXT brings the UTF-16 text as it was set. */
        static const WCHAR textClass[] = {'K', 'v', 'A', '6', '4', 'T', 'e', 'x', 't', 0};
        WNDCLASSW unicodeClass;
        memset(&unicodeClass, 0, sizeof unicodeClass);
        unicodeClass.lpfnWndProc = ControlProc;
        unicodeClass.hInstance = instance;
        unicodeClass.lpszClassName = textClass;
        RegisterClassW(&unicodeClass);
        registered = 1;
    }
    HWND dialog = CreateWindowExA(0, "KvA64Dialog", "KvA64Dialog", WS_OVERLAPPED, 0, 0, 300, 100, 0, 0, instance, 0);
    if (dialog)
        CreateWindowExA(0, "KvA64Text", "", WS_CHILD, 0, 0, 280, 20, dialog, (HMENU)(ULONG_PTR)CONTROL_ID, instance, 0);
    return dialog;
}

typedef struct {
    const char *exeName;
    HWND dialog;
    const WCHAR *baseText;
    double started, returned;
} WaitCall;

static DWORD WINAPI RunWait(LPVOID parameter) {
    WaitCall *call = (WaitCall *)parameter;
    call->started = NowMs();
    KV_AddScrollingDotsWhileProcessActive(call->exeName, call->dialog, CONTROL_ID, call->baseText);
    call->returned = NowMs();
    return 0;
}

/* Runs the call on a worker thread while this thread answers the control's
 * messages. When endAfter texts have been shown, ends the helper waited for. */
static int WaitWithDialog(WaitCall *call, LONG endAfter, Helper *waitedFor) {
    g_textCount = 0;
    HANDLE worker = CreateThread(0, 0, RunWait, call, 0, 0);
    if (!worker) return 0;
    double deadline = NowMs() + 60000;
    int ended = 0;
    for (;;) {
        DWORD woke = MsgWaitForMultipleObjects(1, &worker, FALSE, 50, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        if (woke == WAIT_OBJECT_0) break;
        if (!ended && waitedFor && g_textCount >= endAfter) {
            TerminateProcess(waitedFor->process, 1);
            ended = 1;
        }
        if (NowMs() > deadline) {
            /* Never left running: end what it waits for. */
            if (waitedFor) TerminateProcess(waitedFor->process, 1);
        }
    }
    CloseHandle(worker);
    return 1;
}

static const WCHAR kWaiting[] = {'W', 'a', 'i', 't', 'i', 'n', 'g', 0};
static const WCHAR kEmpty[] = {0};

int TestWaitingTextNoneRunning(void) {
    HWND dialog = MakeDialog();
    CHECK(dialog != 0, "the dialog is made");
    Helper windows;
    CHECK(HelperStart(&windows, "kvA64WaitWin.exe", "windows KvA64WaitClass KvA64WaitTitle"), "the window helper starts");
    static const struct {
        const char *what;
        const WCHAR *baseText;
        int invalidDialog;
        const char *expected; /* 0: no text at all */
    } cases[] = {
        {"base text", kWaiting, 0, "Waiting."},
        {"empty base text", kEmpty, 0, "."},
        {"not a window", kWaiting, 1, 0},
    };
    int ok = 1;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0] && ok; i++) {
        g_case = cases[i].what;
        /* What the host listed before the call is cleared by it. */
        KV_AddToWindowFilterList("KvA64WaitClass", "", 1);
        KV_AddToProcessList("kvA64Absent2.exe");
        WaitCall call = {"kvA64Absent.exe", cases[i].invalidDialog ? (HWND)(ULONG_PTR)0x7ff0 : dialog,
                         cases[i].baseText, 0, 0};
        if (!WaitWithDialog(&call, 0, 0)) { FailAt(__LINE__, "the worker starts"); ok = 0; break; }
        double total = call.returned - call.started;
        if (!cases[i].expected) {
            if (g_textCount != 0) { FailIntAt(__LINE__, "texts shown", g_textCount, 0); ok = 0; break; }
            if (total < PAUSE_MS - EARLY_MS) { FailIntAt(__LINE__, "the one pause is made (ms)", (long long)total, 250); ok = 0; break; }
        } else {
            if (g_textCount != 1) { FailIntAt(__LINE__, "texts shown", g_textCount, 1); ok = 0; break; }
            if (!TextEqual(g_texts[0].text, cases[i].expected)) { FailAt(__LINE__, "the first text is the base text and one dot"); ok = 0; break; }
            double before = g_texts[0].at - call.started, after = call.returned - g_texts[0].at;
            /* Shown by the first test, before the first pause... */
            if (before >= PAUSE_MS - EARLY_MS) { FailIntAt(__LINE__, "the text comes before the pause (ms)", (long long)before, 0); ok = 0; break; }
            /* ...and one pause, not two, before the return. */
            if (after < PAUSE_MS - EARLY_MS || after >= 2 * PAUSE_MS) {
                FailIntAt(__LINE__, "one pause after the text (ms)", (long long)after, 250); ok = 0; break;
            }
        }
        if (KV_TestForProcess("") != 0) { FailAt(__LINE__, "the process list is empty afterwards"); ok = 0; break; }
        KV_CloseTopLevelWindows("", "", 1);
        if (!HelperSync(&windows) || windows.shared->closes[0] != 0) {
            FailAt(__LINE__, "the window filter list is empty afterwards"); ok = 0; break;
        }
    }
    g_case = 0;
    HelperStop(&windows);
    DestroyWindow(dialog);
    return ok;
}

/* ".", "..", "..." on every third tick, then "." again: the helper waited
 * for (listed by the host before the call) is ended after the fourth text. */
int TestWaitingTextCycle(void) {
    HWND dialog = MakeDialog();
    CHECK(dialog != 0, "the dialog is made");
    Helper waited, again;
    memset(&again, 0, sizeof again);
    CHECK(HelperStart(&waited, "kvA64Waited.exe", "sleep"), "the helper waited for starts");
    KV_AddToProcessList("kvA64Waited.exe");
    WaitCall call = {"kvA64Absent.exe", dialog, kWaiting, 0, 0};
    int ran = WaitWithDialog(&call, 4, &waited);
    HelperStop(&waited);
    DestroyWindow(dialog);
    CHECK(ran, "the worker starts");
    CHECK(g_textCount >= 4, "at least four texts were shown");
    static const char *const cycle[] = {"Waiting.", "Waiting..", "Waiting..."};
    for (LONG i = 0; i < g_textCount; i++) {
        char what[32] = "text ";
        TextAppendInt(what, sizeof what, i);
        g_case = what;
        CHECK(TextEqual(g_texts[i].text, cycle[i % 3]), "the dots cycle . .. ...");
        double since = i == 0 ? g_texts[0].at - call.started : g_texts[i].at - g_texts[i - 1].at;
        if (i == 0) {
            CHECK(since < PAUSE_MS - EARLY_MS, "the first text comes before the first pause");
        } else {
            /* Three ticks: three pauses, and under a fourth tick's pause. */
            if (since < 3 * PAUSE_MS - EARLY_MS || since >= 4 * PAUSE_MS)
                { FailIntAt(__LINE__, "ms since the previous text (three ticks)", (long long)since, 750); return 0; }
        }
    }
    g_case = 0;
    /* The end came one to three ticks after the last text. */
    double after = call.returned - g_texts[g_textCount - 1].at;
    Out("     texts at +");
    OutInt((long long)(g_texts[0].at - call.started));
    for (LONG i = 1; i < g_textCount; i++) { Out(", +"); OutInt((long long)(g_texts[i].at - g_texts[i - 1].at)); }
    Out(" ms; returned +");
    OutInt((long long)after);
    Out(" ms after the last\n");
    if (after < PAUSE_MS - EARLY_MS || after >= 4 * PAUSE_MS)
        { FailIntAt(__LINE__, "ms from the last text to the return", (long long)after, 250); return 0; }
    /* The call cleared the list: a new process of the listed name is not waited for. */
    CHECK(HelperStart(&again, "kvA64Waited.exe", "sleep"), "the helper starts again");
    int found = KV_TestForProcess("");
    HelperStop(&again);
    CHECK_INT(found, 0, "the process list is empty afterwards");
    return 1;
}
