#!/usr/bin/env bash
# Runs one Windows program under Wine in the project's private prefix.
# A crash ends the program with its exception code instead of starting the
# debugger, which would wait for ever.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
export WINEPREFIX=${KORVEL_WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winedbg.exe=d;mscoree=d;mshtml=d}
export LC_ALL=${LC_ALL:-C.UTF-8}
exec wine "$@"
