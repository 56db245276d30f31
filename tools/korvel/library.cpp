#include "library.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "text.h"

namespace korvel {
namespace {

// The kind of DLL this build of the tool can load.
#if defined(_WIN64)
constexpr char kLoadableKind[] = "the file does not load as a 64-bit DLL";
#else
constexpr char kLoadableKind[] = "the file does not load as a 32-bit DLL";
#endif

template <class Function>
bool Resolve(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (function == nullptr) std::fprintf(stderr, "korvel: Korvel.dll lacks the export %s\n", name);
    return function != nullptr;
}

}  // namespace

const char kLibraryMissing[] = "the file is missing; korvel.exe needs Korvel.dll in its own folder";

std::wstring LibraryPath() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return L"Korvel.dll";
        if (length < path.size()) {
            std::wstring self(path.data(), length);
            return self.substr(0, self.find_last_of(L"\\/") + 1) + L"Korvel.dll";
        }
        path.resize(path.size() * 2);
    }
}

void NoLibrary(const std::wstring& path, const char* why) {
    std::fprintf(stderr, "korvel: cannot use %s: %s\n", Narrow(path, CP_ACP).c_str(), why);
}

std::optional<KorvelExports> LoadKorvel() {
    const std::wstring path = LibraryPath();
    // Only the file beside korvel.exe, never one found on the search path.
    const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        NoLibrary(path, GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES ? kLibraryMissing
                                                                                    : kLoadableKind);
        return std::nullopt;
    }
    KorvelExports k{};
    bool complete = true;
    complete &= Resolve(module, "KV_AddScrollingDotsWhileProcessActive", k.AddScrollingDotsWhileProcessActive);
    complete &= Resolve(module, "KV_AddToProcessList", k.AddToProcessList);
    complete &= Resolve(module, "KV_AddToWindowFilterList", k.AddToWindowFilterList);
    complete &= Resolve(module, "KV_ClearAllLists", k.ClearAllLists);
    complete &= Resolve(module, "KV_ClearProcessList", k.ClearProcessList);
    complete &= Resolve(module, "KV_ClearWindowFilterList", k.ClearWindowFilterList);
    complete &= Resolve(module, "KV_CloseTopLevelWindows", k.CloseTopLevelWindows);
    complete &= Resolve(module, "KV_TerminateProcess", k.TerminateProcess);
    complete &= Resolve(module, "KV_TerminateProcessesByModule", k.TerminateProcessesByModule);
    complete &= Resolve(module, "KV_TerminateStandaloneAUv1", k.TerminateStandaloneAUv1);
    complete &= Resolve(module, "KV_TestForProcess", k.TestForProcess);
    if (!complete) {
        NoLibrary(path, "it is not the Korvel.dll this tool needs");
        FreeLibrary(module);
        return std::nullopt;
    }
    return k;
}

}  // namespace korvel
