#!/usr/bin/env bash
# Runs the Windows end-to-end tests under Wine, on a virtual X display, in the
# project's own prefix; stops that prefix's processes afterwards.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${KORVEL_IN_XVFB:-}" ]; then
  KORVEL_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
source "$root/scripts/wine-env.sh"
korvel_wine_prefix
# Serial: some tests act on every window or process of a name.
ctest --test-dir "${KORVEL_BUILD_DIR:-$root/build/windows}" --output-on-failure "$@"
rc=$?
wineserver -k 2>/dev/null || true
exit $rc
