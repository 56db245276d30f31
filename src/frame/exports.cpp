// The exported functions: each checks its pointers and calls one subsystem.
// Null text pointers are outside the contract; they make a call return at
// once. Nothing throws across this boundary: every subsystem call is noexcept.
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
    kv::lists::AddToWindowFilterList(className, windowTitle, includeOwned);
}

void KV_CALL KV_ClearAllLists(void) { kv::lists::ClearAllLists(); }

void KV_CALL KV_ClearProcessList(void) { kv::lists::ClearProcessList(); }

void KV_CALL KV_ClearWindowFilterList(void) { kv::lists::ClearWindowFilterList(); }

void KV_CALL KV_CloseTopLevelWindows(const char* className, const char* windowTitle,
                                     int includeOwned) {
    if (className == nullptr || windowTitle == nullptr) return;
    kv::windows::CloseTopLevelWindows(className, windowTitle, includeOwned);
}

void KV_CALL KV_TerminateProcess(const char* exeName) {
    if (exeName == nullptr) return;
    kv::process::TerminateProcessByName(exeName);
}

int KV_CALL KV_TerminateProcessesByModule(const char* moduleName, int mode) {
    if (moduleName == nullptr) return 0;
    return kv::process::TerminateProcessesByModule(moduleName, mode);
}

int KV_CALL KV_TerminateStandaloneAUv1(int action) {
    return kv::process::TerminateStandaloneUpdater(action);
}

int KV_CALL KV_TestForProcess(const char* exeName) {
    if (exeName == nullptr) return 0;
    return kv::process::TestForProcess(exeName);
}

}  // extern "C"
