// korvel --version: the version resource of the Korvel.dll beside the tool
// and the architecture its PE header names.
#pragma once

#include <string>

namespace korvel {

// The architecture named by the machine field of the PE file at `path`:
// "x86", "x64", "arm64", "arm", or "machine 0xNNNN" for any other; empty
// when the file is not a PE file that can be read.
std::string PeArchitecture(const std::wstring& path);

// Prints "Korvel.dll A.B.C.D (ARCH)"; returns the exit code.
int PrintVersion();

}  // namespace korvel
