#include "korvel_host.h"

namespace e2e {
namespace {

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
