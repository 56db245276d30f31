#!/usr/bin/env bash
# electron-builder builds installers with the korvel npm package's
# customCheckAppRunning, and they run under Wine in the x86 prefix against a
# stand-in app. See tests/electron-builder/README.md for what is built and
# checked, and which installer steps the stand-in plug-ins leave undone.
#
#   tests/electron-builder/run.sh <bin folder> <stand-ins folder> <work folder>
#
# KORVEL_ELECTRON_BUILDER is electron-builder's command (the pinned install
# in build/host-runtimes/electron-builder). KORVEL_EB_RUNS (3) sets how many
# times each installer runs for the cost figures.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$(realpath "${1:?bin folder}")
stand_ins=$(realpath "${2:?stand-ins folder}")
work=${3:?work folder}
runs=${KORVEL_EB_RUNS:-3}
builder=${KORVEL_ELECTRON_BUILDER:-$root/build/host-runtimes/electron-builder/node_modules/.bin/electron-builder}
[ -x "$builder" ] || { echo "FAIL: no $builder: run scripts/install-host-runtimes.sh"; exit 1; }
runtime=$(realpath "$(dirname "$builder")/../..")  # node_modules/.bin/electron-builder

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

source "$root/scripts/wine-env.sh"
korvel_wine_prefix
rm -rf "$work" && mkdir -p "$work"
work=$(realpath "$work")
# Installers make shortcuts, and Wine's menu builder (winemenubuilder.exe)
# copies them into the Linux desktop's menus: here, into the work folder.
export XDG_DATA_HOME=$work/xdg/data XDG_CONFIG_HOME=$work/xdg/config
failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { # check WHAT COMMAND...
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# ---- The installers -----------------------------------------------------------

# makensis from Debian, laid out as electron-builder expects its own NSIS.
nsis=$work/nsis
mkdir -p "$nsis/linux"
ln -s "$(command -v makensis)" "$nsis/linux/makensis"
for part in Include Stubs Plugins Contrib; do ln -s "/usr/share/nsis/$part" "$nsis/$part"; done
cp "$stand_ins/elevate.exe" "$nsis/"
export ELECTRON_BUILDER_NSIS_DIR=$nsis ELECTRON_BUILDER_NSIS_RESOURCES_DIR=$stand_ins
export ELECTRON_BUILDER_7ZIP_PATH=$runtime/node_modules/7zip-bin/linux/x64/7za
export CI=true  # no update notice, which would ask the npm registry

# The app as its author has it: the recipe's package.json with korvel
# installed offline from the packed package.
"$root/scripts/install-node-app.sh" "$work/package" x86 >/dev/null ||
  { echo "FAIL: installing the korvel package"; exit 1; }

# project NAME INCLUDE BUILD_JSON: a project folder from the recipe's
# package.json, its build config merged with BUILD_JSON; INCLUDE is the file
# that build/installer.nsh becomes, or "" for none (the template's own check).
project() {
  local dir=$work/$1
  mkdir -p "$dir/build" "$dir/app/resources"
  ln -s "$work/package/app/node_modules" "$dir/node_modules"
  if [ -n "$2" ]; then cp "$2" "$dir/build/installer.nsh"; fi
  node -e '
    const fs = require("fs");
    const [recipe, out, extra, include] = process.argv.slice(1);
    const manifest = JSON.parse(fs.readFileSync(recipe, "utf8"));
    Object.assign(manifest.build, JSON.parse(extra));
    if (!include) delete manifest.build.nsis.include;
    manifest.build.electronVersion = "33.0.0";   // no Electron is installed
    manifest.build.directories = { output: "dist" };
    fs.writeFileSync(out, JSON.stringify(manifest, null, 2));
  ' "$root/docs/recipes/electron-builder/package.json" "$dir/package.json" "$3" "$2"
  # The app's folder as a packager leaves it; its executable is a stand-in
  # that electron-builder packs, never run from the package.
  cp "$bin/kv_demo_app.exe" "$dir/app/My App.exe"
}
build() {
  (cd "$work/$1" && "$builder" --win nsis --ia32 --prepackaged app --publish never) \
    >"$work/$1-build.log" 2>&1
}

recipe=$root/docs/recipes/electron-builder/installer.nsh
project oneclick "$recipe" '{}'
project assisted "$here/installer.nsh" \
  '{"appId": "com.example.my-app-machine", "nsis": {"include": "build/installer.nsh", "oneClick": false, "perMachine": true}}'
project default "" '{"appId": "com.example.my-app-default"}'
project more "$root/docs/recipes/electron-builder/installer-more.nsh" '{"appId": "com.example.my-app-more"}'
# A Korvel.dll that cannot be called: an x86 DLL without Korvel's exports.
mkdir -p "$work/broken-dll"
cp "$stand_ins/plugins/x86-unicode/WinShell.dll" "$work/broken-dll/Korvel.dll"
printf '!define KORVEL_X86_DIR "%s"\n!include "%s"\n' "$work/broken-dll" "$here/installer.nsh" \
  >"$work/broken-installer.nsh"
project broken "$work/broken-installer.nsh" \
  '{"appId": "com.example.my-app-broken", "nsis": {"include": "build/installer.nsh", "oneClick": false, "perMachine": true}}'
installers=(oneclick assisted default broken more)
started=$(date +%s%N)
pids=()
for each in "${installers[@]}"; do build $each & pids+=($!); done
for i in "${!installers[@]}"; do
  if wait "${pids[$i]}"; then :; else sed 's/^/  build: /' "$work/${installers[$i]}-build.log"; fi
done
echo "electron-builder built ${#installers[@]} installers in $(( ($(date +%s%N) - started) / 1000000 )) ms"
for each in "${installers[@]}"; do
  [ -f "$work/$each/dist/My App Setup 1.0.0.exe" ] ||
    { echo "FAIL: electron-builder built no $each installer"; exit 1; }
done
winpath() { korvel_windows_path "$1"; }
oneclick_exe=$(winpath "$work/oneclick/dist/My App Setup 1.0.0.exe")
assisted_exe=$(winpath "$work/assisted/dist/My App Setup 1.0.0.exe")
broken_exe=$(winpath "$work/broken/dist/My App Setup 1.0.0.exe")
more_exe=$(winpath "$work/more/dist/My App Setup 1.0.0.exe")
user_dir=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Programs/my-app
machine_dir=$WINEPREFIX/drive_c/Program\ Files/My\ App

# ---- The programs that the checks meet -----------------------------------------

programs=$work/programs
mkdir -p "$programs/closing" "$programs/stubborn"
cp "$bin/kv_demo_app.exe" "$programs/closing/My App.exe"      # closes on WM_CLOSE
cp "$bin/kv_window_host.exe" "$programs/stubborn/My App.exe"  # ignores WM_CLOSE
cp "$bin/kv_sleeper.exe" "$programs/my-app-sidecar.exe"       # no window at all
cp "$bin/kv_watchdog.exe" "$programs/my-app-watchdog.exe"     # starts it again
cp "$bin/kv_demo_app.exe" "$programs/my-app-helper.exe"       # the second recipe's helper
source "$root/tests/shared/korvel-cli.sh"
background=()
start() { # start NAME COMMAND... : waits until NAME runs
  local name=$1; shift
  local attempt i pid
  for attempt in 1 2 3; do
    wine "$@" </dev/null >>"$work/programs.log" 2>&1 &
    pid=$!
    background+=($pid)
    for i in $(seq 50); do
      runs "$name" && return 0
      kill -0 $pid 2>/dev/null || break  # ended: a start Wine lost
      sleep 0.2
    done
    echo "  note: $name did not start (attempt $attempt of 3)" >&2
  done
  fail "$name did not start"
  return 1
}
start_closing() {
  start "My App.exe" "$(winpath "$programs/closing/My App.exe")" --window "Chrome_WidgetWin_1:My App"
}
start_stubborn() { start "My App.exe" "$(winpath "$programs/stubborn/My App.exe")" ebtest; }
stop_all() {
  korvel kill my-app-watchdog.exe
  korvel kill "My App.exe" my-app-sidecar.exe my-app-helper.exe
  local pid
  for pid in "${background[@]}"; do wait "$pid" 2>/dev/null; done
  background=()
}
trap 'korvel kill my-app-watchdog.exe; korvel kill "My App.exe" my-app-sidecar.exe my-app-helper.exe' EXIT

# run_installer CASE [--answer TEXT=BUTTON]... -- PROGRAM [ARG]...: kv_eb_run's
# lines in $work/CASE.txt, the report in $work/CASE.report.
report=
run_installer() {
  local case=$1; shift
  report=$work/$case.report
  rm -f "$report"
  local attempt
  for attempt in 1 2 3; do
    KORVEL_EB_REPORT=$(winpath "$report") wine "$bin/kv_eb_run.exe" --timeout 120 "$@" \
      </dev/null >"$work/$case.txt" 2>&1
    grep -q '^ms ' "$work/$case.txt" && break
    echo "  note: kv_eb_run.exe did not run $case (attempt $attempt of 3)" >&2
  done
  tr -d '\r' <"$work/$case.txt" >"$work/$case.lines"
  [ -f "$report" ] && tr -d '\r' <"$report" >"$report.lines" || : >"$report.lines"
  sed "s/^/  $case: /" "$work/$case.lines" "$report.lines"
}
said() { grep -qx -- "$2" "$work/$1.lines"; }        # said CASE LINE
said_like() { grep -q -- "$2" "$work/$1.lines"; }    # said_like CASE PATTERN
reported() { [ "$(sed 's/ ms .*//' "$work/$1.report.lines" | paste -sd,)" = "$2" ]; }
# The processes a run started besides the template's own (the previous
# version's uninstaller, on an update) and Wine's: its menu builder (for the
# shortcuts), and the session's services, which the first program that needs
# them starts when they are not running.
started_none() {
  ! grep '^child ' "$work/$1.lines" | sed 's/^child //' |
    grep -vx -e old-uninstaller.exe -e winemenubuilder.exe -e services.exe -e plugplay.exe \
             -e rpcss.exe -e svchost.exe -e winedevice.exe -e explorer.exe
}
no_box() { ! grep -q '^box ' "$work/$1.lines"; }
exited() { said "$1" "exit $2"; }
elapsed() { sed -n 's/^ms //p' "$work/$1.lines"; }
at_least_ms() { [ "$(elapsed "$1")" -ge "$2" ]; }
# The app running is the first GUI program in this prefix's session: Wine
# starts its desktop process for it, not for the installers measured.
start_closing && stop_all

appRunning="My App is running."
appClosing="Closing running My App"  # without its trailing "..."
cannotBeClosed="My App cannot be closed."

# ---- Per-machine assisted installer (the tests' include) ------------------------

# Nothing runs: no question, no process started, and the look is short.
rm -rf "$machine_dir"
run_installer m_none -- "$assisted_exe" /S
check "per-machine, nothing runs: installed" test -f "$machine_dir/Uninstall My App.exe"
check "per-machine, nothing runs: outcome" reported m_none "outcome none running"
check "per-machine, nothing runs: exit code 0" exited m_none 0
check "per-machine, nothing runs: the check started no process" started_none m_none

# Silently, with the app (closes on WM_CLOSE) and a listed sidecar (no window).
start_closing && start my-app-sidecar.exe "$(winpath "$programs/my-app-sidecar.exe")"
run_installer m_sidecar -- "$assisted_exe" /S
check "per-machine silent, app and sidecar: no question" no_box m_sidecar
check "per-machine silent, app and sidecar: the sidecar was terminated" \
  reported m_sidecar "outcome terminated"
check "per-machine silent, app and sidecar: the app has gone" gone "My App.exe"
check "per-machine silent, app and sidecar: the sidecar has gone" gone my-app-sidecar.exe
check "per-machine silent, app and sidecar: waited its 3 s" at_least_ms m_sidecar 3000
check "per-machine silent, app and sidecar: exit code 0" exited m_sidecar 0
stop_all

# With its window: asked, and a window that ignores WM_CLOSE ends at the time limit.
start_stubborn
run_installer m_stubborn --answer "$appRunning=ok" --next -- "$assisted_exe"
check "per-machine window, stubborn app: asked \$(appRunning)" said_like m_stubborn "^box $appRunning"
check "per-machine window, stubborn app: outcome" reported m_stubborn "outcome terminated"
# The wait's text on the page's status line: $(appClosing) without its own
# dots, then with the wait's one, two and three; never $(appRunning), the
# question's text.
check "per-machine window, stubborn app: the wait showed \$(appClosing) with one, two and three dots" \
  bash -c "grep -qx 'text $appClosing.' '$work/m_stubborn.lines' &&
           grep -qx 'text $appClosing..' '$work/m_stubborn.lines' &&
           grep -qx 'text $appClosing...' '$work/m_stubborn.lines'"
check "per-machine window, stubborn app: the wait never showed \$(appRunning)" \
  bash -c "! grep -q '^text $appRunning' '$work/m_stubborn.lines'"
check "per-machine window, stubborn app: it has gone" gone "My App.exe"
check "per-machine window, stubborn app: exit code 0" exited m_stubborn 0
stop_all

# Cancel pressed during the wait: nothing is terminated, the installer quits.
start_stubborn
rm -rf "$machine_dir"
run_installer m_cancel --answer "$appRunning=ok" --click 27510 -- "$assisted_exe"
check "per-machine window, Cancel during the wait: clicked" said m_cancel "clicked 27510"
check "per-machine window, Cancel during the wait: outcome" reported m_cancel "outcome cancelled"
check "per-machine window, Cancel during the wait: the app still runs" runs "My App.exe"
check "per-machine window, Cancel during the wait: nothing installed" \
  test ! -e "$machine_dir/Uninstall My App.exe"
stop_all

# Back after termination (a watchdog restarts it): the Retry/Cancel box;
# Retry looks again, Cancel quits.
start my-app-watchdog.exe "$(winpath "$programs/my-app-watchdog.exe")" \
  "$(winpath "$programs/stubborn/My App.exe")" ebtest
runs "My App.exe" || sleep 1
run_installer m_still --answer "$appRunning=ok" --answer "$cannotBeClosed=retry,cancel" \
  --next -- "$assisted_exe"
check "per-machine window, still running: \$(appCannotBeClosed) twice, Retry then Cancel" \
  bash -c "[ \"\$(grep -c '^box $cannotBeClosed' '$work/m_still.lines')\" = 2 ] &&
           grep -q '^pressed retry' '$work/m_still.lines' &&
           [ \"\$(grep '^pressed' '$work/m_still.lines' | tail -1)\" = 'pressed cancel' ]"
check "per-machine window, still running: \$(appRunning) asked once, not again at Retry" \
  test "$(grep -c "^box $appRunning" "$work/m_still.lines")" -eq 1
check "per-machine window, still running: Retry looked again" \
  reported m_still "outcome still running,outcome still running"
check "per-machine window, still running: the installer quit (exit code not 0)" \
  bash -c "! grep -qx 'exit 0' '$work/m_still.lines'"
rm -rf "$machine_dir"
run_installer m_still_silent -- "$assisted_exe" /S
check "per-machine silent, still running: no box" no_box m_still_silent
check "per-machine silent, still running: outcome" reported m_still_silent "outcome still running"
check "per-machine silent, still running: nothing installed" test ! -e "$machine_dir/Uninstall My App.exe"
stop_all

# The uninstaller, silently, with the app running.
run_installer m_reinstall -- "$assisted_exe" /S
start_closing
run_installer m_uninstall -- "$(winpath "$machine_dir/Uninstall My App.exe")" /S \
  "_?=$(winpath "$machine_dir")"
check "per-machine uninstaller: outcome" reported m_uninstall "outcome closed"
check "per-machine uninstaller: the app has gone" gone "My App.exe"
check "per-machine uninstaller: uninstalled" test ! -e "$machine_dir/korvel-stand-in-extract.txt"
stop_all

# Korvel.dll cannot be called: "error", and the installer goes on unchecked.
start_closing
run_installer m_error -- "$broken_exe" /S
check "per-machine, Korvel.dll not callable: outcome" reported m_error "outcome error"
check "per-machine, Korvel.dll not callable: installed all the same (exit code 0)" exited m_error 0
check "per-machine, Korvel.dll not callable: the app is left running" runs "My App.exe"
stop_all

# ---- Per-user one-click installer (the recipe, as it is) -------------------------

rm -rf "$user_dir"
start_closing
run_installer u_silent -- "$oneclick_exe" /S
check "per-user silent: no question" no_box u_silent
check "per-user silent: the app has gone" gone "My App.exe"
check "per-user silent: installed" test -f "$user_dir/Uninstall My App.exe"
check "per-user silent: exit code 0" exited u_silent 0
stop_all

start_closing
run_installer u_window --answer "$appRunning=ok" -- "$oneclick_exe"
check "per-user window: asked \$(appRunning), OK" said_like u_window "^box $appRunning"
check "per-user window: the app has gone" gone "My App.exe"
check "per-user window: exit code 0" exited u_window 0
stop_all

start_closing
rm -rf "$user_dir"
run_installer u_declined --answer "$appRunning=cancel" -- "$oneclick_exe"
check "per-user window, Cancel: asked" said_like u_declined "^box $appRunning"
check "per-user window, Cancel: the app still runs" runs "My App.exe"
check "per-user window, Cancel: nothing installed" test ! -e "$user_dir/Uninstall My App.exe"
stop_all

# An update (--updated) asks nothing, with its window too.
start_closing
run_installer u_updated -- "$oneclick_exe" --updated
check "per-user --updated: no question" no_box u_updated
check "per-user --updated: the app has gone" gone "My App.exe"
check "per-user --updated: exit code 0" exited u_updated 0
stop_all

# An installer file named like the app skips the check rather than end
# itself, and so does the previous version's uninstaller that it runs.
cp "$work/oneclick/dist/My App Setup 1.0.0.exe" "$work/My App.exe"
start_closing
rm -f "$user_dir/Uninstall My App.exe"
run_installer u_named -- "$(winpath "$work/My App.exe")" /S
check "per-user installer named My App.exe: it ran to its end (installed)" \
  test -f "$user_dir/Uninstall My App.exe"
check "per-user installer named My App.exe: exit code 0" exited u_named 0
check "per-user installer named My App.exe: the app is left running" runs "My App.exe"
stop_all

# The uninstaller with its window: asked whether to uninstall, then whether
# to close the app.
run_installer u_reinstall -- "$oneclick_exe" /S >/dev/null
start_closing
run_installer u_uninstall --answer "Are you sure=ok" --answer "$appRunning=ok" \
  -- "$(winpath "$user_dir/Uninstall My App.exe")" "_?=$(winpath "$user_dir")"
check "per-user uninstaller: asked \$(appRunning)" said_like u_uninstall "^box $appRunning"
check "per-user uninstaller: the app has gone" gone "My App.exe"
check "per-user uninstaller: uninstalled" test ! -e "$user_dir/korvel-stand-in-extract.txt"
stop_all

# The second recipe: a helper whose window closes on WM_CLOSE, listed with
# its window in customKorvelPrograms.
start_closing &&
  start my-app-helper.exe "$(winpath "$programs/my-app-helper.exe")" \
    --window "Chrome_WidgetWin_1:My App Settings"
run_installer u_more -- "$more_exe" /S
check "per-user, second recipe: the app has gone" gone "My App.exe"
check "per-user, second recipe: the helper has gone" gone my-app-helper.exe
check "per-user, second recipe: closed, not terminated (well within its 20 s)" \
  bash -c "[ $(elapsed u_more) -lt 15000 ]"
check "per-user, second recipe: exit code 0" exited u_more 0
stop_all

# ---- What the check costs ----------------------------------------------------------

# Each installer silently, nothing running, then with the app running: the
# whole run's time, and the processes it started. The template's own check
# (the "default" installer) cannot see the app under Wine: Wine has no
# PowerShell, and its tasklist prints nothing.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for each in oneclick default; do
  exe=$(winpath "$work/$each/dist/My App Setup 1.0.0.exe")
  : >"$work/cost_${each}_left"
  for i in $(seq "$runs"); do
    run_installer "cost_${each}_idle_$i" -- "$exe" /S >/dev/null
    elapsed "cost_${each}_idle_$i"
  done >"$work/cost_${each}_idle.ms"
  for i in $(seq "$runs"); do
    start_closing >&2
    run_installer "cost_${each}_app_$i" -- "$exe" /S >/dev/null
    elapsed "cost_${each}_app_$i"
    runs "My App.exe" && echo "$i" >>"$work/cost_${each}_left"
    stop_all
  done >"$work/cost_${each}_app.ms"
  children=$(grep -h '^child ' "$work/cost_${each}_idle_1.lines" | sed 's/^child //' | sort | uniq -c |
             awk '{ printf "%s%s x%s", sep, $2, $1; sep = ", " }')
  echo "cost ($each check): nothing running $(median <"$work/cost_${each}_idle.ms") ms," \
    "app running $(median <"$work/cost_${each}_app.ms") ms (median of $runs whole installer runs);" \
    "processes started: ${children:-none}; app left running in $(wc -l <"$work/cost_${each}_left") of $runs"
done
# The look alone, as the per-machine installer's customKorvelOutcome times
# it: from the names being listed to the outcome.
look_ms() { sed -n 's/^outcome .* ms \([0-9]*\) in My App Setup 1.0.0.exe$/\1/p' "$work/$1.report.lines"; }
for i in $(seq "$runs"); do
  run_installer "cost_look_idle_$i" -- "$assisted_exe" /S >/dev/null
  look_ms "cost_look_idle_$i"
done >"$work/cost_look_idle.ms"
for i in $(seq "$runs"); do
  start_closing >&2
  run_installer "cost_look_app_$i" -- "$assisted_exe" /S >/dev/null
  reported "cost_look_app_$i" "outcome closed" && look_ms "cost_look_app_$i"
  stop_all
done >"$work/cost_look_app.ms"
echo "cost (the Korvel check alone): nothing running $(median <"$work/cost_look_idle.ms") ms," \
  "app running and closing on WM_CLOSE $(median <"$work/cost_look_app.ms") ms (median of $runs)"
check "the Korvel check closed the app in every timed run" \
  test "$(grep -c . "$work/cost_look_app.ms")" -eq "$runs"
for each in "$work"/cost_oneclick_*_[0-9].lines "$work"/cost_look_*_[0-9].lines; do
  case=$(basename "$each" .lines)
  check "the Korvel check started no process ($case)" started_none "$case"
done
# Facts of Wine's PowerShell, a stub that exits 0 for any command: the
# template's check takes the app for running, and never for gone.
check "the template's check starts powershell.exe" \
  grep -qx 'child powershell.exe' "$work/cost_default_idle_1.lines"
check "the template's check, nothing running, under Wine: quits (exit code 2)" \
  exited cost_default_idle_1 2
check "the Korvel check ended the app in every run" test ! -s "$work/cost_oneclick_left"
# A fact of Wine, not of the template: it never sees the app here.
check "the template's check, under Wine, left the app running in every run" \
  test "$(wc -l <"$work/cost_default_left")" -eq "$runs"

if [ "$failures" -ne 0 ]; then
  echo "FAILED: electron_builder ($failures failures)"
  exit 1
fi
echo "passed: electron_builder"
