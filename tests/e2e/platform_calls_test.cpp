// What Korvel.dll asks of Windows, read at the DLL's own import table: the
// entry of every platform operation points at a recorder that notes the
// arguments and passes the call on (support/platform_call_recorder.h), while
// the library works on real helper processes and windows. The unit tests stop
// at the platform interface and Wine grants any access asked for, so this is
// where a wrong flag, access right, record size or count in the Win32 layer
// shows. Every helper is of the build's own kind: Wine 8 fails a 64-bit
// caller's module snapshot of a 32-bit process (error 998), so the cases
// across the two kinds are the unit tests' (tests/unit/architecture_test.cpp).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "helper_process.h"
#include "helpers/kv_window_host.h"
#include "korvel_host.h"
#include "platform_call_recorder.h"
#include "updater_probe_host.h"

namespace {

using e2e::Describe;
using e2e::PlatformCall;
using e2e::PlatformOp;
using Calls = std::vector<PlatformCall>;

// What Windows takes from a caller of this build's architecture, written out
// here rather than taken from a header, so that a wrong value anywhere on the
// way shows.
constexpr bool kX64 = sizeof(void*) == 8;
constexpr DWORD kProcessRecordSize = kX64 ? 304 : 296;  // PROCESSENTRY32
constexpr DWORD kModuleRecordSize = kX64 ? 568 : 548;   // MODULEENTRY32
constexpr DWORD kThreadRecordSize = 28;                 // THREADENTRY32
constexpr DWORD kSnapProcesses = 2;                     // TH32CS_SNAPPROCESS
constexpr DWORD kSnapAll = 15;                          // TH32CS_SNAPALL
// One process's modules: TH32CS_SNAPMODULE, and from a 64-bit caller
// TH32CS_SNAPMODULE32 too, without which Windows lists none of a 32-bit
// process's own modules.
constexpr DWORD kSnapModulesOfProcess = kX64 ? (8 | 16) : 8;
constexpr DWORD kProcessTerminate = 1;  // PROCESS_TERMINATE
constexpr UINT kOwnerWindow = 4;        // GW_OWNER
constexpr UINT kCloseMessage = 16;      // WM_CLOSE
constexpr int kTextCount = 256;         // 255 bytes of text and the NUL
constexpr DWORD kWaitTickMs = 250;
constexpr DWORD kTimeoutMs = e2e::kPatientMs;
constexpr DWORD kErrorBadLength = 24;    // ERROR_BAD_LENGTH: the snapshot is taken again
constexpr DWORD kErrorAccessDenied = 5;  // ERROR_ACCESS_DENIED: the failure stands
constexpr int kSnapshotAttempts = 8;     // the bound the README states

// Recorded results are plain integers, so the handle value is turned into one for comparing. It
// cannot be constexpr because of the reinterpret_cast. A failed snapshot gives this value, while a
// failed OpenProcess gives 0; the two must not be tested alike.
const ULONG_PTR kInvalidSnapshot = reinterpret_cast<ULONG_PTR>(INVALID_HANDLE_VALUE);

// Keeps the order of the calls but loses their places in the recording. Where a check depends on
// what comes right before or after a call, use IndicesOf instead.
Calls Only(const Calls& calls, PlatformOp op) {
    Calls kept;
    for (const PlatformCall& call : calls) {
        if (call.op == op) kept.push_back(call);
    }
    return kept;
}

// Gives places in the full recording, in rising order, so that a caller can look at the neighbours
// of a call, as ExpectOneTerminationOf does with the two calls after OpenProcess.
std::vector<std::size_t> IndicesOf(const Calls& calls, PlatformOp op) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].op == op) indices.push_back(i);
    }
    return indices;
}

// First and Next count alike here: both fill the same kind of record and both return zero when
// there is no entry to give.
bool IsProcessStep(PlatformOp op) {
    return op == PlatformOp::Process32First || op == PlatformOp::Process32Next;
}
bool IsModuleStep(PlatformOp op) {
    return op == PlatformOp::Module32First || op == PlatformOp::Module32Next;
}
bool IsThreadStep(PlatformOp op) {
    return op == PlatformOp::Thread32First || op == PlatformOp::Thread32Next;
}

// Windows file names do not differ by case, so neither do these. The lengths are compared first
// because _stricmp stops at the first NUL.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && _stricmp(a.c_str(), b.c_str()) == 0;
}

// Every handle the library got (a snapshot or a process handle) is closed
// exactly once, the last one taken first: a process handle before the module
// snapshot it was found in, a module snapshot before the outer snapshot. Walk
// steps and TerminateProcess use handles that are open at the time.
void ExpectHandlesClosedOnceLastTakenFirst(const Calls& calls) {
    // Used as a stack: the handle taken last is at the back. For an outer snapshot S, a module
    // snapshot M and a process handle P it grows to S, M, P, and the closes must come as P, M, S.
    // Handles leave it when closed, so a value that the system hands out again later counts as a
    // new handle.
    std::vector<ULONG_PTR> open;
    // Counted apart from the stack, which is empty again at the end of a correct recording and so
    // cannot show that there was anything to close.
    std::size_t taken = 0;
    for (const PlatformCall& call : calls) {
        // Looked up before the switch changes the stack, so it tells whether the handle was open
        // when the call was made.
        const bool held = std::find(open.begin(), open.end(), call.handle) != open.end();
        switch (call.op) {
            case PlatformOp::CreateToolhelp32Snapshot:
                // A failed snapshot gives nothing to close. Pushing its value would report a
                // handle left open after each failure that a test brings about.
                if (call.result != kInvalidSnapshot) open.push_back(call.result), ++taken;
                break;
            case PlatformOp::OpenProcess:
                if (call.result != 0) open.push_back(call.result), ++taken;
                break;
            case PlatformOp::CloseHandle:
                if (!open.empty() && open.back() == call.handle) {
                    open.pop_back();
                } else if (held) {
                    ADD_FAILURE() << Describe(call) << " closes a handle out of order";
                    // Taken out in spite of the wrong order, so that the same handle is not
                    // reported a second time as never closed, and later calls are judged against
                    // what is really open.
                    open.erase(std::find(open.begin(), open.end(), call.handle));
                } else {
                    ADD_FAILURE() << Describe(call) << " closes a handle it does not hold";
                }
                break;
            case PlatformOp::Process32First:
            case PlatformOp::Process32Next:
            case PlatformOp::Module32First:
            case PlatformOp::Module32Next:
            case PlatformOp::Thread32First:
            case PlatformOp::Thread32Next:
            case PlatformOp::TerminateProcess:
                EXPECT_TRUE(held) << Describe(call) << " on a handle that is not open";
                break;
            default:
                break;
        }
    }
    // A recording without any handle would pass all the checks above, so it is made a failure of
    // its own.
    EXPECT_GT(taken, 0u) << "no handle was taken at all";
    for (const ULONG_PTR handle : open) {
        ADD_FAILURE() << "handle 0x" << std::hex << handle << " is never closed";
    }
}

