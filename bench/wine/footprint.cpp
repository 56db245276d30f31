#include "footprint.h"

#include <cstring>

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
    Value("footprint", "file size (bytes; limit 16384)", static_cast<double>(file.nFileSizeLow), "bytes");
    Value("footprint", "image size once loaded (bytes)",
          static_cast<double>(nt->OptionalHeader.SizeOfImage), "bytes");
    // What takes the file's bytes: the headers and each section's raw data,
    // as the loaded image's own section table gives them.
    Value("footprint", "  headers in the file (bytes)",
          static_cast<double>(nt->OptionalHeader.SizeOfHeaders), "bytes");
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        char name[IMAGE_SIZEOF_SHORT_NAME + 1] = {};
        std::memcpy(name, section->Name, IMAGE_SIZEOF_SHORT_NAME);
        Value("footprint", Format("  %s in the file (bytes; %lu used)", name,
                                  static_cast<unsigned long>(section->Misc.VirtualSize)),
              static_cast<double>(section->SizeOfRawData), "bytes");
    }
}

}  // namespace bench
