// Hosts that link against an import library instead of loading the DLL:
// the C programs korvel_c_host.exe (MinGW) and korvel_msvc_host.exe (MSVC
// ABI, lld-link) name Korvel.dll in their import tables; the first calls the
// library at run time here, the second in its own test. The C host's build
// also compiles the public header as C and C++, with and without <windows.h>.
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

// What the host's PE headers say: its machine and its import table.
struct ImageImports {
    WORD machine = 0;
    // Lower-cased DLL names, each with the names imported from it.
    std::map<std::string, std::set<std::string>> imports;
};

// Reads a PE32 (x86) or PE32+ (x64) image: the two differ in the optional
// header's layout and in the width of the import thunks.
ImageImports ImportsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> image{std::istreambuf_iterator<char>(file), {}};
    ImageImports result;

    const auto at = [&](std::size_t offset, std::size_t size) -> const char* {
        return offset <= image.size() && size <= image.size() - offset ? image.data() + offset : nullptr;
    };
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(at(0, sizeof(IMAGE_DOS_HEADER)));
    if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) return result;
    const std::size_t ntOffset = static_cast<std::size_t>(dos->e_lfanew);
    const auto* signature = reinterpret_cast<const DWORD*>(at(ntOffset, sizeof(DWORD)));
    const auto* header = reinterpret_cast<const IMAGE_FILE_HEADER*>(
        at(ntOffset + sizeof(DWORD), sizeof(IMAGE_FILE_HEADER)));
    if (signature == nullptr || *signature != IMAGE_NT_SIGNATURE || header == nullptr) return result;
    const std::size_t optionalOffset = ntOffset + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
    const auto* magic = reinterpret_cast<const WORD*>(at(optionalOffset, sizeof(WORD)));
    if (magic == nullptr) return result;

    const bool pe32Plus = *magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    const IMAGE_DATA_DIRECTORY* directories = nullptr;
    DWORD directoryCount = 0;
    if (pe32Plus) {
        const auto* optional = reinterpret_cast<const IMAGE_OPTIONAL_HEADER64*>(
            at(optionalOffset, sizeof(IMAGE_OPTIONAL_HEADER64)));
        if (optional == nullptr) return result;
        directories = optional->DataDirectory;
        directoryCount = optional->NumberOfRvaAndSizes;
    } else if (*magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        const auto* optional = reinterpret_cast<const IMAGE_OPTIONAL_HEADER32*>(
            at(optionalOffset, sizeof(IMAGE_OPTIONAL_HEADER32)));
        if (optional == nullptr) return result;
        directories = optional->DataDirectory;
        directoryCount = optional->NumberOfRvaAndSizes;
    } else {
        return result;
    }
    result.machine = header->Machine;
    if (directoryCount <= IMAGE_DIRECTORY_ENTRY_IMPORT) return result;

    const auto* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        at(optionalOffset + header->SizeOfOptionalHeader,
           std::size_t{header->NumberOfSections} * sizeof(IMAGE_SECTION_HEADER)));
    if (sections == nullptr) return result;
    const auto fileOffset = [&](ULONGLONG rva) -> std::size_t {
        for (WORD i = 0; i < header->NumberOfSections; ++i) {
            const auto& s = sections[i];
            if (rva >= s.VirtualAddress && rva < ULONGLONG{s.VirtualAddress} + s.SizeOfRawData) {
                return static_cast<std::size_t>(rva - s.VirtualAddress + s.PointerToRawData);
            }
        }
        return image.size();
    };
    const auto text = [&](ULONGLONG rva) -> std::string {
        const std::size_t offset = fileOffset(rva);
        if (offset >= image.size()) return "";
        return std::string(image.data() + offset, strnlen(image.data() + offset, image.size() - offset));
    };
    // One import thunk: 32 bits in PE32, 64 in PE32+; the top bit marks an ordinal.
    const std::size_t thunkSize = pe32Plus ? sizeof(ULONGLONG) : sizeof(DWORD);
    const auto thunkAt = [&](std::size_t offset, ULONGLONG& value, bool& byOrdinal) {
        const char* data = at(offset, thunkSize);
        if (data == nullptr) return false;
        if (pe32Plus) {
            std::memcpy(&value, data, sizeof(ULONGLONG));
            byOrdinal = (value & IMAGE_ORDINAL_FLAG64) != 0;
        } else {
            DWORD narrow;
            std::memcpy(&narrow, data, sizeof(DWORD));
            value = narrow;
            byOrdinal = (narrow & IMAGE_ORDINAL_FLAG32) != 0;
        }
        return value != 0;
    };

    const DWORD directory = directories[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (std::size_t entry = fileOffset(directory);; entry += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* descriptor =
            reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at(entry, sizeof(IMAGE_IMPORT_DESCRIPTOR)));
        if (descriptor == nullptr || descriptor->Name == 0) break;
        std::string dll = text(descriptor->Name);
        for (char& c : dll) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto& names = result.imports[dll];
        const DWORD thunks = descriptor->OriginalFirstThunk ? descriptor->OriginalFirstThunk
                                                            : descriptor->FirstThunk;
        ULONGLONG value = 0;
        bool byOrdinal = false;
        for (std::size_t thunk = fileOffset(thunks); thunkAt(thunk, value, byOrdinal); thunk += thunkSize) {
            if (byOrdinal) continue;
            names.insert(text(value + offsetof(IMAGE_IMPORT_BY_NAME, Name)));
        }
    }
    return result;
}