// What every snapshot walk hands the system: it begins with one snapshot of
// every process (pid 0) with `outerFlags`; every step gets a record of this
// architecture's size, and module and thread records come zero-filled to
// their first step; the process and thread walks run on the outer snapshot;
// each module snapshot has this architecture's flags and is of the process the
// outer walk stands on.
void ExpectWalkContract(const Calls& calls, DWORD outerFlags) {
    SCOPED_TRACE(Describe(calls));
    // A fatal failure here leaves this function but not the test that called it. It has to come
    // before front(), which needs a call to refer to.
    ASSERT_FALSE(calls.empty());
    const PlatformCall& outer = calls.front();
    ASSERT_EQ(outer.op, PlatformOp::CreateToolhelp32Snapshot);
    EXPECT_EQ(outer.flags, outerFlags);
    EXPECT_EQ(outer.processId, 0u);
    ASSERT_NE(outer.result, kInvalidSnapshot) << "the system gave no snapshot";

    // The process that the outer walk stands on, kept up to date by the process steps. Module
    // snapshots are held against it as the loop meets them.
    DWORD walkedPid = 0;
    bool onProcess = false;
    for (std::size_t i = 1; i < calls.size(); ++i) {
        const PlatformCall& call = calls[i];
        if (IsProcessStep(call.op)) {
            EXPECT_EQ(call.recordSize, kProcessRecordSize) << "step " << i;
            EXPECT_EQ(call.handle, outer.result) << "step " << i;
            // A step that returns zero has run off the end of the list and its record names no
            // process. Clearing the flag then makes a module snapshot after the walk's end a
            // failure.
            onProcess = call.result != 0;
            walkedPid = call.recordProcessId;
        } else if (IsModuleStep(call.op)) {
            EXPECT_EQ(call.recordSize, kModuleRecordSize) << "step " << i;
            // Only the first step of a walk is held to the zero-fill rule; for later steps the
            // record's size is what counts.
            if (call.op == PlatformOp::Module32First) {
                EXPECT_TRUE(call.recordZeroFilled) << "step " << i;
            }
        } else if (IsThreadStep(call.op)) {
            // Thread steps have no snapshot of their own. An outer snapshot taken with kSnapAll
            // holds processes and threads both, so the two walks must use the same handle.
            EXPECT_EQ(call.recordSize, kThreadRecordSize) << "step " << i;
            EXPECT_EQ(call.handle, outer.result) << "step " << i;
            if (call.op == PlatformOp::Thread32First) {
                EXPECT_TRUE(call.recordZeroFilled) << "step " << i;
            }
        } else if (call.op == PlatformOp::CreateToolhelp32Snapshot) {
            // The result is not looked at here, so an attempt that fails is held to the same flags
            // and process as one that succeeds. A repeated snapshot therefore has to ask for
            // exactly what the failed one did.
            EXPECT_EQ(call.flags, kSnapModulesOfProcess) << "call " << i;
            EXPECT_TRUE(onProcess) << "call " << i << ": a module snapshot outside the process walk";
            EXPECT_EQ(call.processId, walkedPid) << "call " << i;
        }
    }
    // The loop above checks what is asked for; this second pass over the same calls checks the
    // lifetime of the handles.
    ExpectHandlesClosedOnceLastTakenFirst(calls);
}

// One termination: OpenProcess for termination alone, not inherited, of
// `pid`; TerminateProcess with exit code 0 on the handle it gave, then that
// handle closed at once.
void ExpectOneTerminationOf(const Calls& calls, DWORD pid) {
    SCOPED_TRACE(Describe(calls));
    // Places are needed rather than copies, because the TerminateProcess and the CloseHandle are
    // looked for at the next two places. Any call between them, even a harmless one, fails the
    // check.
    const auto opens = IndicesOf(calls, PlatformOp::OpenProcess);
    ASSERT_EQ(opens.size(), 1u);
    const std::size_t at = opens.front();
    const PlatformCall& open = calls[at];
    // Compared for equality, not for containing the bit: a request for more rights than
    // termination would still work here but could be refused by a system that grants termination
    // alone.
    EXPECT_EQ(open.access, kProcessTerminate);
    EXPECT_EQ(open.inherit, FALSE);
    EXPECT_EQ(open.processId, pid);
    ASSERT_NE(open.result, 0u) << "the system refused the handle";
    // Makes sure that both calls[at + 1] and calls[at + 2] exist before they are read.
    ASSERT_LT(at + 2, calls.size());
    const PlatformCall& terminate = calls[at + 1];
    EXPECT_EQ(terminate.op, PlatformOp::TerminateProcess);
    EXPECT_EQ(terminate.handle, open.result);
    EXPECT_EQ(terminate.exitCode, 0u);
    const PlatformCall& close = calls[at + 2];
    EXPECT_EQ(close.op, PlatformOp::CloseHandle);
    EXPECT_EQ(close.handle, open.result);
    // The checks above cover the call right after the open. This one rules out another
    // TerminateProcess elsewhere in the recording.
    EXPECT_EQ(Only(calls, PlatformOp::TerminateProcess).size(), 1u);
}

