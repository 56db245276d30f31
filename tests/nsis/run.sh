#!/usr/bin/env bash
# Builds NSIS test installers with makensis and runs them under Wine in the
# project's prefix for KORVEL_ARCH; a run passes when its result file ends
# with "done failures=0", holds no FAIL line, and its exit code is 0.
#
#   tests/nsis/run.sh <test> <bin folder> <work folder>
#
# Tests: include (compiles only, with warnings as errors, an otherwise empty
# script that includes Korvel.nsh, and one that uses every macro in an
# installer and an uninstaller); exports (silent); waiting; flow and
# flow_silent (the flow in an installer, with its window and /S);
# flow_clock (silently, with the flow's clock wrapping during its waits);
# uninstall and uninstall_silent (the flow in un.onInit and the Uninstall
# section; afterwards $INSTDIR and the uninstaller's $PLUGINSDIR are gone);
# error (the flow with the other architecture's DLL, installer and
# uninstaller, window and silent); recipe (docs/recipes/nsis/installer.nsi).
# Without DISPLAY this script starts xvfb-run.
#
# The installers take Korvel.nsh and both DLLs laid out as the release
# archive has them (hosts/Korvel.nsh, x86/Korvel.dll, x64/Korvel.dll), so
# that the include's own choice between x86 and x64 is what is tested:
# KORVEL_NSIS_DIST names an unpacked archive; otherwise the layout is made
# from hosts/nsis and the stage folders of both Windows builds. The helper
# programs come from the bin folder.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
test=${1:?usage: run.sh <test> <bin folder> <work folder>}
bin=$(cd "${2:?bin folder}" && pwd)
work=${3:?work folder}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

source "$root/scripts/wine-env.sh"
source "$root/tests/shared/installer-result.sh"
korvel_wine_prefix
mkdir -p "$work"
work=$(cd "$work" && pwd)

failed() { echo "FAILED: $test ($KORVEL_ARCH): $*"; exit 1; }

if [ -n "${KORVEL_NSIS_DIST:-}" ]; then
  archive=$(realpath "$KORVEL_NSIS_DIST")
else
  archive="$work/archive"
  rm -rf "$archive" && mkdir -p "$archive/hosts" || failed "cannot make $archive"
  cp "$root/hosts/nsis/Korvel.nsh" "$archive/hosts/"
  builds=$(cd "$bin/../.." && pwd)
  for arch in x86 x64; do
    dll="$builds/windows-$arch/stage/$arch/Korvel.dll"
    [ -f "$dll" ] || failed "$dll is missing: the NSIS tests take both architectures' DLLs (build both: make build-windows)"
    mkdir -p "$archive/$arch" && cp "$dll" "$archive/$arch/"
  done
fi
for f in hosts/Korvel.nsh x86/Korvel.dll x64/Korvel.dll; do
  [ -f "$archive/$f" ] || failed "$archive/$f is missing"
done
korvel=(-X"!addincludedir $archive/hosts")
# The other architecture's DLL in each one's place, for the "error" case.
swapped=(-DKORVEL_X86_DIR="$archive/x64" -DKORVEL_X64_DIR="$archive/x86" -DWRONG_DLL)
# Warnings are errors: the include must not make any.
build() {
  makensis -V2 -WX -INPUTCHARSET UTF8 -DARCH="$KORVEL_ARCH" "${korvel[@]}" "$@" ||
    failed "makensis failed: $*"
}

# The helpers are console programs: Wine gives them a console host that may
# outlive the run. Their output goes to a file, so that no process left over
# holds ctest's pipe open.
cleanup_helpers() {
  wine "$bin/korvel.exe" kill kvnsis_dog.exe >/dev/null 2>&1
  wine "$bin/korvel.exe" kill kvnsis_a.exe kvnsis_b.exe kvnsis_c.exe kvnsis_d.exe \
    kvnsis_e.exe kvnsis_f.exe kvnsis_g.exe kvnsis_w.exe kvnsis_app.exe kvnsis_watch.exe \
    >/dev/null 2>&1
  wine "$bin/korvel.exe" module zelGUIDemo.dll --kill >/dev/null 2>&1
}

