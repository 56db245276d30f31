// What the tests read from a PE file on disk: the machine it is built for,
// its export directory and the names of the DLLs it imports from. Reads PE32
// (32-bit) and PE32+ (64-bit) images alike, whatever the test's own build.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace e2e {

struct PeExport {
    std::string name;
    DWORD ordinal = 0;  // biased: the ordinal a caller passes to GetProcAddress
};

struct PeFile {
    std::string error;  // empty when the file was read; else what was wrong
    WORD machine = 0;   // IMAGE_FILE_MACHINE_I386, IMAGE_FILE_MACHINE_AMD64, ...
    WORD magic = 0;     // IMAGE_NT_OPTIONAL_HDR32_MAGIC or IMAGE_NT_OPTIONAL_HDR64_MAGIC
    ULONGLONG imageBase = 0;  // the address the image prefers
    DWORD imageSize = 0;      // SizeOfImage: its extent once loaded
    std::string exportName;  // the name the export directory gives the module
    DWORD ordinalBase = 0;
    DWORD functionCount = 0;
    std::vector<PeExport> exports;    // in the order of the export name table
    std::vector<std::string> imports; // DLL names, in import table order
};

PeFile ReadPeFile(const std::string& path);

}  // namespace e2e
