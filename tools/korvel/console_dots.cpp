#include "console_dots.h"

#include <cstdio>

#include "text.h"

namespace korvel {

ConsoleDots::ConsoleDots(std::wstring baseText)
    : base_(std::move(baseText)), output_(GetStdHandle(STD_OUTPUT_HANDLE)) {
    DWORD mode = 0;
    console_ = output_ != nullptr && output_ != INVALID_HANDLE_VALUE && GetConsoleMode(output_, &mode);
}

ConsoleDots::~ConsoleDots() { Finish(); }

void ConsoleDots::Show(int count) {
    // Padded to three dots, so that "." wipes out the "..." it replaces.
    std::wstring line = L"\r" + base_ + std::wstring(count, L'.') + std::wstring(3 - count, L' ');
    Write(line);
    shown_ = true;
}

void ConsoleDots::Finish() {
    if (!shown_) return;
    Write(L"\n");
    shown_ = false;
}

void ConsoleDots::Write(const std::wstring& text) {
    if (console_) {
        // The rest of the tool prints through the C run-time: keep the order.
        std::fflush(stdout);
        DWORD written = 0;
        WriteConsoleW(output_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    } else {
        // A pipe or a file gets what the other lines get: the ANSI code page.
        std::fputs(Narrow(text, CP_ACP).c_str(), stdout);
        std::fflush(stdout);
    }
}

}  // namespace korvel
