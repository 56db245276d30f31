// The commands that answer at once: each is one or a few export calls, says
// what it saw in plain words and returns the exit code.
#pragma once

#include "arguments.h"
#include "library.h"

namespace korvel {

int Running(const KorvelExports& k, const Command& c);
int Kill(const KorvelExports& k, const Command& c);
int Close(const KorvelExports& k, const Command& c);
int Module(const KorvelExports& k, const Command& c);
int Updater(const KorvelExports& k, const Command& c);

}  // namespace korvel
