// What the Tool Help interface looks like for the architecture the library is
// built for. This is the one place that asks: the record layouts in
// platform.h follow from RecordPointer, and the subsystems read the named
// flags below without knowing which build they are in.
//
// A Windows build follows its compiler. The simulated system on Linux is
// built once as each architecture (KV_SIM_X64 set to 0 or 1), so that the
// unit tests run against both record layouts and both sets of flags.
#pragma once

#include <cstdint>

namespace kv::platform {

#if defined(_WIN32)
#if defined(_WIN64)
#define KV_TARGET_X64 1
#else
#define KV_TARGET_X64 0
#endif
#elif defined(KV_SIM_X64)
#define KV_TARGET_X64 KV_SIM_X64
#else
#error "A simulated build names its architecture: define KV_SIM_X64 as 0 or 1"
#endif

inline constexpr bool kTargetIs64Bit = KV_TARGET_X64 != 0;

// The width of the records' pointer-sized fields (ULONG_PTR, BYTE*, HMODULE).
#if KV_TARGET_X64
using RecordPointer = std::uint64_t;
#else
using RecordPointer = std::uint32_t;
#endif

inline constexpr std::uint32_t kSnapModule = 8;    // TH32CS_SNAPMODULE
inline constexpr std::uint32_t kSnapModule32 = 16; // TH32CS_SNAPMODULE32

// The flags of one process's module snapshot. A 64-bit caller adds
// TH32CS_SNAPMODULE32: with TH32CS_SNAPMODULE alone, Windows lists only the
// 64-bit system modules of a 32-bit process, so every module of a 32-bit
// program (the updater's inside a 32-bit rundll32.exe among them) would be
// missed. A 32-bit caller passes TH32CS_SNAPMODULE alone.
inline constexpr std::uint32_t kSnapModulesOfProcess =
    kTargetIs64Bit ? (kSnapModule | kSnapModule32) : kSnapModule;

}  // namespace kv::platform
