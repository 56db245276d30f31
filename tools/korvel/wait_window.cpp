#include "wait_window.h"

#include <windows.h>

#include <cstdio>

#include "exit_codes.h"
#include "text.h"
#include "wait_console.h"

namespace korvel {
namespace {

constexpr int kTextControlId = 100;
constexpr UINT kWaitDone = WM_APP + 1;
const wchar_t kWaitWindowClass[] = L"KorvelWaitWindow";

struct WaitJob {
    const KorvelExports* korvel;
    const Command* command;
    HWND window;
    std::wstring text;
};

DWORD WINAPI WaitWorker(void* parameter) {
    auto* job = static_cast<WaitJob*>(parameter);
    const auto& names = job->command->names;
    // The first name is the call's own; the others wait in the list with it.
    job->korvel->ClearProcessList();
    for (std::size_t i = 1; i < names.size(); ++i) job->korvel->AddToProcessList(names[i].c_str());
    job->korvel->AddScrollingDotsWhileProcessActive(names[0].c_str(),
                                                    reinterpret_cast<KV_HWND>(job->window),
                                                    kTextControlId, job->text.c_str());
    PostMessageW(job->window, kWaitDone, 0, 0);
    return 0;
}

bool g_waitFinished = false;

// The library's last look can come up to one pause before it returns: at
// the time limit, a wait that is about to end gets that long to do so.
constexpr DWORD kLastPauseMs = 300;

// Ends korvel while the worker is still inside the library's wait, which
// cannot be cancelled. Terminating skips the library's unload, which would
// free its lists under a thread stopped in the middle of a call.
[[noreturn]] void EndDuringTheWait(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));
}

// Runs the window's messages until it is gone or `deadline` passes; true
// when it is gone.
bool PumpUntil(ULONGLONG deadline) {
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) return true;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        DWORD wait = INFINITE;
        if (deadline != ~0ULL) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) return false;
            wait = static_cast<DWORD>(deadline - now);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT);
    }
}

LRESULT CALLBACK WaitWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kWaitDone:
            g_waitFinished = true;
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_CTLCOLORSTATIC:
            SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

HFONT MessageFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        metrics.lfMessageFont.lfHeight = metrics.lfMessageFont.lfHeight * 4 / 3;
        return CreateFontIndirectW(&metrics.lfMessageFont);
    }
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

}  // namespace

int Wait(const KorvelExports& k, const Command& c) {
    const std::wstring text = c.text ? *c.text : L"Waiting for " + AllOf(c.wideNames) + L" to end";

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WaitWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT));
    windowClass.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    windowClass.lpszClassName = kWaitWindowClass;
    RegisterClassExW(&windowClass);

    const int width = 440, height = 130;
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    const HWND window = c.console ? nullptr : CreateWindowExW(
        0, kWaitWindowClass, L"Korvel", style, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
        (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        if (!c.console) {
            std::fprintf(stderr, "korvel: no waiting window can be opened (no display?); "
                                 "the dots go on the console\n");
        }
        return WaitOnConsole(k, c, text);
    }
    RECT client{};
    GetClientRect(window, &client);
    const HWND label = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT, 24, 0,
                                       client.right - 48, client.bottom, window,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextControlId)),
                                       instance, nullptr);
    const HFONT font = MessageFont();
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // Centre one line of text vertically.
    TEXTMETRICW metrics{};
    const HDC dc = GetDC(label);
    const HGDIOBJ previous = SelectObject(dc, font);
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, previous);
    ReleaseDC(label, dc);
    MoveWindow(label, 24, (client.bottom - metrics.tmHeight) / 2, client.right - 48,
               metrics.tmHeight + 4, FALSE);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);

    std::printf("waiting for %s to end\n", Either(c.names).c_str());
    std::fflush(stdout);

    WaitJob job{&k, &c, window, text};
    const HANDLE worker = CreateThread(nullptr, 0, WaitWorker, &job, 0, nullptr);
    if (worker == nullptr) {
        std::fprintf(stderr, "korvel: cannot start the waiting thread; the dots go on the console\n");
        DestroyWindow(window);
        return WaitOnConsole(k, c, text);
    }
    // The worker's text updates are sent to this thread's window: keep pumping.
    const ULONGLONG start = GetTickCount64();
    const bool limited = c.timeoutSeconds.has_value();
    if (!PumpUntil(limited ? start + *c.timeoutSeconds * 1000ULL : ~0ULL) &&
        !PumpUntil(GetTickCount64() + kLastPauseMs)) {
        std::printf("a process named %s still runs after %u s\n", Either(c.names).c_str(),
                    *c.timeoutSeconds);
        EndDuringTheWait(kStillRunning);
    }
    if (!g_waitFinished) {
        // The window was closed by hand; the library's wait cannot be
        // cancelled, so the process ends with it still running.
        std::printf("the wait was abandoned; %s may still run\n", Either(c.names).c_str());
        EndDuringTheWait(kNo);
    }
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
    DeleteObject(font);
    std::printf("no process named %s runs any more\n", Either(c.names).c_str());
    return kYes;
}

}  // namespace korvel
