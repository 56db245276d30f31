#!/usr/bin/env bash
# Runs one Windows program under Wine in the project's private prefix for
# KORVEL_ARCH (x86 or x64). A crash ends the program with its exception code
# instead of starting the debugger, which would wait for ever.
set -euo pipefail
source "$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-env.sh"
exec wine "$@"
