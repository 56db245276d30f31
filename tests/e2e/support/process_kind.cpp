#include "process_kind.h"

#include "korvel_host.h"

namespace e2e {
namespace {

// The x86 build's program folder as a Windows path, with a trailing backslash.
// It is configured as a host path; under Wine that is a Unix path, which
// Wine's kernel32 translates.
std::string X86HelpersFolder() {
#if defined(KORVEL_X86_HELPERS_DIR)
    std::string folder = KORVEL_X86_HELPERS_DIR;
    if (!folder.empty() && folder[0] == '/') {
        using ToDos = WCHAR*(CDECL*)(const char*);
        const auto toDos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
        WCHAR* dos = toDos != nullptr ? toDos(folder.c_str()) : nullptr;
        if (dos != nullptr) {
            char converted[MAX_PATH * 2] = "";
            WideCharToMultiByte(CP_ACP, 0, dos, -1, converted, sizeof converted, nullptr, nullptr);
            HeapFree(GetProcessHeap(), 0, dos);
            folder = converted;
        } else {
            folder = "Z:" + folder;  // Wine's default drive for the Unix root
            for (char& c : folder) c = c == '/' ? '\\' : c;
        }
    }
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    return folder;
#else
    return ProgramFolder();  // the 32-bit build's own helpers
#endif
}

}  // namespace

std::string Describe(Bitness kind) { return kind == Bitness::k64 ? "64-bit" : "32-bit"; }

std::string KindParamName(const ::testing::TestParamInfo<Bitness>& info) {
    return std::string("Bits") + Bits(info.param);
}

std::vector<Bitness> RunnableKinds() {
    if (Is64BitBuild()) return {Bitness::k64, Bitness::k32};
    return {Bitness::k32};
}

std::string HelperPath(Bitness kind, const std::string& fileName) {
    if (kind == BuildBitness()) return ProgramFolder() + fileName;
    return X86HelpersFolder() + fileName;
}

::testing::AssertionResult HelperExists(const std::string& path) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure() << "missing helper " << path;
    if (Is64BitBuild() && path.rfind(ProgramFolder(), 0) != 0) {
        failure << ": the 32-bit helpers come from the x86 build; build it first"
                << " (cmake --build --preset windows-x86) or configure"
                << " KORVEL_X86_HELPERS_DIR to its bin folder";
    }
    return failure;
}

std::string Rundll32Path(Bitness kind) {
    char folder[MAX_PATH] = "";
    const UINT length = kind == BuildBitness() ? GetSystemDirectoryA(folder, MAX_PATH)
                                               : GetSystemWow64DirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return "";
    return std::string(folder, length) + "\\rundll32.exe";
}

std::optional<Bitness> KindOf(HANDLE process) {
    BOOL wow64 = FALSE;
    if (!IsWow64Process(process, &wow64)) return std::nullopt;
    // Only a 64-bit system runs 32-bit programs under WoW64; a 32-bit system
    // runs 32-bit programs alone.
    if (wow64) return Bitness::k32;
    if (Is64BitBuild()) return Bitness::k64;
    BOOL selfWow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &selfWow64)) return std::nullopt;
    return selfWow64 ? Bitness::k64 : Bitness::k32;
}

bool RunningOnWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool ModulesVisible(Bitness kind) {
    if (kind == BuildBitness()) return true;
    if (kind == Bitness::k64) return false;  // a 32-bit caller, a 64-bit process
    return !RunningOnWine();
}

}  // namespace e2e
