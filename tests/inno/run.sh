#!/usr/bin/env bash
# Compiles one Inno Setup test installer with ISCC.exe under Wine and runs it
# in the project's x86 prefix; passes when the installer's result file ends
# with "done failures=0", holds no FAIL line, and Setup's exit code is 0.
#
#   tests/inno/run.sh exports|waiting|uninstall <bin folder> <work folder>
#
# uninstall installs silently into <work folder>/uninstall-app, runs the
# installed uninstaller silently through kv_inno_family.exe (which waits for
# the uninstaller's copy in the temporary folder too: the uninstaller's first
# process ends before the files are gone), and passes when the result file
# passes, both exit codes are 0 and {app} is gone, Korvel.dll with it.
#
# exports runs silently (/VERYSILENT); waiting shows its wizard, so it needs a
# display (run-e2e.sh provides one; without DISPLAY this script starts
# xvfb-run). KORVEL_ISCC names ISCC.exe (default: the one that
# scripts/install-host-runtimes.sh unpacks); KORVEL_INNO_DLL and
# KORVEL_INNO_INCLUDE name another Korvel.dll and Korvel.iss to test than the
# bin folder's and hosts/inno's (the release archive's, say).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
test=${1:?usage: run.sh exports|waiting|uninstall <bin folder> <work folder>}
bin=$(cd "${2:?bin folder}" && pwd)
work=${3:?work folder}

source "$here/prepare.sh"
source "$root/tests/shared/installer-result.sh"
for file in "$iscc" "$dll" "$include"; do
  [ -f "$file" ] || { echo "missing $file"; exit 1; }
done

# The test's own copy of Korvel.iss in a folder of its own, so that the
# #include finds the one under test and no other.
rm -rf "$work/$test-include" && mkdir -p "$work/$test-include"
cp "$include" "$work/$test-include/Korvel.iss"
started=$(date +%s%N)
if ! wine "$iscc" /Q "/O$(windows "$work")" "/I$(windows "$work/$test-include")" \
    "/DKorvelDll=$(windows "$dll")" "/DBin=$(windows "$bin")" "$(windows "$here/$test.iss")" \
    >"$work/$test-iscc.txt" 2>&1; then
  tr -d '\r' <"$work/$test-iscc.txt" | sed 's/^/  iscc: /'
  echo "FAILED: ISCC could not compile $test.iss"
  exit 1
fi
echo "ISCC compiled $test.iss in $(( ($(date +%s%N) - started) / 1000000 )) ms"

case $test in
  # The log, where the flow says why it refused a list (checked below).
  exports) arguments=(/VERYSILENT /SUPPRESSMSGBOXES "/LOG=$(windows "$work/$test.log")") ;;
  waiting) arguments=() ;;
  uninstall)
    app=$work/uninstall-app
    rm -rf "$app"
    arguments=(/VERYSILENT /SUPPRESSMSGBOXES "/DIR=$(windows "$app")" "/LOG=$(windows "$work/$test.log")") ;;
  *) echo "unknown test $test"; exit 2 ;;
esac

result="$work/$test-result.txt"
rm -f "$result" "$work/$test-watch-"*.txt
started=$(date +%s%N)
# Helpers started by Setup may keep a console host alive: Setup's output goes
# to a file, so that nothing left over holds ctest's pipe open.
timeout 240 wine "$work/$test.exe" "${arguments[@]}" >"$work/$test-output.txt" 2>&1
rc=$?
echo "$test.exe exit code $rc after $(( ($(date +%s%N) - started) / 1000000 )) ms"

ok=1
if [ "$test" = uninstall ]; then
  if [ "$rc" -ne 0 ] || [ ! -f "$app/unins000.exe" ]; then
    echo "FAIL the installation (exit code $rc)"
    ok=0
  else
    started=$(date +%s%N)
    timeout 200 wine "$bin/kv_inno_family.exe" "$(windows "$app/unins000.exe")" /VERYSILENT \
      /SUPPRESSMSGBOXES "/LOG=$(windows "$work/$test-uninstall.log")" >"$work/$test-family.txt" 2>&1
    rc=$?
    echo "the uninstaller's family ended after $(( ($(date +%s%N) - started) / 1000000 )) ms, exit code $rc:"
    tr -d '\r' <"$work/$test-family.txt" | sed 's/^/  /'
    if grep -q '^family ended' "$work/$test-family.txt" && [ ! -e "$app" ]; then
      echo "ok {app} is gone, Korvel.dll with it"
    else
      echo "FAIL {app} is left: $(ls -A "$app" 2>/dev/null | tr '\n' ' ')"
      tr -d '\r' <"$work/$test-uninstall.log" 2>/dev/null | grep -i 'failed to delete' | sed 's/^/  log: /'
      ok=0
    fi
  fi
fi
installer_result_passed "$result" || ok=0
[ "$rc" -eq 0 ] || ok=0
# "in the log: TEXT" lines of the result: what Setup's or the uninstaller's
# log must hold once it is closed.
log_file=$work/$test.log
[ "$test" = uninstall ] && log_file=$work/$test-uninstall.log
while IFS= read -r wanted; do
  if tr -d '\r' <"$log_file" 2>/dev/null | grep -qF -- "$wanted"; then
    echo "ok the log holds \"$wanted\""
  else
    echo "FAIL the log lacks \"$wanted\""
    ok=0
  fi
done < <(tr -d '\r' <"$result" 2>/dev/null | sed -n 's/^in the log: //p')

if [ "$ok" -ne 1 ]; then
  tr -d '\r' <"$work/$test-output.txt" | sed 's/^/  setup: /'
  # A run that stopped early may leave its helpers behind; the later tests
  # of this prefix must not meet them. Each test's helpers have names of
  # their own, so this touches no other test's.
  case $test in
    exports)
      wine "$bin/korvel.exe" kill kvinnox_watchdog.exe >/dev/null 2>&1
      wine "$bin/korvel.exe" kill kvinnox_a.exe kvinnox_b.exe kvinnox_c.exe kvinnox_app.exe \
        kvinnox_stubborn.exe >/dev/null 2>&1
      wine "$bin/korvel.exe" module zelGUIDemo.dll --kill >/dev/null 2>&1 ;;
    waiting)
      wine "$bin/korvel.exe" kill kvinno_closer.exe kvinno_stubborn.exe kv_inno_watch.exe \
        >/dev/null 2>&1 ;;
    # uninstall: kv_inno_family.exe ends what is left of the uninstaller's
    # family as it ends; the names are every Inno uninstaller's.
  esac
  echo "FAILED: $test"
  exit 1
fi
echo "passed: $test"
