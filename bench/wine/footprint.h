// 0. What Korvel.dll weighs: the bytes of its file, which an installer
// carries and unpacks at every run, and the bytes its image takes once loaded.
#pragma once

#include <windows.h>

namespace bench {

void Footprint(HMODULE korvel);

}  // namespace bench
