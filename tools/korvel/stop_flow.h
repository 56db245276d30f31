// korvel stop: the close-wait-end flow over the named programs and the
// window filters, with one exit code per outcome (exit_codes.h).
#pragma once

#include "arguments.h"
#include "library.h"

namespace korvel {

int Stop(const KorvelExports& k, const Command& c);

}  // namespace korvel
