// A host that links against the import library instead of loading the DLL:
// the C program korvel_c_host.exe names Korvel.dll in its import table and
// calls the library at run time. Its build also compiles the public header as
// C and C++, with and without <windows.h>.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "helper_process.h"
#include "korvel_host.h"

namespace {

const std::string& HostPath() {
    static const std::string path = e2e::ProgramFolder() + "korvel_c_host.exe";
    return path;
}

// Lower-cased DLL names of an image's import table, each with the names it imports.
std::map<std::string, std::set<std::string>> ImportsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> image{std::istreambuf_iterator<char>(file), {}};
    std::map<std::string, std::set<std::string>> imports;
    if (image.size() < sizeof(IMAGE_DOS_HEADER)) return imports;

    const auto at = [&](std::size_t offset, std::size_t size) -> const char* {
        return offset + size <= image.size() ? image.data() + offset : nullptr;
    };
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(at(dos->e_lfanew, sizeof(IMAGE_NT_HEADERS32)));
    if (nt == nullptr || nt->Signature != IMAGE_NT_SIGNATURE) return imports;
    const auto* sections = IMAGE_FIRST_SECTION(nt);
    const auto fileOffset = [&](DWORD rva) -> std::size_t {
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const auto& s = sections[i];
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData) {
                return rva - s.VirtualAddress + s.PointerToRawData;
            }
        }
        return image.size();
    };
    const auto text = [&](DWORD rva) -> std::string {
        const std::size_t offset = fileOffset(rva);
        if (offset >= image.size()) return "";
        return std::string(image.data() + offset, strnlen(image.data() + offset, image.size() - offset));
    };

    const DWORD directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (std::size_t entry = fileOffset(directory);; entry += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* descriptor =
            reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at(entry, sizeof(IMAGE_IMPORT_DESCRIPTOR)));
        if (descriptor == nullptr || descriptor->Name == 0) break;
        std::string dll = text(descriptor->Name);
        for (char& c : dll) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto& names = imports[dll];
        const DWORD thunks = descriptor->OriginalFirstThunk ? descriptor->OriginalFirstThunk
                                                            : descriptor->FirstThunk;
        for (std::size_t thunk = fileOffset(thunks);; thunk += sizeof(DWORD)) {
            const auto* value = reinterpret_cast<const DWORD*>(at(thunk, sizeof(DWORD)));
            if (value == nullptr || *value == 0) break;
            if (*value & IMAGE_ORDINAL_FLAG32) continue;
            names.insert(text(*value + offsetof(IMAGE_IMPORT_BY_NAME, Name)));
        }
    }
    return imports;
}

TEST(HostBuild, TheCHostImportsTheLibraryByName) {
    const auto imports = ImportsOf(HostPath());
    ASSERT_FALSE(imports.empty()) << "no import table read from " << HostPath();
    const auto korvel = imports.find("korvel.dll");
    ASSERT_NE(korvel, imports.end()) << "the host does not import Korvel.dll";
    for (const char* name : {"KV_TestForProcess", "KV_AddToProcessList", "KV_ClearAllLists",
                             "KV_TerminateProcessesByModule"}) {
        EXPECT_EQ(korvel->second.count(name), 1u) << name;
    }
}

TEST(HostBuild, TheCHostCallsTheLibraryAtRunTime) {
    e2e::HelperProcess host(e2e::Quote(HostPath()));
    ASSERT_TRUE(host.started());
    const std::vector<std::string> expected = {"self 1", "absent 0", "list 1", "empty 0", "module 1"};
    for (const std::string& line : expected) {
        EXPECT_EQ(host.ReadLine().value_or("no line"), line);
    }
    ASSERT_TRUE(host.WaitExit());
    EXPECT_EQ(host.exitCode(), std::optional<DWORD>(0));
}

}  // namespace
