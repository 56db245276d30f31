// Text helpers shared by the commands: code-page conversion and the lists of
// names the tool prints.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace korvel {

// `text` in `codePage`; characters it cannot hold come out as the code
// page's default character.
std::string Narrow(const std::wstring& text, UINT codePage);

// "a.exe", "a.exe or b.exe", "a.exe, b.exe or c.exe"
std::string Either(const std::vector<std::string>& names);

// "a.exe", "a.exe and b.exe", "a.exe, b.exe and c.exe"
std::wstring AllOf(const std::vector<std::wstring>& names);

}  // namespace korvel