// Text reads: the count that leaves room for 255 bytes and the NUL, into
// memory that can take that many.
void ExpectTextReadsOfFullSize(const Calls& calls) {
    // A recording with no text reads passes, since there is nothing to compare. A test that needs
    // reads to have happened must say so itself, as the close test does with its checks for
    // non-empty lists.
    for (const PlatformOp op : {PlatformOp::GetWindowTextA, PlatformOp::GetClassNameA}) {
        for (const PlatformCall& read : Only(calls, op)) {
            EXPECT_EQ(read.count, kTextCount) << Describe(read);
            EXPECT_TRUE(read.bufferWritable) << Describe(read);
        }
    }
}

// Checks that `windows` were each sent one plain WM_CLOSE and that no other window was sent a
// message. Both lists are sorted before the comparison, so the order in which the system lists
// windows does not matter, while repeats do: two posts to A against an expected {A} give lists of
// two and one and fail.
void ExpectCloseRequestsTo(const Calls& calls, const std::vector<HWND>& windows) {
    const Calls posts = Only(calls, PlatformOp::PostMessageA);
    std::vector<ULONG_PTR> posted;
    for (const PlatformCall& post : posts) {
        EXPECT_EQ(post.message, kCloseMessage) << Describe(post);
        EXPECT_EQ(post.wParam, 0u) << Describe(post);
        EXPECT_EQ(post.lParam, 0) << Describe(post);
        // PostMessageA returns nonzero when the message is queued. That says nothing of its being
        // handled; the updater test asks the probe for that.
        EXPECT_NE(post.result, 0u) << Describe(post) << ": the system did not queue it";
        posted.push_back(post.handle);
    }
    std::vector<ULONG_PTR> expected;
    for (const HWND window : windows) expected.push_back(reinterpret_cast<ULONG_PTR>(window));
    std::sort(posted.begin(), posted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(posted, expected) << Describe(calls);
}

// The base of all the tests here: the library, the recorder on its import table and the helper
// processes a test has started. Tests start their helpers first, run the library inside Record,
// then check the returned calls together with what became of the helpers.
class PlatformCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(korvel_.complete());
        std::string missing;
        // All names are gathered before the check, so one failed run lists every import that could
        // not be patched. Going on without them would let calls pass unrecorded and make the
        // checks on the recording meaningless.
        for (const std::string& name : recorder_.unpatched()) missing += " " + name;
        ASSERT_TRUE(missing.empty()) << "Korvel.dll imports these under another name or not at all:"
                                     << missing;
        // The library looks through all processes of the system, so helper names carry this test
        // program's process id. For process 4321 the sleeper is kvCallsSleeper4321.exe, which a
        // second test program running beside this one will not match.
        tag_ = std::to_string(GetCurrentProcessId());
        folder_ = e2e::MakeTempFolder("calls");
    }

    void TearDown() override { korvel_->ClearAllLists(); }

    // The return value is the list of calls, so whatever the action finds out has to leave it
    // through captured variables, as `found` does in the tests.
    template <class Action>
    Calls Record(Action&& action) {
        return recorder_.Record(action);
    }

    // Starts a helper and waits for its ready line, so that the library does not walk the
    // processes before the helper is up. The helpers are held by pointer, which keeps the returned
    // reference good when a later helper makes the vector grow. Failures are recorded without
    // leaving, because gtest's ASSERT macros need a function that returns void.
    e2e::HelperProcess& Track(const std::string& commandLine, const std::string& what) {
        helpers_.push_back(std::make_unique<e2e::HelperProcess>(commandLine));
        e2e::HelperProcess& helper = *helpers_.back();
        EXPECT_TRUE(helper.started()) << what;
        const auto line = helper.WaitForLine("ready");
        EXPECT_TRUE(line.has_value()) << what;
        return helper;
    }

    // The sleeper helper copied as `exeName`, running.
    e2e::HelperProcess& StartSleeper(const std::string& exeName) {
        const std::string exe =
            e2e::CopyProgram(e2e::ProgramFolder() + "kv_sleeper.exe", folder_, exeName);
        return Track(e2e::Quote(exe), exeName);
    }

    // The loader helper copied as `exeName`, with the probe module copied as
    // `moduleName` loaded.
    e2e::HelperProcess& StartLoader(const std::string& exeName, const std::string& moduleName) {
        const std::string exe =
            e2e::CopyProgram(e2e::ProgramFolder() + "kv_module_loader.exe", folder_, exeName);
        const std::string module =
            e2e::CopyProgram(e2e::ProgramFolder() + "kv_probe.dll", folder_, moduleName);
        return Track(e2e::Quote(exe) + " " + e2e::Quote(module), exeName);
    }

    // Waits for the exit before reading the code. The expected 0 is the exit code that the library
    // hands to TerminateProcess, as ExpectOneTerminationOf checks.
    static void ExpectTerminated(e2e::HelperProcess& helper, const std::string& what) {
        ASSERT_TRUE(helper.WaitExit(kTimeoutMs)) << what << " still runs";
        EXPECT_EQ(helper.exitCode(), std::optional<DWORD>(0)) << what;
    }

    // Must stay declared before recorder_, which is built from its module. Members are destroyed
    // in reverse order, so the recorder also goes while the library object still exists.
    e2e::KorvelLibrary korvel_;
    e2e::PlatformCallRecorder recorder_{korvel_.module()};
    std::string tag_, folder_;
    // Declared last and so destroyed first, before the recorder and the library.
    std::vector<std::unique_ptr<e2e::HelperProcess>> helpers_;
};

// ---- Processes by name -------------------------------------------------------

