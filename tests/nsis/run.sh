#!/usr/bin/env bash
# Builds one NSIS test installer with makensis and runs it under Wine in the
# project's prefix for KORVEL_ARCH; passes when the installer's result file
# ends with "done failures=0", holds no FAIL line, and its exit code is 0.
#
#   tests/nsis/run.sh include|exports|waiting|flow <bin folder> <work folder>
#
# include only compiles, with warnings as errors, an otherwise empty script
# that includes Korvel.nsh, and one that uses every macro in an installer
# and an uninstaller. exports runs silently (/S); waiting and flow show
# their window, so they need a display (run-e2e.sh provides one; without
# DISPLAY this script starts xvfb-run).
# The installers take Korvel.nsh from hosts/nsis and the DLL from the bin
# folder; KORVEL_NSIS_DIST names an unpacked release instead (its
# hosts/Korvel.nsh, with the DLLs where that file looks by default).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
test=${1:?usage: run.sh include|exports|waiting|flow <bin folder> <work folder>}
bin=$(cd "${2:?bin folder}" && pwd)
work=${3:?work folder}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

source "$here/../../scripts/wine-env.sh"
korvel_wine_prefix
mkdir -p "$work"
work=$(cd "$work" && pwd)

if [ -n "${KORVEL_NSIS_DIST:-}" ]; then
  korvel=(-X"!addincludedir $(realpath "$KORVEL_NSIS_DIST")/hosts")
else
  korvel=(-X"!addincludedir $here/../../hosts/nsis" -DKORVEL_X86_DIR="$bin" -DKORVEL_X64_DIR="$bin")
fi
# Warnings are errors: the include must not make any.
build() {
  makensis -V2 -WX -INPUTCHARSET UTF8 -DARCH="$KORVEL_ARCH" "${korvel[@]}" "$@" ||
    { echo "makensis failed: $*"; exit 1; }
}

case $test in
  include)
    printf '!include target.nsh\nOutFile "%s"\n!include "Korvel.nsh"\nSection\nSectionEnd\n' \
      "$work/include.exe" >"$work/include.nsi"
    build -X"!addincludedir $here" "$work/include.nsi"
    build -DOUT="$work/uninstaller.exe" "$here/uninstaller.nsi"
    echo "passed: include ($KORVEL_ARCH): an otherwise empty script, and every macro in an" \
      "installer and an uninstaller, compile without warnings"
    exit 0
    ;;
  exports)
    build -DBIN="$bin" -DOUT="$work/exports.exe" "$here/exports.nsi"
    arguments=(/S)
    ;;
  waiting)
    build -DOUT="$work/watcher.exe" "$here/watcher.nsi"
    build -DBIN="$bin" -DWATCHER="$work/watcher.exe" -DOUT="$work/waiting.exe" "$here/waiting.nsi"
    arguments=()
    ;;
  flow)
    build -DOUT="$work/watcher.exe" "$here/watcher.nsi"
    build -DBIN="$bin" -DWATCHER="$work/watcher.exe" -DOUT="$work/flow.exe" "$here/flow.nsi"
    arguments=()
    ;;
  *) echo "unknown test $test"; exit 2 ;;
esac

result="$work/$test-result.txt"
rm -f "$result"
started=$(date +%s%N)
# The helpers are console programs: Wine gives them a console host that may
# outlive the run. Their output goes to a file, so that no process left over
# holds ctest's pipe open.
timeout 300 wine "$work/$test.exe" "${arguments[@]}" >"$work/$test-output.txt" 2>&1
rc=$?
echo "$test.exe ($KORVEL_ARCH) exit code $rc after $(( ($(date +%s%N) - started) / 1000000 )) ms"

if [ ! -f "$result" ]; then
  echo "no result file $result"
  ok=0
else
  iconv -f WINDOWS-1252 -t UTF-8 "$result" | tr -d '\r'
  ok=1
  grep -q '^FAIL' "$result" && ok=0
  tail -n 1 "$result" | tr -d '\r' | grep -qx 'done failures=0' || ok=0
  [ "$rc" -eq 0 ] || ok=0
fi

if [ "$ok" -ne 1 ]; then
  # A run that stopped early may leave its helpers behind; the later tests
  # of this prefix must not meet them.
  sed 's/^/  helper: /' "$work/$test-output.txt"
  wine "$bin/korvel.exe" kill kvnsis_a.exe kvnsis_b.exe kvnsis_c.exe kvnsis_d.exe \
    kvnsis_e.exe kvnsis_f.exe kvnsis_g.exe kvnsis_app.exe kvnsis_watch.exe >/dev/null 2>&1
  wine "$bin/korvel.exe" module zelGUIDemo.dll --kill >/dev/null 2>&1
  echo "FAILED: $test ($KORVEL_ARCH)"
  exit 1
fi
echo "passed: $test ($KORVEL_ARCH)"
