// Loads the real Korvel.dll as a host does: LoadLibraryA, then every export
// through GetProcAddress by name.
#pragma once

#include <windows.h>

#include <string>

#include "Korvel.h"

namespace e2e {

struct KorvelApi {
    decltype(&KV_AddScrollingDotsWhileProcessActive) AddScrollingDotsWhileProcessActive = nullptr;
    decltype(&KV_AddToProcessList) AddToProcessList = nullptr;
    decltype(&KV_AddToWindowFilterList) AddToWindowFilterList = nullptr;
    decltype(&KV_ClearAllLists) ClearAllLists = nullptr;
    decltype(&KV_ClearProcessList) ClearProcessList = nullptr;
    decltype(&KV_ClearWindowFilterList) ClearWindowFilterList = nullptr;
    decltype(&KV_CloseTopLevelWindows) CloseTopLevelWindows = nullptr;
    decltype(&KV_TerminateProcess) TerminateProcess = nullptr;
    decltype(&KV_TerminateProcessesByModule) TerminateProcessesByModule = nullptr;
    decltype(&KV_TerminateStandaloneAUv1) TerminateStandaloneAUv1 = nullptr;
    decltype(&KV_TestForProcess) TestForProcess = nullptr;
};

// Owns one load of the library; unloads it when destroyed.
class KorvelLibrary {
public:
    explicit KorvelLibrary(const char* path = "Korvel.dll");
    ~KorvelLibrary();
    KorvelLibrary(const KorvelLibrary&) = delete;
    KorvelLibrary& operator=(const KorvelLibrary&) = delete;

    bool loaded() const { return module_ != nullptr; }
    bool complete() const;  // every export was found
    HMODULE module() const { return module_; }
    const KorvelApi& api() const { return api_; }
    const KorvelApi* operator->() const { return &api_; }

private:
    HMODULE module_ = nullptr;
    KorvelApi api_;
};

// The folder of the running test program, with a trailing backslash.
std::string ProgramFolder();

}  // namespace e2e
