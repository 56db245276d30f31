/*
 * Parses a PE image held as one in-memory copy of the file and fills a PeFile from it. ReadPeFile
 * follows the headers in file order, each one giving the place of the next, and ends with the
 * section table. The directories hold relative virtual addresses, so Sections must be built before
 * ReadExports and ReadImports can turn them into file offsets. Reads go through Image, where a
 * null pointer or an empty text means "outside the file". The first failure is put in
 * PeFile::error, and fields read before it keep their values.
 */
#include "pe_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace e2e {
namespace {

// The file's bytes, read with bounds checks throughout: a damaged file gives
// an error, never a read past the end.
class Image {
public:
    // A file that cannot be opened yields no characters, so bytes_ stays empty and ReadPeFile
    // reports it just as it does a zero-length file.
    explicit Image(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(file), {});
    }

    bool empty() const { return bytes_.empty(); }

    // The pointer looks into bytes_, so it is good only while this Image lives.
    template <class T>
    const T* At(std::size_t offset) const {
        // Subtracting, rather than adding offset and size, cannot wrap round. In a 100-byte file a
        // DWORD at 96 fits (100 - 96 = 4), while one at 97 gives null.
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return nullptr;
        return reinterpret_cast<const T*>(bytes_.data() + offset);
    }

    // A NUL-terminated text at `offset`; empty when it runs off the end.
    std::string Text(std::size_t offset) const {
        if (offset >= bytes_.size()) return "";
        const char* start = bytes_.data() + offset;
        const std::size_t length = strnlen(start, bytes_.size() - offset);
        if (length == bytes_.size() - offset) return "";
        return std::string(start, length);
    }

    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<char> bytes_;
};

// Maps relative virtual addresses to file offsets through the section table.
class Sections {
public:
    // Keeps a reference to the image, which must outlive this object. A table cut short keeps the
    // sections read so far.
    Sections(const Image& image, std::size_t tableOffset, WORD count) : image_(image) {
        for (WORD i = 0; i < count; ++i) {
            const auto* section =
                image.At<IMAGE_SECTION_HEADER>(tableOffset + i * sizeof(IMAGE_SECTION_HEADER));
            if (section == nullptr) break;
            sections_.push_back(*section);
        }
    }

    // The file offset of `rva`, or the file's size when no section holds it.
    std::size_t Offset(DWORD rva) const {
        for (const auto& s : sections_) {
            // Raw size is the limit because only those bytes are in the file. With VirtualAddress
            // 0x2000, raw size 0x200 and raw data at 0x600, rva 0x2010 gives 0x610 and 0x2200 is
            // outside.
            if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.SizeOfRawData) {
                return std::size_t{s.PointerToRawData} + (rva - s.VirtualAddress);
            }
        }
        // At this offset At gives null and Text gives "", so callers need no separate test for an
        // unmapped address.
        return image_.size();
    }

private:
    const Image& image_;
    std::vector<IMAGE_SECTION_HEADER> sections_;
};

template <class OptionalHeader>
bool ReadDirectories(const Image& image, std::size_t offset, IMAGE_DATA_DIRECTORY& exports,
                     IMAGE_DATA_DIRECTORY& imports, PeFile& pe) {
    const auto* header = image.At<OptionalHeader>(offset);
    // Exports are entry 0 and imports entry 1, so at least two entries must be present before
    // either is read.
    if (header == nullptr || header->NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) {
        return false;
    }
    pe.imageBase = header->ImageBase;
    pe.imageSize = header->SizeOfImage;
    exports = header->DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    imports = header->DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    return true;
}

void ReadExports(const Image& image, const Sections& sections, DWORD rva, PeFile& pe) {
    const auto* directory = image.At<IMAGE_EXPORT_DIRECTORY>(sections.Offset(rva));
    if (directory == nullptr) {
        pe.error = "export directory outside the file";
        return;
    }
    pe.exportName = image.Text(sections.Offset(directory->Name));
    pe.ordinalBase = directory->Base;
    pe.functionCount = directory->NumberOfFunctions;
    const std::size_t names = sections.Offset(directory->AddressOfNames);
    const std::size_t ordinals = sections.Offset(directory->AddressOfNameOrdinals);
    for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
        const auto* nameRva = image.At<DWORD>(names + i * sizeof(DWORD));
        const auto* index = image.At<WORD>(ordinals + i * sizeof(WORD));
        if (nameRva == nullptr || index == nullptr) {
            pe.error = "export name table outside the file";
            return;
        }
        // The names and ordinals tables run in parallel. The stored index is unbiased: index 3
        // with Base 1 becomes ordinal 4.
        pe.exports.push_back({image.Text(sections.Offset(*nameRva)), *index + directory->Base});
    }
}

void ReadImports(const Image& image, const Sections& sections, DWORD rva, PeFile& pe) {
    for (std::size_t entry = sections.Offset(rva);; entry += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* descriptor = image.At<IMAGE_IMPORT_DESCRIPTOR>(entry);
        if (descriptor == nullptr) {
            pe.error = "import table runs off the file";
            return;
        }
        if (descriptor->Name == 0) return;  // the all-zero entry ends the table
        pe.imports.push_back(image.Text(sections.Offset(descriptor->Name)));
    }
}

}  // namespace

PeFile ReadPeFile(const std::string& path) {
    PeFile pe;
    const Image image(path);
    if (image.empty()) {
        pe.error = "cannot read " + path;
        return pe;
    }
    const auto* dos = image.At<IMAGE_DOS_HEADER>(0);
    if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0) {
        pe.error = "no DOS header";
        return pe;
    }
    const std::size_t nt = static_cast<std::size_t>(dos->e_lfanew);
    const auto* signature = image.At<DWORD>(nt);
    const auto* fileHeader = image.At<IMAGE_FILE_HEADER>(nt + sizeof(DWORD));
    if (signature == nullptr || *signature != IMAGE_NT_SIGNATURE || fileHeader == nullptr) {
        pe.error = "no PE header";
        return pe;
    }
    pe.machine = fileHeader->Machine;

    // The optional header's layout depends on its magic, not on the machine.
    const std::size_t optional = nt + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
    const auto* magic = image.At<WORD>(optional);
    if (magic == nullptr) {
        pe.error = "no optional header";
        return pe;
    }
    pe.magic = *magic;
    IMAGE_DATA_DIRECTORY exports{}, imports{};
    bool directories = false;
    if (pe.magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        directories = ReadDirectories<IMAGE_OPTIONAL_HEADER32>(image, optional, exports, imports, pe);
    } else if (pe.magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        directories = ReadDirectories<IMAGE_OPTIONAL_HEADER64>(image, optional, exports, imports, pe);
    }
    if (!directories) {
        pe.error = "unknown or short optional header";
        return pe;
    }
    // The section table follows the optional header's stated size, which need not equal the size
    // of the structure.
    const Sections sections(image, optional + fileHeader->SizeOfOptionalHeader,
                            fileHeader->NumberOfSections);
    if (exports.VirtualAddress != 0) ReadExports(image, sections, exports.VirtualAddress, pe);
    // Skipped after an export error, so that the first error is the one reported.
    if (pe.error.empty() && imports.VirtualAddress != 0) {
        ReadImports(image, sections, imports.VirtualAddress, pe);
    }
    return pe;
}

}  // namespace e2e
