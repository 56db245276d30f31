// korvel wait: a small window whose label the library animates while the
// named processes run; the blocking export call runs on a worker thread.
#pragma once

#include "arguments.h"
#include "library.h"

namespace korvel {

// Returns kYes when the processes ended, kNoWindow when the window could not
// be shown; closing the window by hand ends the process with kNo.
int Wait(const KorvelExports& k, const Command& c);

}  // namespace korvel
