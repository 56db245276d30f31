#include "korvel_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace e2e {
namespace {

// Under Wine a process that is being started shows in a process snapshot
// with an empty name, and an empty entry of the process list matches exactly
// such a process. A list-mode call over a list holding an empty name would
// so find, and a termination end, whatever process another test is starting
// at that moment. A test that runs beside others (KORVEL_SIDE_BY_SIDE=1, set
// by tests/e2e/CMakeLists.txt) therefore never lists an empty name: such a
// call fails that test and is not passed on.
bool SideBySide() {
    static const bool sideBySide = [] {
        const char* value = std::getenv("KORVEL_SIDE_BY_SIDE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return sideBySide;
}

constexpr char kEmptyNameBesideOthers[] =
    "an empty name listed by a test that runs side by side: it would match the processes other "
    "tests are starting; list it only in a test that runs alone";

decltype(&KV_AddToProcessList) realAddToProcessList = nullptr;
decltype(&KV_AddScrollingDotsWhileProcessActive) realAddScrollingDots = nullptr;

void KV_CALL AddToProcessListBesideOthers(const char* exeName) {
    if (exeName != nullptr && exeName[0] == '\0') {
        ADD_FAILURE() << "KV_AddToProcessList(\"\"): " << kEmptyNameBesideOthers;
        return;
    }
    realAddToProcessList(exeName);
}

void KV_CALL AddScrollingDotsBesideOthers(const char* exeName, KV_HWND dialog, int controlId,
                                          const KV_UTF16* baseText) {
    if (exeName != nullptr && exeName[0] == '\0') {
        ADD_FAILURE() << "KV_AddScrollingDotsWhileProcessActive(\"\", ...): " << kEmptyNameBesideOthers;
        return;
    }
    realAddScrollingDots(exeName, dialog, controlId, baseText);
}

template <class Function>
void Resolve(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

KorvelLibrary::KorvelLibrary(const char* path) : module_(LoadLibraryA(path)) {
    if (module_ == nullptr) return;
    Resolve(module_, "KV_AddScrollingDotsWhileProcessActive", api_.AddScrollingDotsWhileProcessActive);
    Resolve(module_, "KV_AddToProcessList", api_.AddToProcessList);
    Resolve(module_, "KV_AddToWindowFilterList", api_.AddToWindowFilterList);
    Resolve(module_, "KV_ClearAllLists", api_.ClearAllLists);
    Resolve(module_, "KV_ClearProcessList", api_.ClearProcessList);
    Resolve(module_, "KV_ClearWindowFilterList", api_.ClearWindowFilterList);
    Resolve(module_, "KV_CloseTopLevelWindows", api_.CloseTopLevelWindows);
    Resolve(module_, "KV_TerminateProcess", api_.TerminateProcess);
    Resolve(module_, "KV_TerminateProcessesByModule", api_.TerminateProcessesByModule);
    Resolve(module_, "KV_TerminateStandaloneAUv1", api_.TerminateStandaloneAUv1);
    Resolve(module_, "KV_TestForProcess", api_.TestForProcess);
    if (SideBySide() && complete()) {
        realAddToProcessList = api_.AddToProcessList;
        realAddScrollingDots = api_.AddScrollingDotsWhileProcessActive;
        api_.AddToProcessList = AddToProcessListBesideOthers;
        api_.AddScrollingDotsWhileProcessActive = AddScrollingDotsBesideOthers;
    }
}

KorvelLibrary::~KorvelLibrary() {
    if (module_ != nullptr) FreeLibrary(module_);
}

bool KorvelLibrary::complete() const {
    return api_.AddScrollingDotsWhileProcessActive && api_.AddToProcessList &&
           api_.AddToWindowFilterList && api_.ClearAllLists && api_.ClearProcessList &&
           api_.ClearWindowFilterList && api_.CloseTopLevelWindows && api_.TerminateProcess &&
           api_.TerminateProcessesByModule && api_.TerminateStandaloneAUv1 && api_.TestForProcess;
}

std::string ProgramFolder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

}  // namespace e2e