# run_checked NAME RESULT EXE ARGUMENTS...: runs one installer; it passes
# when RESULT ends with "done failures=0", holds no FAIL and the exit code
# is 0. A failure stops the test at once and names what failed.
run_checked() {
  local name=$1 result=$2 exe=$3; shift 3
  rm -f "$result"
  local started rc
  started=$(date +%s%N)
  timeout 300 wine "$exe" "$@" >"$work/$name-output.txt" 2>&1
  rc=$?
  echo "$name ($KORVEL_ARCH) exit code $rc after $(( ($(date +%s%N) - started) / 1000000 )) ms"
  local ok=1
  installer_result_passed "$result" || ok=0
  [ "$rc" -eq 0 ] || ok=0
  if [ "$ok" -ne 1 ]; then
    # A run that stopped early may leave its helpers behind; the later tests
    # of this prefix must not meet them.
    sed 's/^/  helper: /' "$work/$name-output.txt"
    cleanup_helpers
    [ -f "$result" ] && grep '^FAIL' "$result" | tr -d '\r' | sed 's/^/  /'
    failed "$name"
  fi
}

# The Linux path of a Windows one on C: (the prefix's drive_c) or Z: (/).
unix_path() {
  local path=${1//\\//}
  case $path in
    [Cc]:/*) echo "$WINEPREFIX/drive_c/${path:3}" ;;
    [Zz]:/*) echo "${path:2}" ;;
    *) echo "$path" ;;
  esac
}

# An installer that has run its uninstaller: $INSTDIR and the uninstaller's
# $PLUGINSDIR (noted in the result) are gone.
expect_removed() {
  local result=$1 instdir=$2 plugins
  [ -e "$instdir" ] && failed "$instdir is left after the uninstaller: $(ls -A "$instdir" | tr '\n' ' ')"
  plugins=$(tr -d '\r' <"$result" | sed -n 's/^plugins //p' | head -n 1)
  [ -n "$plugins" ] || failed "the uninstaller noted no \$PLUGINSDIR"
  plugins=$(unix_path "$plugins")
  [ -e "$plugins" ] && failed "the uninstaller's \$PLUGINSDIR is left: $(ls -A "$plugins" | tr '\n' ' ')"
  echo "ok: $instdir and the uninstaller's \$PLUGINSDIR are gone"
}

# uninstall_run NAME BUILD_ARGS RUN_ARGS: installs silently into a fresh
# folder, then runs the uninstaller in place.
uninstall_run() {
  local name=$1 build_args=$2 run_args=$3
  local instdir="$work/$name-app"
  rm -rf "$instdir" "$work/$name-uninstall.exe"
  # shellcheck disable=SC2086
  build -DBIN="$bin" -DWATCHER="$work/watcher.exe" -DOUT="$work/$name-setup.exe" \
    -DUNINSTALLER="$(korvel_windows_path "$work")\\$name-uninstall.exe" $build_args "$here/uninstall.nsi"
  timeout 120 wine "$work/$name-setup.exe" /S /D="$(korvel_windows_path "$instdir")" \
    >"$work/$name-setup-output.txt" 2>&1 || failed "$name-setup.exe exit code $?"
  [ -f "$instdir/kvnsis_app.exe" ] && [ -f "$work/$name-uninstall.exe" ] ||
    failed "$name-setup.exe installed nothing"
  [ -e "$instdir/Korvel.dll" ] && failed "the installer put Korvel.dll into \$INSTDIR"
  # shellcheck disable=SC2086
  run_checked "$name" "$work/uninstall-result.txt" "$work/$name-uninstall.exe" $run_args \
    "_?=$(korvel_windows_path "$instdir")"
  expect_removed "$work/uninstall-result.txt" "$instdir"
  rm -rf "$instdir"
}

# The Korvel.dll files in the prefix's temporary folders: left by an
# installer that ended with the DLL loaded.
temp_dlls() { find "$WINEPREFIX"/drive_c/users/*/Temp -name Korvel.dll 2>/dev/null | wc -l; }

# running NAME: 0 when a process of that name runs.
running() { wine "$bin/korvel.exe" running "$1" >/dev/null 2>&1; }

# wait_for COMMAND...: up to 20 s for COMMAND to succeed.
wait_for() {
  local i
  for i in $(seq 100); do "$@" && return 0; sleep 0.2; done
  return 1
}

not_running() { ! running "$1"; }

# The documented recipe, built as the docs say from the archive's layout,
# run silently: an install with nothing running, one with the application
# running (closed), one with the application kept running by a watchdog
# (the installer stops, exit code 2), and the uninstaller with the
# application running. Afterwards $INSTDIR is gone, and no Korvel.dll is
# left in the temporary folder.
recipe_test() {
  local app="$work/recipe-app" inst="$work/recipe-installed" target=x86-unicode rc before
  # The application's names, set as the recipe says: not its defaults.
  local exe=KvRecipeApp.exe class=KvRecipeWindow
  [ "$KORVEL_ARCH" = x64 ] && target=amd64-unicode
  rm -rf "$app" "$inst" "$work/MyAppSetup.exe"
  mkdir -p "$app" && cp "$bin/kv_demo_app.exe" "$app/$exe"
  # The archive's copy when it has one, else the source tree's.
  local recipe="$archive/docs/recipes/nsis/installer.nsi"
  [ -f "$recipe" ] || recipe="$root/docs/recipes/nsis/installer.nsi"
  (cd "$work" && makensis -V2 -WX -NOCD -DKORVEL_ARCHIVE="$archive" -DAPP_DIR="$app" \
    -DAPP_EXE="$exe" -DAPP_WINDOW_CLASS="$class" -DTARGET="$target" "$recipe") || failed "makensis of the recipe $recipe"
  [ -f "$work/MyAppSetup.exe" ] || failed "the recipe made no MyAppSetup.exe"
  # Its defaults compile too (MyApp.exe, MyAppWindow).
  rm -rf "$work/recipe-defaults" && mkdir -p "$work/recipe-defaults/app" &&
    cp "$bin/kv_demo_app.exe" "$work/recipe-defaults/app/MyApp.exe"
  (cd "$work/recipe-defaults" && makensis -V2 -WX -NOCD -DKORVEL_ARCHIVE="$archive" \
    -DAPP_DIR="$work/recipe-defaults/app" -DTARGET="$target" "$recipe") &&
    [ -f "$work/recipe-defaults/MyAppSetup.exe" ] || failed "makensis of the recipe with its default names"
  before=$(temp_dlls)
  local setup=("$work/MyAppSetup.exe" /S /D="$(korvel_windows_path "$inst")")

  timeout 120 wine "${setup[@]}" >/dev/null 2>&1 || failed "the first install: exit code $?"
  [ -f "$inst/$exe" ] && [ -f "$inst/Uninstall.exe" ] || failed "the first install installed nothing"
  [ -e "$inst/Korvel.dll" ] && failed "the recipe put Korvel.dll into \$INSTDIR"
  echo "ok: installed with nothing running"

  start_app() { wine "$inst/$exe" --window "$class:My App" >/dev/null 2>&1 & }
  start_app
  wait_for running "$exe" || failed "$exe did not start"
  timeout 120 wine "${setup[@]}" >/dev/null 2>&1 || failed "the install over the running application: exit code $?"
  running "$exe" && failed "the install left $exe running"
  echo "ok: installed over the running application, which was closed"

  wine "$bin/kv_watchdog.exe" "$(korvel_windows_path "$inst/$exe")" --window "$class:My App" \
    >/dev/null 2>&1 &
  wait_for running "$exe" || failed "$exe did not start under its watchdog"
  local started=$SECONDS
  timeout 120 wine "${setup[@]}" >/dev/null 2>&1
  rc=$?
  local took=$(( SECONDS - started ))
  wine "$bin/korvel.exe" kill kv_watchdog.exe >/dev/null 2>&1
  wine "$bin/korvel.exe" kill "$exe" >/dev/null 2>&1
  [ "$rc" -eq 2 ] || failed "the install with the application kept running: exit code $rc, expected 2 (stopped)"
  echo "ok: the install stopped while a watchdog kept the application running (exit code 2, after $took s)"
  wait_for not_running "$exe" || failed "$exe is left running"

  start_app
  wait_for running "$exe" || failed "$exe did not start"
  # The uninstaller copies itself to the temporary folder and runs the copy.
  timeout 120 wine "$inst/Uninstall.exe" /S >/dev/null 2>&1 || failed "the uninstaller: exit code $?"
  wait_for test ! -e "$inst" || failed "\$INSTDIR is left after the uninstaller: $(ls -A "$inst" | tr '\n' ' ')"
  running "$exe" && failed "the uninstaller left $exe running"
  echo "ok: uninstalled with the application running, which was closed; \$INSTDIR is gone"
  wait_for test "$(temp_dlls)" -le "$before" ||
    failed "Korvel.dll is left in the temporary folder ($(temp_dlls), $before before)"
  echo "ok: no Korvel.dll left in the temporary folder"
}

watcher() { build -DOUT="$work/watcher.exe" "$here/watcher.nsi"; }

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
    run_checked exports "$work/exports-result.txt" "$work/exports.exe" /S
    ;;
  waiting)
    watcher
    build -DBIN="$bin" -DWATCHER="$work/watcher.exe" -DOUT="$work/waiting.exe" "$here/waiting.nsi"
    run_checked waiting "$work/waiting-result.txt" "$work/waiting.exe"
    ;;
  flow|flow_silent)
    watcher
    build -DBIN="$bin" -DWATCHER="$work/watcher.exe" -DOUT="$work/flow.exe" "$here/flow.nsi"
    if [ "$test" = flow ]; then
      run_checked flow "$work/flow-result.txt" "$work/flow.exe"
    else
      run_checked flow_silent "$work/flow-result.txt" "$work/flow.exe" /S
    fi
    ;;
  flow_clock)
    watcher
    build -DBIN="$bin" -DWATCHER="$work/watcher.exe" -DOUT="$work/flow-clock.exe" -DSKEWED_CLOCK \
      "$here/flow.nsi"
    run_checked flow_clock "$work/flow-result.txt" "$work/flow-clock.exe" /S
    ;;
  uninstall)
    watcher
    uninstall_run uninstall "" ""
    ;;
  uninstall_silent)
    watcher
    uninstall_run uninstall_silent "" /S
    ;;
  error)
    watcher
    build -DBIN="$bin" -DWATCHER="$work/watcher.exe" -DOUT="$work/flow-error.exe" "${swapped[@]}" \
      "$here/flow.nsi"
    run_checked error_installer "$work/flow-result.txt" "$work/flow-error.exe"
    run_checked error_installer_silent "$work/flow-result.txt" "$work/flow-error.exe" /S
    uninstall_run error_uninstaller "${swapped[*]}" ""
    uninstall_run error_uninstaller_silent "${swapped[*]}" /S
    # Stand-ins that lack a later step's export (fixtures/partial_korvel.cpp).
    for variant in no_close no_terminate; do
      fixture="$bin/../nsis-fixtures/$variant"
      [ -f "$fixture/Korvel.dll" ] || failed "$fixture/Korvel.dll is missing (target nsis_partial_$variant)"
      build -DBIN="$bin" -DWATCHER="$work/watcher.exe" -DOUT="$work/flow-$variant.exe" \
        -DKORVEL_X86_DIR="$fixture" -DKORVEL_X64_DIR="$fixture" -DPARTIAL=$variant "$here/flow.nsi"
      run_checked "error_$variant" "$work/flow-result.txt" "$work/flow-$variant.exe" /S
    done
    ;;
  recipe)
    recipe_test
    ;;
  *) echo "unknown test $test"; exit 2 ;;
esac
echo "passed: $test ($KORVEL_ARCH)"
