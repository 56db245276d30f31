#include "import_slot.h"

#include <cstring>

namespace e2e {
namespace {

// The slot of `function` in the import table of `module`, or null. Every
// table entry is an IMAGE_THUNK_DATA, which has the width of the build's
// pointers (32 or 64 bits).
IMAGE_THUNK_DATA* FindSlot(HMODULE module, const char* dll, const char* function) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC) {
        return nullptr;  // not a module of this build's kind
    }
    const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return nullptr;
    for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         import->Name != 0; ++import) {
        if (_stricmp(reinterpret_cast<const char*>(base + import->Name), dll) != 0) continue;
        // Without the name table the bound slots cannot be told apart.
        if (import->OriginalFirstThunk == 0) return nullptr;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
                return slots;
            }
        }
    }
    return nullptr;
}

// Writes one slot; the table may lie in read-only memory after loading.
bool WriteSlot(IMAGE_THUNK_DATA* slot, ULONG_PTR value) {
    DWORD old = 0;
    if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &old)) {
        return false;
    }
    slot->u1.Function = value;
    VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, old, &old);
    FlushInstructionCache(GetCurrentProcess(), &slot->u1.Function, sizeof slot->u1.Function);
    return true;
}

}  // namespace

ImportSlotPatch::ImportSlotPatch(HMODULE module, const char* dll, const char* function,
                                 const void* replacement) {
    if (module == nullptr) return;
    IMAGE_THUNK_DATA* slot = FindSlot(module, dll, function);
    if (slot == nullptr) return;
    const ULONG_PTR original = slot->u1.Function;
    if (!WriteSlot(slot, reinterpret_cast<ULONG_PTR>(replacement))) return;
    slot_ = slot;
    original_ = original;
}

ImportSlotPatch::~ImportSlotPatch() {
    if (slot_ != nullptr) WriteSlot(slot_, original_);
}

}  // namespace e2e