TEST_F(PlatformCalls, TestForProcessWalksOneProcessSnapshotWithTheRecordSizeAtEveryStep) {
    const std::string name = "kvCallsSleeper" + tag_ + ".exe";
    const std::string absent = "kvCallsAbsent" + tag_ + ".exe";
    e2e::HelperProcess& sleeper = StartSleeper(name);
    ASSERT_FALSE(HasFatalFailure());

    // Starts at -1, which is neither of the two expected answers, so a value left unset cannot
    // pass for "not running".
    int found = -1, missed = -1;
    const Calls hit = Record([&] { found = korvel_->TestForProcess(name.c_str()); });
    const Calls miss = Record([&] { missed = korvel_->TestForProcess(absent.c_str()); });
    EXPECT_EQ(found, 1);
    EXPECT_EQ(missed, 0);

    for (const Calls* calls : {&hit, &miss}) {
        ExpectWalkContract(*calls, kSnapProcesses);
        // Names the only operations a lookup by name may use. A module snapshot, an opened process
        // or a read of the last error would fail here, even if the answer were right.
        for (const PlatformCall& call : *calls) {
            EXPECT_TRUE(call.op == PlatformOp::CreateToolhelp32Snapshot || IsProcessStep(call.op) ||
                        call.op == PlatformOp::CloseHandle)
                << Describe(call);
        }
        EXPECT_EQ(Only(*calls, PlatformOp::CreateToolhelp32Snapshot).size(), 1u);
    }
    // The hit stops on the helper's record; the miss walks until the system has no more.
    ASSERT_GE(hit.size(), 3u);
    // The last call closes the snapshot, so the one before it is the step that ended the walk. The
    // shortest possible hit is snapshot, step, close, which is why three calls are asked for
    // above.
    const PlatformCall& lastHitStep = hit[hit.size() - 2];
    ASSERT_TRUE(IsProcessStep(lastHitStep.op)) << Describe(hit);
    EXPECT_EQ(lastHitStep.recordProcessId, sleeper.pid());
    const Calls missSteps = Only(miss, PlatformOp::Process32Next);
    ASSERT_FALSE(missSteps.empty()) << "the test program and the helper both run";
    // Zero from the last step means the system had no more entries. A nonzero result would mean
    // that the search gave up with processes still unseen.
    EXPECT_EQ(missSteps.back().result, 0u);
}

TEST_F(PlatformCalls, TerminateProcessOpensTheMatchForTerminationAloneAndClosesItAtOnce) {
    const std::string name = "kvCallsVictim" + tag_ + ".exe";
    e2e::HelperProcess& victim = StartSleeper(name);
    // A second sleeper under another name, to show that only the match is ended.
    e2e::HelperProcess& bystander = StartSleeper("kvCallsBystander" + tag_ + ".exe");
    ASSERT_FALSE(HasFatalFailure());

    const Calls calls = Record([&] { korvel_->TerminateProcess(name.c_str()); });
    ExpectWalkContract(calls, kSnapProcesses);
    ExpectOneTerminationOf(calls, victim.pid());
    ExpectTerminated(victim, name);
    EXPECT_TRUE(bystander.running());
}

// ---- Processes by module -----------------------------------------------------

TEST_F(PlatformCalls, DetectByModuleTakesEachModuleSnapshotOfTheWalkedProcess) {
    const std::string module = "kvCallsModule" + tag_ + ".dll";
    e2e::HelperProcess& loader = StartLoader("kvCallsLoader" + tag_ + ".exe", module);
    ASSERT_FALSE(HasFatalFailure());

    int found = -1;
    const Calls calls =
        Record([&] { found = korvel_->TerminateProcessesByModule(module.c_str(), KV_MODULE_DETECT); });
    EXPECT_EQ(found, 1);
    ExpectWalkContract(calls, kSnapAll);
    // Detecting needs nothing but snapshots; a process must not be opened for it.
    EXPECT_TRUE(Only(calls, PlatformOp::OpenProcess).empty()) << Describe(calls);

    // The loader's own module snapshot, and the module step that found the probe in it.
    const auto snapshots = Only(calls, PlatformOp::CreateToolhelp32Snapshot);
    // Starts after the first snapshot, which is the outer one of all processes.
    EXPECT_TRUE(std::any_of(snapshots.begin() + 1, snapshots.end(), [&](const PlatformCall& call) {
        return call.processId == loader.pid() && call.result != kInvalidSnapshot;
    })) << Describe(calls);
    // A module walk gives the program file itself first, so a DLL is found by a Next step. The
    // walk stops at the match, which makes the last such step of the recording the one that found
    // the probe.
    const Calls moduleSteps = Only(calls, PlatformOp::Module32Next);
    ASSERT_FALSE(moduleSteps.empty());
    EXPECT_TRUE(SameName(moduleSteps.back().recordName, module)) << moduleSteps.back().recordName;
    EXPECT_EQ(moduleSteps.back().recordProcessId, loader.pid());
    EXPECT_TRUE(loader.running());
}

TEST_F(PlatformCalls, TerminateByModuleOpensTheHostForTerminationAloneAndClosesInOrder) {
    const std::string module = "kvCallsDoomed" + tag_ + ".dll";
    e2e::HelperProcess& loader = StartLoader("kvCallsHost" + tag_ + ".exe", module);
    ASSERT_FALSE(HasFatalFailure());

    const Calls calls =
        Record([&] { korvel_->TerminateProcessesByModule(module.c_str(), KV_MODULE_TERMINATE); });
    ExpectWalkContract(calls, kSnapAll);
    ExpectOneTerminationOf(calls, loader.pid());
    ExpectTerminated(loader, "loader");
}

// ---- Snapshots taken again ---------------------------------------------------
// Windows fails a snapshot with ERROR_BAD_LENGTH while what it lists is
// changing; Wine never does, so the recorder fails it on cue.