// Each host names Korvel.dll in its import table with the plain export names:
// the MinGW-built C host through libKorvel.dll.a, the MSVC-style one (lld-link)
// through Korvel.lib, whose x86 C names (_KV_...) must bind undecorated.
TEST(HostBuild, EachHostImportsTheLibraryByName) {
    // The hosts are built for this test's own architecture.
    const WORD ownMachine = sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
    for (const char* host : {"korvel_c_host.exe", "korvel_msvc_host.exe"}) {
        SCOPED_TRACE(host);
        const std::string path = e2e::ProgramFolder() + host;
        const ImageImports image = ImportsOf(path);
        EXPECT_EQ(image.machine, ownMachine);
        const auto& imports = image.imports;
        ASSERT_FALSE(imports.empty()) << "no import table read from " << path;
        const auto korvel = imports.find("korvel.dll");
        ASSERT_NE(korvel, imports.end()) << "the host does not import Korvel.dll";
        for (const char* name : {"KV_TestForProcess", "KV_AddToProcessList", "KV_ClearAllLists",
                                 "KV_TerminateProcessesByModule"}) {
            EXPECT_EQ(korvel->second.count(name), 1u) << name;
        }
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

// The README's example (docs/recipes/c/end-editors.c): with a stand-in
// "notepad.exe" running it says so and ends it; with none it says nothing.
TEST(HostBuild, TheCExampleEndsTheListedEditors) {
    const std::string example = e2e::Quote(e2e::ProgramFolder() + "korvel_recipe_c.exe");
    const std::string folder = e2e::MakeTempFolder("recipe-c");
    e2e::HelperProcess editor(
        e2e::Quote(e2e::CopyProgram(e2e::ProgramFolder() + "kv_sleeper.exe", folder, "notepad.exe")));
    ASSERT_TRUE(editor.WaitForLine("ready").has_value()) << "notepad.exe: " << editor.FateAfterWaiting();

    e2e::HelperProcess withEditor(example);
    ASSERT_TRUE(withEditor.started()) << withEditor.Fate();
    EXPECT_EQ(withEditor.ReadLine().value_or("no line"), "an editor is running; ending it");
    ASSERT_TRUE(withEditor.WaitExit());
    EXPECT_EQ(withEditor.exitCode(), std::optional<DWORD>(0));
    ASSERT_TRUE(editor.WaitExit()) << "the example left notepad.exe running";
    EXPECT_EQ(editor.exitCode(), std::optional<DWORD>(0));

    e2e::HelperProcess withoutEditor(example);
    ASSERT_TRUE(withoutEditor.WaitExit());
    EXPECT_EQ(withoutEditor.exitCode(), std::optional<DWORD>(0));
    EXPECT_FALSE(withoutEditor.ReadLine(1000).has_value()) << "it spoke with no editor running";
}

}  // namespace
