#include "commands.h"

#include <windows.h>

#include <cstdio>

#include "exit_codes.h"
#include "flows.h"
#include "system_clock.h"
#include "text.h"

namespace korvel {
namespace {

// kill's look at the process list, and module --kill's at the module.
struct ListedNames {
    const KorvelExports& k;
    bool AnyListedRunning() const { return k.TestForProcess("") == 1; }
    void TerminateListed() const { k.TerminateProcess(""); }
};

struct WithModule {
    const KorvelExports& k;
    const char* name;
    bool AnyListedRunning() const { return k.TerminateProcessesByModule(name, KV_MODULE_DETECT) == 1; }
    void TerminateListed() const { k.TerminateProcessesByModule(name, KV_MODULE_TERMINATE); }
};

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
    const ListedNames calls{k};
    SystemClock clock;
    const Outcome outcome = KillFlow(calls, clock);
    const std::string names = Either(c.names);
    switch (outcome) {
        case Outcome::kNoneRunning:
            std::printf("no process named %s runs; nothing to terminate\n", names.c_str());
            break;
        case Outcome::kTerminated:
            std::printf("terminated every process named %s\n", names.c_str());
            break;
        default:
            std::printf("still running: a process named %s runs after it was terminated\n", names.c_str());
            break;
    }
    return KillExitCode(outcome);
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
    const WithModule calls{k, name};
    if (!c.kill) {
        const bool loaded = calls.AnyListedRunning();
        std::printf(loaded ? "a process has %s loaded\n" : "no process has %s loaded\n", name);
        return loaded ? kYes : kNo;
    }
    SystemClock clock;
    const Outcome outcome = KillFlow(calls, clock);
    switch (outcome) {
        case Outcome::kNoneRunning:
            std::printf("no process has %s loaded\n", name);
            break;
        case Outcome::kTerminated:
            std::printf("terminated every process that had %s loaded\n", name);
            break;
        default:
            std::printf("still running: a process that has %s loaded runs after it was terminated\n", name);
            break;
    }
    return KillExitCode(outcome);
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
