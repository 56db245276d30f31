// Korvel.dll as korvel.exe uses it: loaded at run time from the tool's own
// folder, never from the search path, with every export resolved up front.
#pragma once

#include <optional>
#include <string>

#include "Korvel.h"

namespace korvel {

struct KorvelExports {
    decltype(&KV_AddScrollingDotsWhileProcessActive) AddScrollingDotsWhileProcessActive;
    decltype(&KV_AddToProcessList) AddToProcessList;
    decltype(&KV_AddToWindowFilterList) AddToWindowFilterList;
    decltype(&KV_ClearAllLists) ClearAllLists;
    decltype(&KV_ClearProcessList) ClearProcessList;
    decltype(&KV_ClearWindowFilterList) ClearWindowFilterList;
    decltype(&KV_CloseTopLevelWindows) CloseTopLevelWindows;
    decltype(&KV_TerminateProcess) TerminateProcess;
    decltype(&KV_TerminateProcessesByModule) TerminateProcessesByModule;
    decltype(&KV_TerminateStandaloneAUv1) TerminateStandaloneAUv1;
    decltype(&KV_TestForProcess) TestForProcess;
};

// The path of Korvel.dll beside korvel.exe.
std::wstring LibraryPath();

// Says on standard error why the DLL at `path` cannot be used.
void NoLibrary(const std::wstring& path, const char* why);

// The reason to give when the file at `path` is missing.
extern const char kLibraryMissing[];

// Loads the DLL beside korvel.exe and resolves every export; says why and
// returns nothing when it cannot.
std::optional<KorvelExports> LoadKorvel();

}  // namespace korvel
