// Every platform operation that an export calls is made to fail, at the
// first, a middle and the last of that operation's calls; a snapshot fails
// both with a plain error and with the one that has it taken again. A reference model,
// written from the documented behaviour and fed the same failure, predicts
// each call's result and what it does to the system; the library must agree,
// release every handle and keep the lists as the model says.
#include "Korvel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lists/name_lists.h"
#include "process/snapshot.h"
#include "sim.h"

namespace {

namespace sim = kv::sim;
using sim::Op;
using kv::platform::WindowHandle;

// Raised once per injected failure in the test's innermost loop and printed by ReportCombinations
// when the run ends. Runs without a failure are not counted.
int combinationsInjected = 0;

// ---- Names, as the documented comparison has them -------------------------

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lengths must agree before any byte is compared, so a prefix never matches. "APP.EXE" equals
// "app.exe", while bytes outside A-Z pass through Fold unchanged and must be identical.
bool Same(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

// Looks at the first six bytes alone. "ZELgui_x.dll" passes, while "zelGU.dll" fails because its
// sixth byte is a dot where the prefix has an I.
bool IsUpdaterModule(const std::string& name) {
    return name.size() >= 6 && Same(name.substr(0, 6), "zelGUI");
}

// What a 256-byte read buffer keeps of a text.
std::string Read255(const std::string& text) { return text.substr(0, 255); }

// Shared by the model and by the copy RunAndCompare takes of the library's list, so the two can be
// compared directly.
struct Filter {
    std::string className, windowTitle;
    int includeOwned;
    // Compares byte for byte, unlike Same: a list entry whose letter case had changed would fail
    // the final check.
    bool operator==(const Filter&) const = default;
};

// ---- The calls under test --------------------------------------------------

enum class Export { TestForProcess, TerminateProcess, ByModule, Updater, CloseWindows, Dots };

// One row of the test table. The exports share the three argument fields, and Model::Run and
// RunExport must read them the same way for a row to mean one thing on both sides.
struct Call {
    const char* label;
    Export which;
    std::string a = {};  // name, module or class
    std::string b = {};  // title or waiting text
    int n = 0;         // mode, action or includeOwned
    // When false, Dots rows pass World::notADialog, so no text is expected but the waiting loop
    // still runs.
    bool realDialog = true;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a parameter. Without
// it, the output would show the raw bytes of the struct.
void PrintTo(const Call& call, std::ostream* out) { *out << call.label; }

// ---- The system every case starts from -------------------------------------

struct World {
    std::uint32_t app1, other, updater1, updater2, plainHost, app2, locked, waited;
    std::vector<WindowHandle> windows;
    WindowHandle dialog, notADialog;
    static constexpr int kControl = 7;
    // Seven pauses are enough to reach ticks 0, 3 and 6, where one, two and three dots are
    // written. The next tick finds the listed processes gone, pauses an eighth time and leaves the
    // loop.
    static constexpr int kListedEndAfterSleeps = 7;
};

// Called anew for each run. The order in which processes and windows are added matters, since the
// model walks them in the order the simulated system stores them.
World BuildWorld() {
    sim::Reset();
    sim::sys().logEnabled = false;
    // The fixture creates the lists once per test while this function runs many times in it, so
    // entries added below would otherwise pile up from run to run.
    kv::lists::ClearAllLists();
    World w{};
    w.app1 = sim::AddProcess("app.exe", {"app.exe", "m.dll", "kernel32.dll"});
    w.other = sim::AddProcess("other.exe", {"other.exe", "m.dll"});
    // A process that matches by name or module but cannot be opened: the model counts the attempt
    // and carries on with the walk.
    sim::ProcessById(w.other).canOpen = false;
    // Two modules match the updater prefix. If opening the process fails at the first, the walk
    // reaches the second and tries again; when closing windows, each match brings another round of
    // close messages.
    w.updater1 = sim::AddProcess("rundll32.exe", {"rundll32.exe", "zelGUI1.dll", "ZELgui_x.dll"});
    // A second thread with its own window, so closing the updater's windows must go on past the
    // first thread that belongs to the process.
    const std::uint32_t updaterTray = sim::AddThread(w.updater1);
    w.updater2 = sim::AddProcess("RUNDLL32.EXE", {"zelgui2.dll"});
    sim::ProcessById(w.updater2).terminateResult = 0;  // survives its termination
    // A near miss: the right executable name, but no module with the updater prefix. It also holds
    // the shell32.dll that the ModuleDetect row looks for.
    w.plainHost = sim::AddProcess("rundll32.exe", {"rundll32.exe", "zelGU.dll", "shell32.dll"});
    // The module appears twice in different case. A successful open at the first match ends the
    // module walk; a failed one lets the second match try again.
    w.app2 = sim::AddProcess("APP.EXE", {"M.DLL", "m.dll"});
    w.locked = sim::AddProcess("locked.exe", {"m.dll", "shell32.dll"});
    // Its module snapshot fails, so its m.dll and shell32.dll are never seen and the process is
    // skipped without ending the outer walk.
    sim::ProcessById(w.locked).modulesReadable = false;
    w.waited = sim::AddProcess("waited.exe", {"waited.exe"});

    const auto main = [](std::uint32_t pid) { return sim::MainThreadOf(pid); };
    const WindowHandle appMain = sim::AddWindow(main(w.app1), "AppClass", "App");
    const WindowHandle updMain = sim::AddWindow(main(w.updater1), "UpdClass", "Updater");
    // The second App window has the same class and title as its owner, so ownership alone tells
    // them apart. The 300-letter title is longer than Read255 keeps and can match only through its
    // first 255 bytes.
    w.windows = {
        appMain,
        sim::AddWindow(main(w.app1), "AppClass", "App", appMain),
        sim::AddWindow(main(w.other), "OtherClass", "Other"),
        updMain,
        sim::AddWindow(main(w.updater1), "UpdClass", "Owned", updMain),
        sim::AddWindow(updaterTray, "UpdClass", "Tray"),
        sim::AddWindow(main(w.updater2), "UpdClass", "Updater"),
        sim::AddWindow(main(w.app2), "appclass", std::string(300, 'T')),
        sim::AddWindow(main(w.plainHost), "HostClass", ""),
    };
    w.dialog = sim::AddDialog();
    // A made-up value that did not come from AddDialog. The model looks it up among the dialogs
    // and expects no control text when it is not there.
    w.notADialog = reinterpret_cast<WindowHandle>(std::uintptr_t{0xBAD0});

    // other.exe cannot be opened; waited.exe is listed twice.
    kv::lists::AddToProcessList("missing.exe");
    kv::lists::AddToProcessList("OTHER.exe");
    kv::lists::AddToProcessList("Waited.exe");
    // In list mode this second entry leads to another OpenProcess call for a process the first
    // entry may already have ended.
    kv::lists::AddToProcessList("waited.EXE");
    // Filters can overlap. The window of APP.EXE matches this one by class and the last one by its
    // cut title, so a pass over the whole list without failures posts two close messages to it.
    kv::lists::AddToWindowFilterList("AppClass", "", 0);
    kv::lists::AddToWindowFilterList("", "Other", 1);
    kv::lists::AddToWindowFilterList("UpdClass", "Owned", 1);
    kv::lists::AddToWindowFilterList("", std::string(255, 'T').c_str(), 0);

    // The listed processes end during the waiting text's seventh pause.
    const std::uint32_t waited = w.waited, other = w.other;
    // The pids are captured by value because the callback runs after this function has returned
    // and its locals are gone.
    sim::sys().onSleep = [waited, other](int sleeps) {
        if (sleeps != World::kListedEndAfterSleeps) return;
        sim::EndProcess(waited);
        sim::EndProcess(other);
    };
    return w;
}

// ---- The reference model ---------------------------------------------------

struct Injection {
    // The nth call of op, counted from 1, yields value in place of its normal result. The model
    // consults lastError for snapshots alone.
    Op op;
    int nth;
    std::intptr_t value;
    std::uint32_t lastError;
};

class Model {
public:
    // Copies the simulated system and both lists as they are now, so a Model must be built after
    // BuildWorld and before the export runs. From then on the two sides change separate copies.
    Model(const World& world, std::optional<Injection> injection)
        : world_(world), sys_(sim::sys()), injection_(injection) {
        for (const auto& name : kv::lists::processList()) processList.push_back(name.c_str());
        for (const auto& f : kv::lists::windowFilterList()) {
            filters.push_back({f.className.c_str(), f.windowTitle.c_str(), f.includeOwned});
        }
    }

    // Returns nothing for exports without a result, matching RunExport, so the two optionals can
    // be compared for every row.
    std::optional<int> Run(const Call& call) {
        switch (call.which) {
            case Export::TestForProcess: return TestForProcess(call.a);
            case Export::TerminateProcess: TerminateProcess(call.a); return std::nullopt;
            case Export::ByModule: return ByModule(call.a, call.n);
            case Export::Updater: return Updater(call.n);
            case Export::CloseWindows:
                // List mode applies only when both texts are empty; one text is enough to make a
                // single pass with the given arguments.
                if (!call.a.empty() || !call.b.empty()) {
                    // Any nonzero includeOwned becomes 1, the form Pass expects.
                    Pass({call.a, call.b, call.n != 0 ? 1 : 0});
                } else {
                    for (const auto& filter : filters) Pass(filter);
                }
                return std::nullopt;
            case Export::Dots:
                Dots(call.a, call.realDialog ? world_.dialog : world_.notADialog, call.b);
                return std::nullopt;
        }
        return std::nullopt;
    }

    const sim::System& system() const { return sys_; }
    const std::map<Op, int>& counts() const { return counts_; }

    std::vector<std::string> processList;
    std::vector<Filter> filters;

private:
    // Holds copies, so a process that ends during a walk is still visited. Code acting on an entry
    // must look the process up again through Running.
    struct Snapshot {
        std::vector<std::pair<std::uint32_t, std::string>> processes;
        std::vector<sim::SimThread> threads;
        std::vector<std::string> modules;
    };

    // Counts the call; the injected value when this is the call that fails.
    std::optional<std::intptr_t> Injected(Op op) {
        // Counting comes before the check, so the failing call is included in the totals and the
        // first call has number 1.
        const int count = ++counts_[op];
        if (injection_ && injection_->op == op && injection_->nth == count) return injection_->value;
        return std::nullopt;
    }

    // Null for a pid that is unknown or has ended. The pointer stays valid because the model never
    // adds or removes processes; it only marks them as ended.
    sim::SimProcess* Running(std::uint32_t pid) {
        for (auto& p : sys_.processes) {
            if (p.pid == pid && p.running) return &p;
        }
        return nullptr;
    }

    sim::SimWindow* Existing(WindowHandle window) {
        for (auto& w : sys_.windows) {
            if (w.handle == window && w.exists) return &w;
        }
        return nullptr;
    }

    void End(std::uint32_t pid) {
        for (auto& p : sys_.processes) {
            if (p.pid == pid) p.running = false;
        }
        // Windows know their thread, not their process, so the owner is found through the thread
        // table. A window of an ended process no longer receives posts or visits.
        for (auto& w : sys_.windows) {
            for (const auto& t : sys_.threads) {
                if (t.tid == w.threadId && t.ownerPid == pid) w.exists = false;
            }
        }
    }

    // A snapshot that fails with ERROR_BAD_LENGTH is taken again at once, up
    // to the library's number of attempts; its last error is read after each
    // failed attempt but the last.
    std::optional<Snapshot> TakeSnapshot(std::uint32_t flags, std::uint32_t pid) {
        // With ERROR_BAD_LENGTH injected at the first call, attempt 1 fails, the last error is
        // read once and attempt 2 succeeds, so the caller sees no failure but the totals show one
        // more snapshot call.
        for (int attempt = 1;; ++attempt) {
            std::uint32_t error = 0;
            auto snapshot = TakeSnapshotOnce(flags, pid, error);
            if (snapshot || attempt == kv::process::kSnapshotAttempts) return snapshot;
            (void)Injected(Op::GetLastError);
            // Goes by the error of the failed attempt itself. An injected GetLastError failure is
            // counted but does not change this decision.
            if (error != sim::kErrorBadLength) return std::nullopt;
        }
    }

    // The system's own failures (a process that has ended, modules that may
    // not be read) never leave ERROR_BAD_LENGTH.
    std::optional<Snapshot> TakeSnapshotOnce(std::uint32_t flags, std::uint32_t pid,
                                             std::uint32_t& error) {
        error = sim::kErrorAccessDenied;
        // The injection is consulted before the system's state, so the call is counted even when
        // the process has ended or its modules cannot be read.
        if (Injected(Op::CreateToolhelp32Snapshot)) {
            error = injection_->lastError;
            return std::nullopt;
        }
        Snapshot s;
        if (flags & 2) {
            for (const auto& p : sys_.processes) {
                if (p.running) s.processes.emplace_back(p.pid, p.exeFile);
            }
        }
        if (flags & 4) {
            for (const auto& t : sys_.threads) {
                if (Running(t.ownerPid)) s.threads.push_back(t);
            }
        }
        // Tests for the exact value, not the bit. The snapshots taken with 15 and pid 0 also
        // contain bit 8, and a bit test would send them here to look up a process with pid 0.
        if (flags == 8) {
            const sim::SimProcess* p = Running(pid);
            // An ended process and one with unreadable modules fail alike, leaving the
            // access-denied error set above, so no second attempt follows.
            if (p == nullptr || !p->modulesReadable) return std::nullopt;
            s.modules = p->modules;
        }
        return s;
    }

    // A failing close is counted and otherwise ignored; no result depends on it.
    void Close() { (void)Injected(Op::CloseHandle); }

    // A walk step counts only when it yields exactly 1; visit returns false to stop.
    template <class T, class Visit>
    void Walk(Op first, Op next, const std::vector<T>& items, Visit visit) {
        // The step that finds the end is a call too: three items all visited cost one first and
        // three next calls, and an empty list costs one first call. When visit stops the walk, no
        // further call is made.
        for (std::size_t i = 0;; ++i) {
            const bool failed = Injected(i == 0 ? first : next).has_value();
            if (failed || i >= items.size()) return;
            if (!visit(items[i])) return;
        }
    }

    // Empty when the process could not be opened, else TerminateProcess's result.
    std::optional<int> TryTerminate(std::uint32_t pid) {
        // Counted before the process is looked up, because the library still makes the call for a
        // process that has ended since the snapshot.
        const bool openFailed = Injected(Op::OpenProcess).has_value();
        sim::SimProcess* p = Running(pid);
        // Records attempts on a running process, including those that fail. An ended process gets
        // no mark here, though its OpenProcess call is in the totals.
        if (p != nullptr) ++p->openCalls;
        if (openFailed || p == nullptr || !p->canOpen) return std::nullopt;
        const auto injected = Injected(Op::TerminateProcess);
        ++p->terminateCalls;
        int result = p->running ? p->terminateResult : 0;
        if (injected) result = static_cast<int>(*injected);
        // Only a result of exactly 1 ends the process. Any other injected value leaves it and its
        // windows in place, and the handle is closed either way.
        if (result == 1) End(pid);
        Close();
        return result;
    }

    // An empty entry matches a process whose name is empty, since Same accepts two empty strings.
    bool ListedName(const std::string& exe) {
        for (const auto& name : processList) {
            if (Same(exe, name)) return true;
        }
        return false;
    }

    int TestForProcess(const std::string& name) {
        auto snapshot = TakeSnapshot(2, 0);
        // A failed snapshot gives the same answer as a process that is not running, and there is
        // no handle to close.
        if (!snapshot) return 0;
        bool found = false;
        Walk(Op::Process32First, Op::Process32Next, snapshot->processes, [&](const auto& p) {
            // An empty argument switches to the process list. Dots relies on this by passing an
            // empty name on each tick.
            found = name.empty() ? ListedName(p.second) : Same(p.second, name);
            return !found;
        });
        Close();
        return found ? 1 : 0;
    }

    void TerminateProcess(const std::string& name) {
        auto snapshot = TakeSnapshot(2, 0);
        if (!snapshot) return;
        Walk(Op::Process32First, Op::Process32Next, snapshot->processes, [&](const auto& p) {
            if (!name.empty()) {
                // The walk does not stop at a match, so "app.exe" reaches both app.exe and
                // APP.EXE.
                if (Same(p.second, name)) TryTerminate(p.first);
            } else {
                // There is no break after a match: a name listed twice is tried twice. Normally
                // the second try finds the process gone, but after a failed first open it can
                // still succeed.
                for (const auto& entry : processList) {
                    if (Same(p.second, entry)) TryTerminate(p.first);
                }
            }
            return true;
        });
        Close();
    }

    int ByModule(const std::string& name, int mode) {
        // Bad arguments return before any platform call, so the expected totals stay empty.
        if (name.empty() || (mode != 0 && mode != 1)) return 0;
        auto all = TakeSnapshot(15, 0);
        if (!all) return 0;
        bool found = false;
        Walk(Op::Process32First, Op::Process32Next, all->processes, [&](const auto& p) {
            auto modules = TakeSnapshot(8, p.first);
            // A process whose modules cannot be listed is passed over; the remaining processes are
            // still examined.
            if (!modules) return true;
            Walk(Op::Module32First, Op::Module32Next, modules->modules, [&](const std::string& m) {
                if (!Same(m, name)) return true;
                // Detection ends both walks, the inner one by the false returned here and the
                // outer one through found.
                if (mode == 0) {
                    found = true;
                    return false;
                }
                // Once the process was opened, its remaining modules are not visited, whatever the
                // termination gave. found stays false in this mode, so the export returns 0 even
                // after ending processes.
                return !TryTerminate(p.first).has_value();
            });
            Close();
            return !found;
        });
        Close();
        return found ? 1 : 0;
    }

    void Post(WindowHandle window) {
        const bool failed = Injected(Op::PostMessageA).has_value();
        // The post is counted in either case, but a message is recorded only for a window that
        // still exists. Callers are not told about a failure.
        if (sim::SimWindow* w = Existing(window); w != nullptr && !failed) {
            w->posted.push_back(kv::platform::kCloseMessage);
        }
    }

    WindowHandle Owner(WindowHandle window) {
        const auto injected = Injected(Op::GetWindow);
        WindowHandle owner = nullptr;
        if (const sim::SimWindow* w = Existing(window)) owner = w->owner;
        // An injected value replaces the true owner. An injected 0 therefore makes an owned window
        // look unowned and lets it be closed.
        if (injected) owner = reinterpret_cast<WindowHandle>(*injected);
        return owner;
    }

    // The enumerations visit the windows that exist when they start and
    // still exist when their turn comes.
    template <class Visit>
    void Enumerate(Op op, std::optional<std::uint32_t> thread, Visit visit) {
        // A failed enumeration visits no window at all and is not reported to the caller.
        if (Injected(op)) return;
        std::vector<WindowHandle> handles;
        for (const auto& w : sys_.windows) {
            if (w.exists && (!thread || w.threadId == *thread)) handles.push_back(w.handle);
        }
        for (WindowHandle h : handles) {
            // The handle list was fixed above, so existence is checked again here; visitors such
            // as Pass may then dereference Existing without a null check.
            if (Existing(h) != nullptr) visit(h);
        }
    }

    int Updater(int action) {
        if (action < 0 || action > 2) return 0;
        auto all = TakeSnapshot(15, 0);
        if (!all) return 0;
        bool found = false, stop = false;
        Walk(Op::Process32First, Op::Process32Next, all->processes, [&](const auto& p) {
            // The executable name must match as a whole before a module snapshot is taken, so
            // other processes cost no module calls.
            if (!Same(p.second, "rundll32.exe")) return true;
            auto modules = TakeSnapshot(8, p.first);
            if (!modules) return true;
            Walk(Op::Module32First, Op::Module32Next, modules->modules, [&](const std::string& m) {
                if (!IsUpdaterModule(m)) return true;
                if (action == 0) {
                    // stop ends the process walk for detection alone. The other two actions set
                    // found but go on to further updater processes.
                    found = stop = true;
                    return false;
                }
                if (action == 1) {
                    // Uses the threads of the outer snapshot and runs once per matching module. A
                    // process with two such modules therefore gets two close messages in each of
                    // its unowned windows.
                    Walk(Op::Thread32First, Op::Thread32Next, all->threads, [&](const auto& t) {
                        if (t.ownerPid != p.first) return true;
                        Enumerate(Op::EnumThreadWindows, t.tid, [&](WindowHandle h) {
                            if (Owner(h) != nullptr) return;
                            Post(h);
                            // Set after the attempt, whether or not the post worked: finding an
                            // unowned window is what counts.
                            found = true;
                        });
                        return true;
                    });
                    return true;
                }
                const auto terminated = TryTerminate(p.first);
                // Not opened means the next matching module gets a try; opened means this process
                // is finished, even if it survived.
                if (!terminated) return true;
                // Survival is not success: updater2 yields 0 and does not set found by itself.
                if (*terminated == 1) found = true;
                return false;
            });
            Close();
            return !stop;
        });
        Close();
        return found ? 1 : 0;
    }

    void Pass(const Filter& filter) {
        Enumerate(Op::EnumWindows, std::nullopt, [&](WindowHandle h) {
            // The owner is asked for first even when owned windows are welcome, so GetWindow is
            // called once per visited window under every filter. Swapping the two tests would
            // change the expected call totals.
            if (Owner(h) != nullptr && filter.includeOwned == 0) return;
            const sim::SimWindow& w = *Existing(h);
            if (!filter.windowTitle.empty()) {
                const bool failed = Injected(Op::GetWindowTextA).has_value();
                // An empty title counts as a failed read. The title is checked before the class,
                // and a mismatch here means GetClassNameA is not called for this window.
                if (failed || w.title.empty() || !Same(Read255(w.title), filter.windowTitle)) return;
            }
            if (!filter.className.empty()) {
                const bool failed = Injected(Op::GetClassNameA).has_value();
                if (failed || w.className.empty() || !Same(Read255(w.className), filter.className)) {
                    return;
                }
            }
            Post(h);
        });
    }

    void Dots(const std::string& name, WindowHandle dialog, const std::string& base) {
        // The name is appended to the existing list and the whole list is then polled, so any
        // other listed process that is still running keeps the loop alive.
        processList.push_back(name);
        static const char* const kDots[] = {".", "..", "..."};
        for (int tick = 0;; ++tick) {
            const int listedRuns = TestForProcess("");
            // Nine ticks make one cycle: ticks 0, 3 and 6 write one, two and three dots, and tick
            // 9 starts again with one. The ticks between leave the text as it is.
            const int phase = tick % 9;
            if (phase % 3 == 0) {
                const bool failed = Injected(Op::SetDlgItemTextW).has_value();
                if (!failed && sys_.dialogs.count(dialog)) {
                    const std::string text = base + kDots[phase / 3];
                    sys_.controlTexts[{dialog, World::kControl}].push_back(
                        std::u16string(text.begin(), text.end()));
                }
            }
            (void)Injected(Op::Sleep);
            // The pause is counted even if Sleep was the call chosen to fail. Ending the processes
            // here mirrors the onSleep callback set by BuildWorld.
            if (++sys_.sleeps == World::kListedEndAfterSleeps) {
                End(world_.waited);
                End(world_.other);
            }
            // Checked after the text and the pause, so even a name that is not running gets one
            // text and one pause. A failed snapshot also ends the wait, because it reads as not
            // running.
            if (listedRuns != 1) break;
        }
        // Both lists are emptied, not just the name added above.
        processList.clear();
        filters.clear();
    }

    World world_;
    sim::System sys_;
    std::optional<Injection> injection_;
    std::map<Op, int> counts_;
};

// ---- Running a call for real ----------------------------------------------

std::optional<int> RunExport(const Call& call, const World& world) {
    // Must stay in step with Model::Run: each case passes the same fields of the row to the real
    // export. Absent texts go in as empty strings, not as null.
    switch (call.which) {
        case Export::TestForProcess: return KV_TestForProcess(call.a.c_str());
        case Export::TerminateProcess: KV_TerminateProcess(call.a.c_str()); return std::nullopt;
        case Export::ByModule: return KV_TerminateProcessesByModule(call.a.c_str(), call.n);
        case Export::Updater: return KV_TerminateStandaloneAUv1(call.n);
        case Export::CloseWindows:
            KV_CloseTopLevelWindows(call.a.c_str(), call.b.c_str(), call.n);
            return std::nullopt;
        case Export::Dots: {
            const std::u16string base(call.b.begin(), call.b.end());
            const WindowHandle dialog = call.realDialog ? world.dialog : world.notADialog;
            KV_AddScrollingDotsWhileProcessActive(call.a.c_str(), reinterpret_cast<KV_HWND>(dialog),
                                                  World::kControl, base.c_str());
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Keys the totals by operation name so that a mismatch prints readable text instead of enum
// numbers.
std::map<std::string, int> Named(const std::map<Op, int>& counts) {
    std::map<std::string, int> named;
    for (const auto& [op, count] : counts) named[sim::OpName(op)] = count;
    return named;
}

// Runs the call on a fresh world, with or without one failure, and compares
// everything the call can change with the model's prediction.
void RunAndCompare(const Call& call, std::optional<Injection> injection) {
    const World world = BuildWorld();
    Model model(world, injection);
    // Armed after BuildWorld, which resets the simulation, and after the model has taken its copy.
    // The model receives the same failure through its constructor.
    if (injection) sim::Fail(injection->op, injection->nth, injection->value, injection->lastError);

    const std::optional<int> result = RunExport(call, world);
    // Running the prediction after the real call is fine because the model works on its own copies
    // of the system and the lists.
    const std::optional<int> expected = model.Run(call);
    const sim::System& actual = sim::sys();
    const sim::System& predicted = model.system();

    EXPECT_EQ(result, expected) << "result";
    EXPECT_EQ(sim::OpenHandleCount(), 0u) << "a handle was left open";
    for (const auto& line : actual.misuse) ADD_FAILURE() << "platform misuse: " << line;
    // Comparing call totals catches a library that reaches the right outcome with extra, missing
    // or repeated platform calls.
    EXPECT_EQ(Named(actual.callCounts), Named(model.counts())) << "calls made";

    // Fatal, because the loop below indexes both vectors with the same i. It leaves this function
    // only, so the caller has to check for it.
    ASSERT_EQ(actual.processes.size(), predicted.processes.size());
    for (std::size_t i = 0; i < actual.processes.size(); ++i) {
        const auto& a = actual.processes[i];
        const auto& p = predicted.processes[i];
        EXPECT_EQ(a.running, p.running) << a.exeFile << " pid " << a.pid;
        EXPECT_EQ(a.openCalls, p.openCalls) << a.exeFile << " pid " << a.pid;
        EXPECT_EQ(a.terminateCalls, p.terminateCalls) << a.exeFile << " pid " << a.pid;
    }
    ASSERT_EQ(actual.windows.size(), predicted.windows.size());
    for (std::size_t i = 0; i < actual.windows.size(); ++i) {
        EXPECT_EQ(actual.windows[i].posted, predicted.windows[i].posted) << "window w" << i + 1;
    }
    EXPECT_EQ(actual.controlTexts, predicted.controlTexts);
    EXPECT_EQ(actual.sleeps, predicted.sleeps);

    // Names are compared with their exact spelling, so the list must still hold "OTHER.exe" as it
    // was added.
    std::vector<std::string> names;
    for (const auto& name : kv::lists::processList()) names.push_back(name.c_str());
    EXPECT_EQ(names, model.processList) << "process list";
    std::vector<Filter> filters;
    for (const auto& f : kv::lists::windowFilterList()) {
        filters.push_back({f.className.c_str(), f.windowTitle.c_str(), f.includeOwned});
    }
    EXPECT_TRUE(filters == model.filters) << "window filter list";
}

// A snapshot's failure is final or passing by its last error; the last
// errors of other failures are never read.
std::vector<std::uint32_t> LastErrorsOfAFailure(Op op) {
    if (op == Op::CreateToolhelp32Snapshot) return {sim::kInjectedLastError, sim::kErrorBadLength};
    return {sim::kInjectedLastError};
}

class FailureInjectionTest : public ::testing::TestWithParam<Call> {
protected:
    void SetUp() override { kv::lists::CreateLists(); }
    void TearDown() override {
        sim::Reset();
        kv::lists::DestroyLists();
    }
};

// First compares a run without failure, then counts the calls of such a run, then repeats the call
// with one failure at a time. Each repeat starts from a fresh world, so failures do not add up.
TEST_P(FailureInjectionTest, EveryOperationFailsAtFirstMiddleAndLastCall) {
    const Call& call = GetParam();
    {
        SCOPED_TRACE("no failure");
        RunAndCompare(call, std::nullopt);
    }
    // Which operations the call makes, and how often, without a failure.
    RunExport(call, BuildWorld());
    // A copy, because the runs below reset the system these counts live in.
    const std::map<Op, int> baseline = sim::sys().callCounts;
    // With no calls recorded, the loops would inject nothing and the test would pass without
    // checking a failure.
    ASSERT_FALSE(baseline.empty());

    // Positions come from the run without failure. Calls that happen only as a reaction to a
    // failure, such as an extra snapshot attempt, are compared but not failed themselves.
    for (const auto& [op, count] : baseline) {
        // Five calls give positions 1, 3 and 5; two give 1 and 2; a single one gives just 1. The
        // set drops the repeats.
        const std::set<int> positions = {1, (count + 1) / 2, count};
        for (const int nth : positions) {
            for (const std::intptr_t value : sim::FailureValues(op)) {
                for (const std::uint32_t lastError : LastErrorsOfAFailure(op)) {
                    SCOPED_TRACE(std::string(sim::OpName(op)) + " call " + std::to_string(nth) +
                                 " of " + std::to_string(count) + " yields " +
                                 std::to_string(value) + ", last error " +
                                 std::to_string(lastError));
                    RunAndCompare(call, Injection{op, nth, value, lastError});
                    ++combinationsInjected;
                    // A fatal assertion inside RunAndCompare returns only from there. Without this
                    // check the loops would go on and repeat the same mismatch.
                    if (::testing::Test::HasFatalFailure()) return;
                }
            }
        }
    }
}

// The labels become test names, so they must be unique and made of letters, digits or underscores.
// Several rows spell a name in a different case from BuildWorld to exercise the comparison.
const Call kCalls[] = {
    {"TestLateName", Export::TestForProcess, "RUNDLL32.exe"},
    {"TestAbsentName", Export::TestForProcess, "absent.exe"},
    {"TestListMode", Export::TestForProcess, ""},
    {"TerminateByName", Export::TerminateProcess, "app.exe"},
    {"TerminateListMode", Export::TerminateProcess, ""},
    {"ModuleDetect", Export::ByModule, "shell32.dll", "", 0},
    {"ModuleDetectAbsent", Export::ByModule, "absent.dll", "", 0},
    {"ModuleTerminate", Export::ByModule, "m.dll", "", 1},
    {"UpdaterDetect", Export::Updater, "", "", 0},
    {"UpdaterCloseWindows", Export::Updater, "", "", 1},
    {"UpdaterTerminate", Export::Updater, "", "", 2},
    {"CloseClassAndTitle", Export::CloseWindows, "appclass", "APP", 1},
    {"CloseTitleOnly", Export::CloseWindows, "", std::string(255, 't'), 0},
    {"CloseListMode", Export::CloseWindows, "", "", 0},
    {"DotsUntilTheProcessEnds", Export::Dots, "waited.exe", "Wait"},
    {"DotsWithoutADialog", Export::Dots, "WAITED.EXE", "", 0, false},
};

INSTANTIATE_TEST_SUITE_P(Exports, FailureInjectionTest, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<Call>& info) {
                             return std::string(info.param.label);
                         });

// GoogleTest runs an environment's TearDown after the last test, when the counter is complete.
class ReportCombinations : public ::testing::Environment {
public:
    void TearDown() override {
        std::printf("failure combinations injected: %d\n", combinationsInjected);
    }
};
// Registered during static initialisation, before the tests start. GoogleTest takes ownership of
// the object, so it must not be deleted here.
const auto* const kReport = ::testing::AddGlobalTestEnvironment(new ReportCombinations);

}  // namespace