// The last error is read only right after a failed snapshot.
void ExpectLastErrorReadOnlyAfterAFailedSnapshot(const Calls& calls) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].op != PlatformOp::GetLastError) continue;
        // Guards calls[i - 1]: a read of the last error as the very first call has no snapshot
        // before it.
        ASSERT_GT(i, 0u) << Describe(calls);
        EXPECT_EQ(calls[i - 1].op, PlatformOp::CreateToolhelp32Snapshot) << "call " << i;
        EXPECT_EQ(calls[i - 1].result, kInvalidSnapshot) << "call " << i;
    }
}

// From calls[at]: `count` failed attempts of the snapshot (flags, pid), each
// followed by the read of its last error but the last one when `lastRead` is
// false. Returns the index after them.
std::size_t ExpectFailedAttempts(const Calls& calls, std::size_t at, DWORD flags, DWORD pid,
                                 int count, DWORD error, bool lastRead) {
    // Hands out calls one by one and moves `at` past each. When the recording is too short it
    // reports what was expected and returns null, and the loop then ends. `at` is this function's
    // own copy; callers learn the new place from the return value.
    const auto next = [&](const char* what, int attempt) -> const PlatformCall* {
        if (at < calls.size()) return &calls[at++];
        ADD_FAILURE() << what << " of attempt " << attempt << " never came";
        return nullptr;
    };
    for (int attempt = 1; attempt <= count; ++attempt) {
        const PlatformCall* snapshot = next("the snapshot", attempt);
        if (snapshot == nullptr) break;
        EXPECT_EQ(snapshot->op, PlatformOp::CreateToolhelp32Snapshot) << Describe(*snapshot);
        EXPECT_EQ(snapshot->flags, flags) << Describe(*snapshot);
        EXPECT_EQ(snapshot->processId, pid) << Describe(*snapshot);
        EXPECT_TRUE(snapshot->failedOnCue) << Describe(*snapshot);
        // After the last permitted attempt the error no longer decides anything, so it need not be
        // read. Eight attempts with `lastRead` false are 8 snapshots and 7 reads, 15 calls.
        if (attempt == count && !lastRead) break;
        const PlatformCall* read = next("the read of the last error", attempt);
        if (read == nullptr) break;
        EXPECT_EQ(read->op, PlatformOp::GetLastError) << Describe(*read);
        EXPECT_EQ(read->result, error) << Describe(*read);
    }
    return at;
}

// Three recordings of the same lookup: two failures that pass, failures that outlast the bound,
// and an error that is not worth another try. The sleeper runs throughout, so an answer of 0 comes
// from the failed snapshots and not from a missing process.
TEST_F(PlatformCalls, AProcessSnapshotIsTakenAgainAfterABadLengthOnlyUpToTheBound) {
    const std::string name = "kvCallsRetried" + tag_ + ".exe";
    StartSleeper(name);
    ASSERT_FALSE(HasFatalFailure());

    int found = -1;
    recorder_.FailSnapshots(kSnapProcesses, 0, 2, kErrorBadLength);
    const Calls passing = Record([&] { found = korvel_->TestForProcess(name.c_str()); });
    EXPECT_EQ(found, 1) << Describe(passing);
    {
        SCOPED_TRACE(Describe(passing));
        // Two failed attempts, each with its read, take up calls 0 to 3, so the walk is expected
        // to begin at call 4.
        const std::size_t after =
            ExpectFailedAttempts(passing, 0, kSnapProcesses, 0, 2, kErrorBadLength, true);
        ASSERT_LT(after, passing.size());
        // The calls from the successful snapshot on are copied out, because ExpectWalkContract
        // takes the first call it is given for the outer snapshot and requires it to have worked.
        ExpectWalkContract(Calls(passing.begin() + after, passing.end()), kSnapProcesses);
        EXPECT_EQ(Only(passing, PlatformOp::CreateToolhelp32Snapshot).size(), 3u);
        ExpectLastErrorReadOnlyAfterAFailedSnapshot(passing);
    }

    found = -1;
    // Two more failures are set up than the library may use up. A ninth attempt would then fail as
    // well and show as extra calls, instead of succeeding and hiding behind a normal walk.
    recorder_.FailSnapshots(kSnapProcesses, 0, kSnapshotAttempts + 2, kErrorBadLength);
    const Calls lasting = Record([&] { found = korvel_->TestForProcess(name.c_str()); });
    EXPECT_EQ(found, 0) << "every attempt failed";
    // Reaching the end of the recording exactly shows that nothing follows the last failed
    // attempt: no walk step and no CloseHandle, as there is no handle to close.
    EXPECT_EQ(ExpectFailedAttempts(lasting, 0, kSnapProcesses, 0, kSnapshotAttempts,
                                   kErrorBadLength, false),
              lasting.size())
        << Describe(lasting);

    found = -1;
    recorder_.FailSnapshots(kSnapProcesses, 0, 1, kErrorAccessDenied);
    const Calls denied = Record([&] { found = korvel_->TestForProcess(name.c_str()); });
    EXPECT_EQ(found, 0);
    // One snapshot and one read of the error are two calls, and the recording must end there. Here
    // the error is read even though only one attempt is made, since it decides whether to try
    // again.
    EXPECT_EQ(ExpectFailedAttempts(denied, 0, kSnapProcesses, 0, 1, kErrorAccessDenied, true),
              denied.size())
        << "access denied is not taken again:" << Describe(denied);
}

