// The windows kv_window_host.exe creates, shared with the tests that close
// them. Every class and title carries a tag from the command line, so that
// filters built from them reach this run's windows only.
#pragma once

#include <string>
#include <vector>

namespace window_host {

enum Window {
    kPlain,        // no owner
    kTwin,         // the title of kPlain, another class
    kOwned,        // owned by kPlain
    kUntitled,     // no title
    kLong,         // a 300-byte title
    kCaseLower,    // kCaseLower and kCaseUpper: one class, titles differing
    kCaseUpper,    //   only in the case of ASCII letters
    kUmlautUpper,  // kUmlautUpper and kUmlautLower: titles differing only in
    kUmlautLower,  //   0xC4 against 0xE4 (code page 1252: A and a umlaut)
    kWindowCount
};

struct WindowSpec {
    std::string className;
    std::string title;
    int owner;  // index of the owner window, or -1
};

inline std::string LongTitle(const std::string& tag) {
    std::string title = "Korvel long " + tag + " ";
    for (char digit = '0'; title.size() < 300; digit = digit == '9' ? '0' : digit + 1) {
        title += digit;
    }
    return title;
}

inline std::vector<WindowSpec> Windows(const std::string& tag) {
    return {
        {"KvWinPlain-" + tag, "Korvel plain " + tag, -1},
        {"KvWinTwin-" + tag, "Korvel plain " + tag, -1},
        {"KvWinOwned-" + tag, "Korvel owned " + tag, kPlain},
        {"KvWinUntitled-" + tag, "", -1},
        {"KvWinLong-" + tag, LongTitle(tag), -1},
        {"KvWinCase-" + tag, "korvel case " + tag, -1},
        {"KvWinCase-" + tag, "KORVEL CASE " + tag, -1},
        {"KvWinUmlaut-" + tag, "Korvel \xC4 " + tag, -1},
        {"KvWinUmlaut-" + tag, "Korvel \xE4 " + tag, -1},
    };
}

// Thread messages the host understands. kReport prints
// "counts <wParam> <n0> ... <n8>", the WM_CLOSE messages each window received
// since the last report, and starts counting afresh. kQuit ends the host.
constexpr unsigned kReport = 0x8000 + 1;  // WM_APP + 1
constexpr unsigned kQuit = 0x8000 + 2;

}  // namespace window_host
