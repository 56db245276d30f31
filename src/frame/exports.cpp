// The exported functions: each checks its pointers, turns the interface's
// int modes and flags into the subsystem's own values, calls one subsystem
// and gives its bool result as exactly 1 or 0. Null text pointers are outside the
// contract; they make a call return at once, and so does a mode that
// Korvel.h does not name. Nothing throws across this boundary: every
// subsystem call is noexcept.
#define KORVEL_BUILDING
#include "Korvel.h"

#include <type_traits>

#include "lists/name_lists.h"
#include "platform/platform.h"
#include "process/by_module.h"
#include "process/by_name.h"
#include "process/updater.h"
#include "progress/scrolling_dots.h"
#include "windows/close_windows.h"

static_assert(std::is_same_v<KV_UTF16, kv::platform::Utf16Unit>);
static_assert(sizeof(KV_HWND) == sizeof(kv::platform::WindowHandle));

namespace {

using kv::process::ModuleSearchMode;
using kv::process::UpdaterAction;

int ResultOf(bool result) { return result ? 1 : 0; }

// False for a number that names no mode; mode is then left as it was.
bool ModuleSearchModeOf(int number, ModuleSearchMode& mode) {
    switch (number) {
        case KV_MODULE_DETECT: mode = ModuleSearchMode::Detect; return true;
        case KV_MODULE_TERMINATE: mode = ModuleSearchMode::Terminate; return true;
        default: return false;
    }
}

bool UpdaterActionOf(int number, UpdaterAction& action) {
    switch (number) {
        case KV_UPDATER_DETECT: action = UpdaterAction::Detect; return true;
        case KV_UPDATER_CLOSE_WINDOWS: action = UpdaterAction::CloseWindows; return true;
        case KV_UPDATER_TERMINATE: action = UpdaterAction::Terminate; return true;
        default: return false;
    }
}

}  // namespace

extern "C" {

void KV_CALL KV_AddScrollingDotsWhileProcessActive(const char* exeName, KV_HWND dialog,
                                                   int controlId, const KV_UTF16* baseText) {
    if (exeName == nullptr || baseText == nullptr) return;
    kv::progress::AddScrollingDotsWhileProcessActive(
        exeName, reinterpret_cast<kv::platform::WindowHandle>(dialog), controlId, baseText);
}

void KV_CALL KV_AddToProcessList(const char* exeName) {
    if (exeName == nullptr) return;
    kv::lists::AddToProcessList(exeName);
}

void KV_CALL KV_AddToWindowFilterList(const char* className, const char* windowTitle,
                                      int includeOwned) {
    if (className == nullptr || windowTitle == nullptr) return;
    kv::lists::AddToWindowFilterList(className, windowTitle, includeOwned != 0);
}

void KV_CALL KV_ClearAllLists(void) { kv::lists::ClearAllLists(); }

void KV_CALL KV_ClearProcessList(void) { kv::lists::ClearProcessList(); }

void KV_CALL KV_ClearWindowFilterList(void) { kv::lists::ClearWindowFilterList(); }

void KV_CALL KV_CloseTopLevelWindows(const char* className, const char* windowTitle,
                                     int includeOwned) {
    if (className == nullptr || windowTitle == nullptr) return;
    kv::windows::CloseTopLevelWindows(className, windowTitle, includeOwned != 0);
}

void KV_CALL KV_TerminateProcess(const char* exeName) {
    if (exeName == nullptr) return;
    kv::process::TerminateProcessByName(exeName);
}

int KV_CALL KV_TerminateProcessesByModule(const char* moduleName, int mode) {
    ModuleSearchMode searchMode{};
    if (moduleName == nullptr || !ModuleSearchModeOf(mode, searchMode)) return 0;
    return ResultOf(kv::process::TerminateProcessesByModule(moduleName, searchMode));
}

int KV_CALL KV_TerminateStandaloneAUv1(int action) {
    UpdaterAction updaterAction{};
    if (!UpdaterActionOf(action, updaterAction)) return 0;
    return ResultOf(kv::process::TerminateStandaloneUpdater(updaterAction));
}

int KV_CALL KV_TestForProcess(const char* exeName) {
    if (exeName == nullptr) return 0;
    return ResultOf(kv::process::TestForProcess(exeName));
}

}  // extern "C"