TEST_F(PlatformCalls, AModuleSnapshotIsTakenAgainAfterABadLengthAndNotAfterAccessDenied) {
    const std::string module = "kvCallsChanging" + tag_ + ".dll";
    e2e::HelperProcess& loader = StartLoader("kvCallsChanger" + tag_ + ".exe", module);
    ASSERT_FALSE(HasFatalFailure());
    const DWORD pid = loader.pid();
    // The places of the loader's own module snapshots, failed ones included. The outer snapshot
    // has process id 0 and those of other processes have their own, so neither gets in.
    const auto ofLoader = [&](const Calls& calls) {
        std::vector<std::size_t> at;
        for (const std::size_t i : IndicesOf(calls, PlatformOp::CreateToolhelp32Snapshot)) {
            if (calls[i].processId == pid) at.push_back(i);
        }
        return at;
    };

    int found = -1;
    recorder_.FailSnapshots(kSnapModulesOfProcess, pid, 1, kErrorBadLength);
    const Calls passing =
        Record([&] { found = korvel_->TerminateProcessesByModule(module.c_str(), KV_MODULE_DETECT); });
    EXPECT_EQ(found, 1);
    // Holds for the whole recording in spite of the failure: the outer snapshot worked, the failed
    // one asked for the right process, and it adds no handle that would have to be closed.
    ExpectWalkContract(passing, kSnapAll);
    ExpectLastErrorReadOnlyAfterAFailedSnapshot(passing);
    {
        SCOPED_TRACE(Describe(passing));
        const auto at = ofLoader(passing);
        ASSERT_EQ(at.size(), 2u);
        // The failed snapshot at at[0] and its read take two calls, so the second snapshot must
        // stand at at[0] + 2. A walk step or a Sleep in between would make the places differ.
        EXPECT_EQ(ExpectFailedAttempts(passing, at[0], kSnapModulesOfProcess, pid, 1,
                                       kErrorBadLength, true),
                  at[1])
            << "taken again at once";
        EXPECT_FALSE(passing[at[1]].failedOnCue);
        EXPECT_NE(passing[at[1]].result, kInvalidSnapshot);
    }

    found = -1;
    recorder_.FailSnapshots(kSnapModulesOfProcess, pid, 1, kErrorAccessDenied);
    const Calls denied =
        Record([&] { found = korvel_->TerminateProcessesByModule(module.c_str(), KV_MODULE_DETECT); });
    EXPECT_EQ(found, 0) << "the one process with the module is passed over";
    // One refused process must not spoil the rest: the outer walk still has to follow the rules
    // and close all the handles it took.
    ExpectWalkContract(denied, kSnapAll);
    ExpectLastErrorReadOnlyAfterAFailedSnapshot(denied);
    {
        SCOPED_TRACE(Describe(denied));
        const auto at = ofLoader(denied);
        // A single snapshot of the loader in the recording means that the refusal was accepted at
        // once.
        ASSERT_EQ(at.size(), 1u);
        const std::size_t after = ExpectFailedAttempts(denied, at[0], kSnapModulesOfProcess, pid, 1,
                                                       kErrorAccessDenied, true);
        ASSERT_LT(after, denied.size());
        EXPECT_TRUE(IsProcessStep(denied[after].op)) << "the walk goes on with the next process";
    }
    EXPECT_TRUE(loader.running());
}

// ---- Top-level windows -------------------------------------------------------

class PlatformCallsWindows : public PlatformCalls {
protected:
    void SetUp() override {
        PlatformCalls::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here before its members are used.
        ASSERT_FALSE(HasFatalFailure());
        windowTag_ = "c" + tag_;
        specs_ = window_host::Windows(windowTag_);
        host_ = std::make_unique<e2e::HelperProcess>(
            e2e::Quote(e2e::ProgramFolder() + "kv_window_host.exe") + " " + windowTag_);
        const auto ready = host_->WaitForLine("ready", 20000);
        ASSERT_TRUE(ready.has_value()) << "kv_window_host did not get ready";
        // Skips the five letters of "ready". The first number is the host's thread id, read only
        // to get past it; the rest are the window handles in decimal. From "ready 12 7001 7002"
        // the windows are 7001 and 7002.
        std::istringstream fields(ready->substr(5));
        DWORD thread = 0;
        fields >> thread;
        // 32 bits are enough on x64 too, as window handles have only 32 significant bits.
        unsigned long handle = 0;
        while (fields >> handle) windows_.push_back(reinterpret_cast<HWND>(handle));
        // Window() uses the enum value as the index, so a short or long list would make it return
        // the wrong window or read past the end.
        ASSERT_EQ(windows_.size(), static_cast<std::size_t>(window_host::kWindowCount));
    }

    HWND Window(window_host::Window which) const { return windows_[which]; }
    const window_host::WindowSpec& Spec(window_host::Window which) const { return specs_[which]; }

    // The host's windows that were asked for their owner.
    std::size_t OwnerQueriesOfHostWindows(const Calls& calls) const {
        // Counts windows, not queries: any_of adds 0 or 1 for each window, so asking one window
        // twice cannot make up for another that was left out.
        std::size_t asked = 0;
        for (const HWND window : windows_) {
            const auto handle = reinterpret_cast<ULONG_PTR>(window);
            const Calls queries = Only(calls, PlatformOp::GetWindow);
            asked += std::any_of(queries.begin(), queries.end(),
                                 [&](const PlatformCall& call) { return call.handle == handle; });
        }
        return asked;
    }

    std::string windowTag_;
    std::vector<window_host::WindowSpec> specs_;
    std::unique_ptr<e2e::HelperProcess> host_;
    std::vector<HWND> windows_;
};

TEST_F(PlatformCallsWindows, CloseTopLevelWindowsReadsFullSizeTextsAndPostsAPlainClose) {
    const auto& plain = Spec(window_host::kPlain);
    const Calls calls = Record([&] {
        korvel_->CloseTopLevelWindows(plain.className.c_str(), plain.title.c_str(), 0);
    });
    SCOPED_TRACE(Describe(calls));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().op, PlatformOp::EnumWindows);
    EXPECT_EQ(Only(calls, PlatformOp::EnumWindows).size(), 1u);
    for (const PlatformCall& query : Only(calls, PlatformOp::GetWindow)) {
        EXPECT_EQ(query.command, kOwnerWindow) << Describe(query);
    }
    // Windows whose class or title does not match are to be asked as well, so the count must reach
    // the full number of the host's windows.
    EXPECT_EQ(OwnerQueriesOfHostWindows(calls), windows_.size()) << "every top-level window is asked";
    EXPECT_FALSE(Only(calls, PlatformOp::GetWindowTextA).empty());
    EXPECT_FALSE(Only(calls, PlatformOp::GetClassNameA).empty());
    ExpectTextReadsOfFullSize(calls);
    // The close goes to the plain window alone, though the recording also holds queries about the
    // host's other windows.
    ExpectCloseRequestsTo(calls, {Window(window_host::kPlain)});
}

