#!/usr/bin/env bash
# Runs the Wine benchmark of one build (KORVEL_ARCH x86 or x64, default x86)
# on a virtual X display in that build's prefix, prints its table and keeps a
# CSV of it (build/windows-<arch>/bench-results.csv) for scripts/plot-bench.py;
# stops that prefix's processes afterwards. Arguments go to the benchmark:
# --quick (fewer repetitions), --targets (only the comparisons with a target).
# Section 6 (bench/node/) runs the korvel npm package from Node.js against
# ps-list, left out with --targets.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${KORVEL_IN_XVFB:-}" ]; then
  KORVEL_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
source "$root/scripts/wine-env.sh"
korvel_wine_prefix
build=${KORVEL_BUILD_DIR:-$root/build/windows-${KORVEL_ARCH:-x86}}
csv=${KORVEL_BENCH_CSV:-$build/bench-results.csv}

# The prefix's own wineserver: the one whose working folder is the server
# folder Wine names after the prefix's device and inode (its parent folder
# differs between builds of Wine). Its CPU time is part of what a snapshot
# costs. It persists until the `wineserver -k` at the end.
wineserver -p
server_dir=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
for pid in $(ls /proc | grep -E '^[0-9]+$'); do
  case "$(cat "/proc/$pid/comm" 2>/dev/null)" in wineserver*) ;; *) continue ;; esac
  if [ "$(basename "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" = "$server_dir" ]; then
    export KORVEL_WINESERVER_PID=$pid
  fi
done

cd "$build/bin"
wine korvel_bench.exe --csv "$(korvel_windows_path "$csv")" "$@"
rc=$?
# 6.: the korvel npm package from Node.js against ps-list (bench/node/).
if [[ " $* " != *" --targets "* ]]; then
  "$root/bench/node/run.sh" "$(korvel_windows_path "$csv")" "$@" || rc=1
fi
echo "CSV: $csv"
wineserver -k 2>/dev/null || true
exit $rc
