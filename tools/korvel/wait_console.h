// korvel wait on the console: with --console, or where no window can be
// opened. The dots go on one line of standard output; Ctrl+C or Ctrl+Break
// abandons the wait, as closing the window does.
#pragma once

#include <string>

#include "arguments.h"
#include "library.h"

namespace korvel {

// Exit kYes when the processes ended, kStillRunning at the time limit, kNo
// when abandoned.
int WaitOnConsole(const KorvelExports& k, const Command& c, const std::wstring& text);

}  // namespace korvel