// The host's 300-byte title matches by its first 255 bytes only when the read
// has room for all of them.
TEST_F(PlatformCallsWindows, ALongTitleIsReadToItsFirst255Bytes) {
    const std::string prefix = Spec(window_host::kLong).title.substr(0, kTextCount - 1);
    const Calls calls = Record([&] { korvel_->CloseTopLevelWindows("", prefix.c_str(), 0); });
    SCOPED_TRACE(Describe(calls));
    ExpectTextReadsOfFullSize(calls);
    const auto longWindow = reinterpret_cast<ULONG_PTR>(Window(window_host::kLong));
    const Calls reads = Only(calls, PlatformOp::GetWindowTextA);
    const auto read = std::find_if(reads.begin(), reads.end(),
                                   [&](const PlatformCall& call) { return call.handle == longWindow; });
    ASSERT_NE(read, reads.end()) << "the long title was never read";
    // GetWindowTextA returns the number of characters copied without the NUL, 256 - 1 = 255 for a
    // title that fills the buffer. With room for 128 it would return 127 and the 255-byte prefix
    // could not match.
    EXPECT_EQ(read->result, static_cast<ULONG_PTR>(kTextCount - 1));
    EXPECT_TRUE(Only(calls, PlatformOp::GetClassNameA).empty()) << "no class name was asked for";
    ExpectCloseRequestsTo(calls, {Window(window_host::kLong)});
}

// ---- The standalone updater --------------------------------------------------

class PlatformCallsUpdater : public PlatformCalls {
protected:
    void SetUp() override {
        PlatformCalls::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // The library acts on any updater it finds in the system. One that was already running
        // would be closed or ended by the tests and would upset their counts, so nothing is
        // started until none is found.
        ASSERT_EQ(korvel_->TerminateStandaloneAUv1(KV_UPDATER_DETECT), 0)
            << "an updater runs before the test started one";
        // The system's rundll32.exe hosting the probe, of this build's own kind.
        probe_ = std::make_unique<e2e::UpdaterProbeHost>(e2e::ProgramFolder() + "zelGUIProbe.dll",
                                                         "calls");
        ASSERT_TRUE(probe_->ready());
        unowned_ = ProbeWindow("probe main");
        owned_ = ProbeWindow("probe owned");
        // ProbeWindow gives null when no window has the title, and a null handle would make the
        // later comparisons meaningless.
        ASSERT_NE(unowned_, nullptr);
        ASSERT_NE(owned_, nullptr);
    }

    // Carries the wanted title into the enumeration callback and the window found back out,
    // through the one LPARAM value the system passes along.
    struct WindowSearch {
        std::string title;
        HWND found;
    };
    static BOOL CALLBACK MatchTitle(HWND window, LPARAM value) {
        auto* search = reinterpret_cast<WindowSearch*>(value);
        char text[64] = "";
        GetWindowTextA(window, text, sizeof text);
        if (search->title == text) search->found = window;
        // Always goes on to the next window, so if two had the same title the last one listed
        // would be returned.
        return TRUE;
    }
    // The probe's window of that title, found by the test itself.
    HWND ProbeWindow(const std::string& title) const {
        WindowSearch search{title, nullptr};
        // The enumeration runs to its end before it returns, so a pointer to the local `search`
        // stays valid for all the callbacks.
        EnumThreadWindows(probe_->threadId(), MatchTitle, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    // Module snapshots are taken of rundll32.exe processes only.
    static void ExpectModuleSnapshotsOfUpdaterHostsOnly(const Calls& calls) {
        std::string walked;
        for (const PlatformCall& call : calls) {
            // A step that returns zero leaves the name alone, since its record describes no
            // process.
            if (IsProcessStep(call.op) && call.result != 0) walked = call.recordName;
            // Comparing addresses leaves out the first call, the outer snapshot, which belongs to
            // no process and comes before any name is known.
            if (call.op == PlatformOp::CreateToolhelp32Snapshot && &call != &calls.front()) {
                EXPECT_TRUE(SameName(walked, "rundll32.exe")) << Describe(call) << " of " << walked;
            }
        }
    }

    std::unique_ptr<e2e::UpdaterProbeHost> probe_;
    HWND unowned_ = nullptr, owned_ = nullptr;
};

TEST_F(PlatformCallsUpdater, CloseWindowsEnumeratesTheUpdaterThreadsAndAsksEachWindowForItsOwner) {
    const DWORD pid = probe_->process().pid();
    int result = -1;
    const Calls calls = Record([&] { result = korvel_->TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS); });
    EXPECT_EQ(result, 1);
    ExpectWalkContract(calls, kSnapAll);
    ExpectModuleSnapshotsOfUpdaterHostsOnly(calls);
    SCOPED_TRACE(Describe(calls));
    EXPECT_TRUE(std::any_of(calls.begin() + 1, calls.end(), [&](const PlatformCall& call) {
        return call.op == PlatformOp::CreateToolhelp32Snapshot && call.processId == pid;
    }));

    // Each thread enumeration is of a thread the walk has just shown to belong to the updater.
    std::optional<DWORD> shownThread;
    DWORD shownOwner = 0;
    std::vector<DWORD> enumerated;
    for (const PlatformCall& call : calls) {
        if (IsThreadStep(call.op)) {
            // The step that ends the thread walk clears the value, so an enumeration made after it
            // is caught as one without a thread.
            shownThread = call.result != 0 ? std::optional<DWORD>(call.recordThreadId) : std::nullopt;
            shownOwner = call.recordProcessId;
        }
        if (call.op == PlatformOp::EnumThreadWindows) {
            ASSERT_TRUE(shownThread.has_value()) << Describe(call) << " outside the thread walk";
            EXPECT_EQ(call.threadId, *shownThread);
            // A snapshot lists the threads of all processes. The owner recorded with the thread
            // must be the updater, or windows of other programs would be enumerated.
            EXPECT_EQ(shownOwner, pid) << Describe(call);
            enumerated.push_back(call.threadId);
        }
    }
    EXPECT_NE(std::find(enumerated.begin(), enumerated.end(), probe_->threadId()), enumerated.end())
        << "the thread that owns the probe's windows";

    const Calls queries = Only(calls, PlatformOp::GetWindow);
    for (const PlatformCall& query : queries) EXPECT_EQ(query.command, kOwnerWindow) << Describe(query);
    // The owned window must have been asked too: it has to be left out because of its owner, not
    // because it was never seen.
    for (const HWND window : {unowned_, owned_}) {
        const auto handle = reinterpret_cast<ULONG_PTR>(window);
        EXPECT_TRUE(std::any_of(queries.begin(), queries.end(),
                                [&](const PlatformCall& query) { return query.handle == handle; }));
    }
    // Every window without an owner is asked: the probe's main window, and
    // any hidden window of rundll32's own on the enumerated threads.
    std::vector<HWND> unownedWindows;
    // GetWindow returns null for a window without an owner. Taking the expected list from these
    // recorded answers brings in rundll32's own windows, whose handles the test has no other way
    // to know.
    for (const PlatformCall& query : queries) {
        if (query.result == 0) unownedWindows.push_back(reinterpret_cast<HWND>(query.handle));
    }
    ExpectCloseRequestsTo(calls, unownedWindows);
    // Ties that list to windows the test found by itself. Without these two checks a wrong answer
    // about owners would be expected and posted alike, and the comparison above would still pass.
    EXPECT_NE(std::find(unownedWindows.begin(), unownedWindows.end(), unowned_), unownedWindows.end());
    EXPECT_EQ(std::find(unownedWindows.begin(), unownedWindows.end(), owned_), unownedWindows.end());

    // The recording shows what was posted; the probe's report shows what arrived. The probe counts
    // WM_CLOSE without closing, so its windows are still there to be counted, and one close for
    // the main window and none for the owned one are expected.
    const auto report = probe_->Ask();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->unowned, 1);
    EXPECT_EQ(report->owned, 0);
}

