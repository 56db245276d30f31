#include "commands.h"

#include <windows.h>

#include <cstdio>

#include "exit_codes.h"
#include "text.h"

namespace korvel {
namespace {

// Termination and close requests complete on their own; the tool checks
// back for this long before saying what it saw.
constexpr DWORD kSettleMs = 3000;
constexpr DWORD kPollMs = 50;

// Calls `gone` until it says yes or the settle time is over.
template <class Check>
bool SettlesWithin(DWORD timeoutMs, Check gone) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (gone()) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(kPollMs);
    }
}

void FillProcessList(const KorvelExports& k, const std::vector<std::string>& names) {
    k.ClearProcessList();
    for (const auto& name : names) k.AddToProcessList(name.c_str());
}

std::string Describe(const Filter& f) {
    std::string text = "top-level windows";
    if (!f.className.empty()) text += " of class \"" + f.className + "\"";
    if (!f.title.empty()) text += std::string(f.className.empty() ? "" : " and") + " titled \"" + f.title + "\"";
    text += f.owned ? ", owned ones included" : " without an owner";
    return text;
}

}  // namespace

int Running(const KorvelExports& k, const Command& c) {
    FillProcessList(k, c.names);
    if (k.TestForProcess("") == 1) {
        if (c.names.size() == 1) std::printf("%s is running\n", c.names[0].c_str());
        else std::printf("a process named %s is running\n", Either(c.names).c_str());
        return kYes;
    }
    std::printf("no process named %s runs\n", Either(c.names).c_str());
    return kNo;
}

int Kill(const KorvelExports& k, const Command& c) {
    FillProcessList(k, c.names);
    if (k.TestForProcess("") != 1) {
        std::printf("no process named %s runs; nothing to terminate\n", Either(c.names).c_str());
        return kNo;
    }
    k.TerminateProcess("");
    if (SettlesWithin(kSettleMs, [&] { return k.TestForProcess("") != 1; })) {
        std::printf("terminated every process named %s\n", Either(c.names).c_str());
    } else {
        std::printf("asked to terminate every process named %s; some are still ending\n",
                    Either(c.names).c_str());
    }
    return kYes;
}

int Close(const KorvelExports& k, const Command& c) {
    if (c.listMode) {
        k.ClearWindowFilterList();
        for (const auto& f : c.filters) {
            k.AddToWindowFilterList(f.className.c_str(), f.title.c_str(), f.owned ? 1 : 0);
        }
        k.CloseTopLevelWindows("", "", 0);
    } else {
        const Filter& f = c.filters.front();
        k.CloseTopLevelWindows(f.className.c_str(), f.title.c_str(), f.owned ? 1 : 0);
    }
    for (const auto& f : c.filters) std::printf("asked the %s to close\n", Describe(f).c_str());
    std::printf("close requests are only requests: a program may keep its window open\n");
    return kYes;
}

int Module(const KorvelExports& k, const Command& c) {
    const char* name = c.names.front().c_str();
    if (k.TerminateProcessesByModule(name, KV_MODULE_DETECT) != 1) {
        std::printf("no process has %s loaded\n", name);
        return kNo;
    }
    if (!c.kill) {
        std::printf("a process has %s loaded\n", name);
        return kYes;
    }
    k.TerminateProcessesByModule(name, KV_MODULE_TERMINATE);
    if (SettlesWithin(kSettleMs, [&] { return k.TerminateProcessesByModule(name, KV_MODULE_DETECT) != 1; })) {
        std::printf("terminated every process that had %s loaded\n", name);
    } else {
        std::printf("asked to terminate every process that has %s loaded; some are still ending\n", name);
    }
    return kYes;
}

int Updater(const KorvelExports& k, const Command& c) {
    const int result = k.TerminateStandaloneAUv1(c.updaterAction);
    switch (c.updaterAction) {
        case KV_UPDATER_DETECT:
            std::printf(result == 1 ? "the standalone updater is running\n"
                                    : "the standalone updater is not running\n");
            break;
        case KV_UPDATER_CLOSE_WINDOWS:
            std::printf(result == 1 ? "asked the standalone updater's windows to close\n"
                                    : "found no standalone updater window to ask\n");
            break;
        default:
            std::printf(result == 1 ? "terminated the standalone updater\n"
                                    : "terminated no standalone updater\n");
            break;
    }
    return result == 1 ? kYes : kNo;
}

}  // namespace korvel
