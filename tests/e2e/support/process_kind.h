// The two kinds of process a test can start, and where their helper programs
// live. The build's own helpers sit beside the test program; a 64-bit build
// takes its 32-bit helpers from the x86 build (KORVEL_X86_HELPERS_DIR, set at
// configure time), since a 64-bit prefix runs both kinds.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

enum class Bitness { k32, k64 };

constexpr bool Is64BitBuild() { return sizeof(void*) == 8; }
constexpr Bitness BuildBitness() { return Is64BitBuild() ? Bitness::k64 : Bitness::k32; }

// "32-bit" or "64-bit", for messages.
std::string Describe(Bitness kind);
inline void PrintTo(Bitness kind, std::ostream* out) { *out << Describe(kind); }
// "32" or "64", for file names.
inline const char* Bits(Bitness kind) { return kind == Bitness::k64 ? "64" : "32"; }
// A test parameter's name: "Bits32" or "Bits64".
std::string KindParamName(const ::testing::TestParamInfo<Bitness>& info);

// The kinds of process this build's prefix runs, the build's own kind first:
// a 32-bit prefix runs 32-bit programs only, a 64-bit prefix both kinds.
std::vector<Bitness> RunnableKinds();

// The full path of a helper program or module (e.g. "kv_sleeper.exe") built
// as `kind`, one of RunnableKinds().
std::string HelperPath(Bitness kind, const std::string& fileName);

// Succeeds when `path` exists; fails saying which build provides it.
::testing::AssertionResult HelperExists(const std::string& path);

// Wine's own rundll32.exe of the given kind.
std::string Rundll32Path(Bitness kind);

// The kind of a running process, or nothing when it cannot be asked.
std::optional<Bitness> KindOf(HANDLE process);

// True when ntdll is Wine's (it exports wine_get_version).
bool RunningOnWine();

// Whether this build's module snapshots list the modules of a process of
// `kind`. A 32-bit caller never sees a 64-bit process's modules. A 64-bit
// caller sees a 32-bit process's modules on Windows (TH32CS_SNAPMODULE32),
// but not under Wine 8, which fails that snapshot with error 998.
bool ModulesVisible(Bitness kind);

}  // namespace e2e