TEST_F(PlatformCallsUpdater, TerminateOpensTheUpdaterForTerminationAloneAndClosesItAtOnce) {
    int result = -1;
    const Calls calls = Record([&] { result = korvel_->TerminateStandaloneAUv1(KV_UPDATER_TERMINATE); });
    EXPECT_EQ(result, 1);
    ExpectWalkContract(calls, kSnapAll);
    ExpectModuleSnapshotsOfUpdaterHostsOnly(calls);
    // Checks that the process opened and ended is the rundll32 that hosts the probe, with its exit
    // confirmed on the next line.
    ExpectOneTerminationOf(calls, probe_->process().pid());
    ExpectTerminated(probe_->process(), "updater");
}

// ---- The waiting text --------------------------------------------------------

TEST_F(PlatformCalls, WaitingTextForANameThatDoesNotRunSetsTheTextOnceAndSleepsOneTick) {
    constexpr int kControlId = 1042;
    // A plain STATIC popup can stand in for a dialog, because SetDlgItemTextW looks for a child
    // with the given id and does not need a real dialog. Without WS_VISIBLE it is never shown.
    const HWND dialog = CreateWindowExW(0, L"STATIC", L"Korvel calls", WS_POPUP, 0, 0, 200, 60,
                                        nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(dialog, nullptr);
    // For a child window the menu argument carries the control id, hence the cast of a number to
    // HMENU. It must be the id given to the library, or the text finds no control.
    const HWND control =
        CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 180, 20, dialog,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kControlId)),
                        GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(control, nullptr);
    const std::string absent = "kvCallsNotRunning" + tag_ + ".exe";

    const Calls calls = Record([&] {
        korvel_->AddScrollingDotsWhileProcessActive(absent.c_str(), reinterpret_cast<KV_HWND>(dialog),
                                                    kControlId, L"Waiting");
    });
    // Besides the walk itself this fixes the order: the process snapshot has to be the first call,
    // before the text is set.
    ExpectWalkContract(calls, kSnapProcesses);
    SCOPED_TRACE(Describe(calls));
    const auto texts = IndicesOf(calls, PlatformOp::SetDlgItemTextW);
    const auto sleeps = IndicesOf(calls, PlatformOp::Sleep);
    ASSERT_EQ(texts.size(), 1u);
    ASSERT_EQ(sleeps.size(), 1u);
    const PlatformCall& text = calls[texts.front()];
    EXPECT_EQ(text.handle, reinterpret_cast<ULONG_PTR>(dialog));
    EXPECT_EQ(text.controlId, kControlId);
    // One tick adds one dot to the text passed in, so "Waiting" becomes "Waiting.".
    EXPECT_EQ(text.text, L"Waiting.");
    EXPECT_NE(text.result, 0u) << "the system found no such control";
    EXPECT_EQ(calls[sleeps.front()].milliseconds, kWaitTickMs);
    // Nothing may follow the Sleep, not even a CloseHandle: the snapshot has to be closed before
    // the wait and no second lookup is made.
    EXPECT_EQ(sleeps.front(), calls.size() - 1) << "the tick ends the call";
    EXPECT_LT(texts.front(), sleeps.front());

    // Read back from the control itself, to show that the recorded text was passed on and reached
    // the window.
    wchar_t shown[32] = L"";
    GetWindowTextW(control, shown, 32);
    EXPECT_STREQ(shown, L"Waiting.");
    // Destroying the popup takes its child control with it, so one call is enough.
    DestroyWindow(dialog);
}

}  // namespace
