// korvel wait: a small window whose label the library animates while the
// named processes run; the blocking export call runs on a worker thread.
#pragma once

#include "arguments.h"
#include "library.h"

namespace korvel {

// Returns kYes when the processes ended. At the time limit the process ends
// with kStillRunning, and closing the window by hand ends it with kNo. With
// --console, or when no window can be shown, the wait runs on the console.
int Wait(const KorvelExports& k, const Command& c);

}  // namespace korvel
