#include "version.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "exit_codes.h"
#include "library.h"

namespace korvel {
namespace {

bool ReadAt(HANDLE file, LONG offset, void* buffer, DWORD size) {
    DWORD got = 0;
    return SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           ReadFile(file, buffer, size, &got, nullptr) && got == size;
}

}  // namespace

std::string PeArchitecture(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    IMAGE_DOS_HEADER dos{};
    DWORD signature = 0;
    IMAGE_FILE_HEADER header{};
    const bool read = ReadAt(file, 0, &dos, sizeof dos) && dos.e_magic == IMAGE_DOS_SIGNATURE &&
                      dos.e_lfanew > 0 && ReadAt(file, dos.e_lfanew, &signature, sizeof signature) &&
                      signature == IMAGE_NT_SIGNATURE &&
                      ReadAt(file, dos.e_lfanew + static_cast<LONG>(sizeof signature), &header,
                             sizeof header);
    CloseHandle(file);
    if (!read) return {};
    switch (header.Machine) {
        case IMAGE_FILE_MACHINE_I386: return "x86";
        case IMAGE_FILE_MACHINE_AMD64: return "x64";
        case 0xAA64: return "arm64";  // IMAGE_FILE_MACHINE_ARM64
        case IMAGE_FILE_MACHINE_ARMNT: return "arm";
        default: {
            char text[32];
            std::snprintf(text, sizeof text, "machine 0x%04X", header.Machine);
            return text;
        }
    }
}

int PrintVersion() {
    const std::wstring path = LibraryPath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> data(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        length < sizeof *fixed) {
        NoLibrary(path, GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES
                            ? kLibraryMissing
                            : "it carries no version resource");
        return kNoLibrary;
    }
    // The DLL's own header, not this tool's build: a copy of the other
    // architecture beside the tool shows as what it is.
    const std::string architecture = PeArchitecture(path);
    if (architecture.empty()) {
        NoLibrary(path, "its PE header cannot be read");
        return kNoLibrary;
    }
    std::printf("Korvel.dll %u.%u.%u.%u (%s)\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS), architecture.c_str());
    return kYes;
}

}  // namespace korvel
