#include "footprint.h"

#include "report.h"

namespace bench {

void Footprint(HMODULE korvel) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(korvel, path, sizeof path);
    if (length == 0 || length >= sizeof path) Fail("cannot name Korvel.dll's file");
    WIN32_FILE_ATTRIBUTE_DATA file;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &file)) Fail("cannot read Korvel.dll's size");
    // The loaded module begins with its headers: the image size is in the
    // optional header.
    const auto* base = reinterpret_cast<const unsigned char*>(korvel);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);

    Out("\n0. footprint of Korvel.dll\n");
    Value("footprint", "file size (bytes; limit 32768)", static_cast<double>(file.nFileSizeLow), "bytes");
    Value("footprint", "image size once loaded (bytes)",
          static_cast<double>(nt->OptionalHeader.SizeOfImage), "bytes");
}

}  // namespace bench
