#!/usr/bin/env bash
# Installers built from Tauri 2's own NSIS template, with KorvelTauri.nsh as
# their hooks, run under Wine against a stand-in app. See
# tests/tauri/README.md for what is built, what the stand-ins change and
# what is checked.
#
#   tests/tauri/run.sh <bin folder> <stand-ins folder> <work folder>
#
# KORVEL_ARCH x86 builds x86-unicode installers, x64 amd64-unicode ones.
# KORVEL_TAURI_RUNTIMES is build/host-runtimes/tauri (the pinned CLI binary
# package and handlebars).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$(realpath "${1:?bin folder}")
stand_ins=$(realpath "${2:?stand-ins folder}")
work=${3:?work folder}
runtimes=${KORVEL_TAURI_RUNTIMES:-$root/build/host-runtimes/tauri}
arch=${KORVEL_ARCH:-x86}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

source "$root/scripts/wine-env.sh"
korvel_wine_prefix
rm -rf "$work" && mkdir -p "$work"
work=$(realpath "$work")
export XDG_DATA_HOME=$work/xdg/data XDG_CONFIG_HOME=$work/xdg/config
began=$(date +%s%N)
failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { # check WHAT COMMAND...
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
winpath() { korvel_windows_path "$1"; }
# A file in the prefix's drive C: by its C: path, as Windows names an
# installed program (the Restart Manager compares those names): Z: would
# name the same file otherwise.
cpath() {
  local path
  path=$(realpath -m "$1")
  path=${path#"$(realpath "$WINEPREFIX/drive_c")"}
  printf 'C:%s\n' "${path//\//\\}"
}

# ---- The template, as the pinned bundler holds it --------------------------------

node "$here/template.js" extract "$runtimes/cli-linux-x64-gnu/cli.linux-x64-gnu.node" "$work/template" ||
  { echo "FAIL: Tauri's template could not be cut out of the pinned binary"; exit 1; }

# The korvel npm package as the app's node_modules holds it.
if [ "$arch" = x64 ]; then
  "$root/scripts/stage-node-package.sh" "$work/package" - "$bin/Korvel.dll" >/dev/null
  target=amd64-unicode tauri_arch=x64 triple=x86_64-pc-windows-msvc
else
  "$root/scripts/stage-node-package.sh" "$work/package" "$bin/Korvel.dll" - >/dev/null
  target=x86-unicode tauri_arch=x86 triple=i686-pc-windows-msvc
fi
[ -f "$work/package/nsis/KorvelTauri.nsh" ] || { echo "FAIL: no nsis/KorvelTauri.nsh in the npm package"; exit 1; }

# installer NAME HOOKS MODE: renders the template for the recipe's
# tauri.conf.json, installMode MODE, with HOOKS as the file that
# installerHooks names ("" for none: the template's own check alone), in
# $work/NAME/src-tauri, and compiles it into $work/NAME/setup.exe.
installer() {
  local name=$1 hooks=$2 mode=$3
  local app=$work/$name src=$work/$name/src-tauri
  mkdir -p "$src/windows" "$src/binaries" "$src/target/release" "$app/out"
  mkdir -p "$app/node_modules" && ln -s "$work/package" "$app/node_modules/korvel"
  [ -n "$hooks" ] && cp "$hooks" "$src/windows/hooks.nsh"
  cp "$root/docs/recipes/tauri/tauri.conf.json" "$src/tauri.conf.json"
  # What cargo and the app's author leave for the bundler: the main binary
  # (a stand-in that closes on WM_CLOSE) and the sidecar with its target
  # triple (a stand-in without a window).
  cp "$bin/kv_demo_app.exe" "$src/target/release/acme.exe"
  cp "$bin/kv_sleeper.exe" "$src/binaries/acme-sidecar-$triple.exe"
  node -e '
    const fs = require("fs"), path = require("path");
    const [src, out, mode, target, arch, triple, withHooks, plugins] = process.argv.slice(1);
    const conf = JSON.parse(fs.readFileSync(path.join(src, "tauri.conf.json"), "utf8"));
    const nsis = conf.bundle.windows.nsis;
    const binaries = {};
    for (const each of conf.bundle.externalBin) {
      const file = path.join(src, `${each}-${triple}.exe`);
      binaries[file] = `${path.basename(each)}.exe`;
    }
    const data = {
      installer_target: target, unicode: "true", compression: "none",
      additional_plugins_paths: [plugins], tauri_dir: src,
      manufacturer: conf.identifier.split(".")[1], product_name: conf.productName,
      short_description: "", homepage: "", long_description: "", copyright: "",
      version: conf.version, version_with_build: `${conf.version}.0`, allow_downgrades: true,
      install_mode: mode, languages: ["English"], display_language_selector: false,
      language_files: [path.join(out, "English.nsh")],
      main_binary_name: conf.mainBinaryName,
      main_binary_path: path.join(src, "target/release", `${conf.mainBinaryName}.exe`),
      out_file: "nsis-output.exe", resources_ancestors: [], resources_dirs: [], resources: {},
      binaries, estimated_size: 100, webview2_installer_args: "/silent",
      install_webview2_mode: "", bundle_id: conf.identifier, arch,
    };
    if (withHooks === "1") data.installer_hooks = path.join(src, nsis.installerHooks);
    fs.writeFileSync(path.join(out, "data.json"), JSON.stringify(data, null, 2));
  ' "$src" "$app/out" "$mode" "$target" "$tauri_arch" "$triple" "$([ -n "$hooks" ] && echo 1 || echo 0)" \
    "$stand_ins/plugins"
  cp -r "$work/template/template" "$app/out/template"
  KORVEL_HANDLEBARS=$runtimes/handlebars node "$here/template.js" render "$app/out" "$app/out/data.json" &&
    (cd "$app/out" && makensis -INPUTCHARSET UTF8 -OUTPUTCHARSET UTF8 -V2 \
       "-X!addincludedir $stand_ins/include" installer.nsi) >"$app/build.log" 2>&1 &&
    mv "$app/out/nsis-output.exe" "$app/setup.exe"
}
mkdir -p "$stand_ins/include/Win"
cp "$here/stand-ins/Include/Win/RestartManager.nsh" "$stand_ins/include/Win/"
cp "$here/hooks.nsh" "$work/test-hooks.nsh"
sed -i "s|\${__FILEDIR__}\\\\KorvelTauri.nsh|$work/package/nsis/KorvelTauri.nsh|" "$work/test-hooks.nsh"
# A Korvel.dll that cannot be called: a DLL without Korvel's exports.
mkdir -p "$work/broken-dll"
cp "$stand_ins/plugins/nsis_tauri_utils.dll" "$work/broken-dll/Korvel.dll"
{ echo "!define KORVEL_X86_DIR \"$work/broken-dll\""; echo "!define KORVEL_X64_DIR \"$work/broken-dll\"";
  cat "$work/test-hooks.nsh"; } >"$work/broken-hooks.nsh"
names=(user machine user_default machine_default broken)
hooks_of=("$root/docs/recipes/tauri/hooks.nsh" "$work/test-hooks.nsh" "" "" "$work/broken-hooks.nsh")
modes=(currentUser perMachine currentUser perMachine perMachine)
started=$(date +%s%N)
pids=()
for i in "${!names[@]}"; do installer "${names[$i]}" "${hooks_of[$i]}" "${modes[$i]}" & pids+=($!); done
for i in "${!names[@]}"; do
  wait "${pids[$i]}" || { sed 's/^/  build: /' "$work/${names[$i]}/build.log"; fail "building ${names[$i]}"; }
done
echo "rendered and compiled ${#names[@]} installers in $(( ($(date +%s%N) - started) / 1000000 )) ms"
[ "$failures" -eq 0 ] || exit 1
grep -q 'NSIS_HOOK_PREINSTALL' "$work/user/out/installer.nsi" &&
  grep -q "^!include \"$work/user/src-tauri/windows/hooks.nsh\"" "$work/user/out/installer.nsi" ||
  fail "the rendered template includes the hooks file"

# ---- The Restart Manager that the template's check asks ------------------------

# Wine's rstrtmgr.dll reports no process: the stand-in takes its place in
# the prefix for these runs alone (native first, for them only).
system=$WINEPREFIX/drive_c/windows/system32
cp "$system/rstrtmgr.dll" "$work/rstrtmgr.wine.dll"
trap 'cp "$work/rstrtmgr.wine.dll" "$system/rstrtmgr.dll"' EXIT
cp "$stand_ins/rstrtmgr.dll" "$system/rstrtmgr.dll"
installer_env="WINEDLLOVERRIDES=$WINEDLLOVERRIDES;rstrtmgr=n"

# ---- The programs ---------------------------------------------------------------

source "$root/tests/shared/korvel-cli.sh"
user_dir=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Acme
machine_dir=$WINEPREFIX/drive_c/Program\ Files/Acme
programs=$work/programs
mkdir -p "$programs"
cp "$bin/kv_watchdog.exe" "$programs/acme-watchdog.exe"
background=()
# start LOG NAME PROGRAM [ARG]...: runs PROGRAM, its output in LOG and its
# exit code in LOG.rc; waits until NAME runs.
start() {
  local log=$1 name=$2; shift 2
  local attempt i pid
  for attempt in 1 2 3; do
    rm -f "$log" "$log.rc"
    (wine "$@" </dev/null >"$log" 2>/dev/null; echo $? >"$log.rc") &
    pid=$!
    background+=($pid)
    for i in $(seq 100); do
      grep -q '^ready' "$log" 2>/dev/null && runs "$name" && return 0
      [ -f "$log.rc" ] && break  # ended: a start Wine lost
      sleep 0.1
    done
    echo "  note: $name did not start (attempt $attempt of 3)" >&2
  done
  fail "$name did not start"
  return 1
}
# The installed app (closes on WM_CLOSE) and its sidecar, from DIR.
start_app() { start "$work/app.log" acme.exe "$(cpath "$1/acme.exe")" --window "AcmeWindow:Acme"; }
start_sidecar() { start "$work/sidecar.log" acme-sidecar.exe "$(cpath "$1/acme-sidecar.exe")"; }
# The app replaced by one that ignores WM_CLOSE (its window: KvWinPlain-acme).
start_stubborn() {
  cp "$bin/kv_window_host.exe" "$1/acme.exe"
  start "$work/app.log" acme.exe "$(cpath "$1/acme.exe")" acme
}
stop_all() {
  korvel kill acme-watchdog.exe
  korvel kill acme.exe acme-sidecar.exe
  local pid
  for pid in "${background[@]}"; do wait "$pid" 2>/dev/null; done
  background=()
}
trap 'korvel kill acme-watchdog.exe; korvel kill acme.exe acme-sidecar.exe;
      cp "$work/rstrtmgr.wine.dll" "$system/rstrtmgr.dll"' EXIT
app_closed() { grep -q '^closed Acme' "$work/app.log"; }     # it got WM_CLOSE
app_not_asked() { ! grep -q '^closed' "$work/app.log"; }
# The exit code of a program that has ended: Wine hands it to the shell a
# moment after the program ends, so its file is waited for (up to 20 s).
exit_code() {
  local i
  for i in $(seq 200); do [ -s "$1.rc" ] && break; sleep 0.1; done
  cat "$1.rc" 2>/dev/null
}
app_exit() { [ "$(exit_code "$work/app.log")" = "$1" ]; }
sidecar_exit() { [ "$(exit_code "$work/sidecar.log")" = "$1" ]; }
closed_itself() { app_closed && app_exit 0; }  # got WM_CLOSE, ended with its own 0

# run_installer CASE [kv_tauri_run options] -- PROGRAM [ARG]...
run_installer() {
  local case=$1; shift
  local report=$work/$case.report attempt
  rm -f "$report"
  for attempt in 1 2 3; do
    env "$installer_env" KORVEL_TAURI_REPORT="$(winpath "$report")" \
      wine "$bin/kv_tauri_run.exe" --timeout 60 "$@" </dev/null >"$work/$case.txt" 2>&1
    grep -q '^ms ' "$work/$case.txt" && break
    echo "  note: kv_tauri_run.exe did not run $case (attempt $attempt of 3)" >&2
  done
  tr -d '\r' <"$work/$case.txt" >"$work/$case.lines"
  [ -f "$report" ] && tr -d '\r' <"$report" >"$report.lines" || : >"$report.lines"
  sed "s/^/  $case: /" "$work/$case.lines" "$report.lines"
}
said_like() { grep -q -- "$2" "$work/$1.lines"; }
reported() { [ "$(paste -sd, "$work/$1.report.lines")" = "$2" ]; }
exited() { grep -qx "exit $2" "$work/$1.lines"; }
elapsed() { sed -n 's/^ms //p' "$work/$1.lines"; }
at_least_ms() { [ "$(elapsed "$1")" -ge "$2" ]; }
# The install folder's files and their hashes.
folder_state() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
unchanged() { diff -q "$1" <(folder_state "$2") >/dev/null; }

# The first GUI program of the prefix's session starts Wine's desktop
# process: let it be a run that is not measured.
setup() { run_installer "$1" -- "$(winpath "$2")" /S >/dev/null; }
setup warmup "$work/user/setup.exe"

# $(appRunningOkKill) holds a line break: a box is matched by its second line.
question="Click OK to kill it"
shown="Acme is running! $question"
appRunning="Acme is running! Please close it first then try again."
failedToKill="Failed to kill Acme. Please close it first then try again"
user_exe=$(winpath "$work/user/setup.exe")
machine_exe=$(winpath "$work/machine/setup.exe")

# ---- Per-user installer: the recipe as it is (10 s) ------------------------------

check "per-user: installed (acme.exe, acme-sidecar.exe, uninstall.exe)" \
  test -f "$user_dir/acme.exe" -a -f "$user_dir/acme-sidecar.exe" -a -f "$user_dir/uninstall.exe"

for mode in /S /P; do
  case=u_${mode#/}
  start_app "$user_dir" && start_sidecar "$user_dir"
  run_installer $case -- "$user_exe" $mode
  check "per-user $mode, app and sidecar: no question" bash -c "! grep -q '^box Acme' '$work/$case.lines'"
  check "per-user $mode: the app got WM_CLOSE and exited by itself (exit code 0)" \
    closed_itself
  check "per-user $mode: the sidecar was ended after the 10 s" sidecar_exit 0
  check "per-user $mode: waited its 10 s for the sidecar" at_least_ms $case 10000
  check "per-user $mode: exit code 0" exited $case 0
  check "per-user $mode: nothing runs afterwards" bash -c "! wine '$bin/korvel.exe' running acme.exe acme-sidecar.exe >/dev/null 2>&1"
  stop_all
done

start_app "$user_dir"
run_installer u_window --answer "$question=ok" --next -- "$user_exe"
check "per-user window: asked \$(appRunningOkKill)" said_like u_window "^box $shown"
check "per-user window: the app got WM_CLOSE (exit code 0)" closed_itself
check "per-user window: Finish reached (exit code 0)" exited u_window 0
stop_all

start_app "$user_dir"
folder_state "$user_dir" >"$work/u_declined.before"
run_installer u_declined --answer "$question=cancel" --next --click 2:Cancel -- "$user_exe"
check "per-user window, Cancel: asked" said_like u_declined "^box $shown"
check "per-user window, Cancel: the app still runs, not asked to close" \
  bash -c "wine '$bin/korvel.exe' running acme.exe >/dev/null 2>&1 && ! grep -q '^closed' '$work/app.log'"
check "per-user window, Cancel: the install folder is byte for byte unchanged" \
  unchanged "$work/u_declined.before" "$user_dir"
check "per-user window, Cancel: aborted, the page's Cancel pressed" said_like u_declined "^clicked 2"
check "per-user window, Cancel: the installer did not succeed (exit code 2)" exited u_declined 2
stop_all

# ---- Per-machine installer: the tests' hooks (3 s, outcome report) -----------------

setup m_setup "$work/machine/setup.exe"
check "per-machine: installed" test -f "$machine_dir/acme.exe" -a -f "$machine_dir/uninstall.exe"

start_stubborn "$machine_dir" && start_sidecar "$machine_dir"
run_installer m_stubborn -- "$machine_exe" /S
check "per-machine /S, app ignoring WM_CLOSE and sidecar: terminated" reported m_stubborn "outcome terminated"
check "per-machine /S: both gone" bash -c "! wine '$bin/korvel.exe' running acme.exe acme-sidecar.exe >/dev/null 2>&1"
check "per-machine /S: terminated by Korvel (exit code 0), not by the template's check (1)" app_exit 0
check "per-machine /S: waited its 3 s" at_least_ms m_stubborn 3000
check "per-machine /S: installed over it (exit code 0)" exited m_stubborn 0
check "per-machine /S: the app's file was replaced" cmp -s "$machine_dir/acme.exe" "$bin/kv_demo_app.exe"
stop_all

start_stubborn "$machine_dir"
folder_state "$machine_dir" >"$work/m_cancel.before"
# Cancel during the wait, then Cancel on the aborted page to leave.
run_installer m_cancel --answer "$question=ok" --next --click 27510 --click 2:Cancel -- "$machine_exe"
check "per-machine window, Cancel during the wait: cancelled" reported m_cancel "outcome cancelled"
check "per-machine window, Cancel during the wait: the app still runs" runs acme.exe
check "per-machine window, Cancel during the wait: aborted (exit code 2)" exited m_cancel 2
check "per-machine window, Cancel during the wait: the install folder is unchanged" \
  unchanged "$work/m_cancel.before" "$machine_dir"
stop_all

# Back after termination: a watchdog (not listed) starts it again.
setup m_setup2 "$work/machine/setup.exe"
start "$work/watchdog.log" acme.exe "$(winpath "$programs/acme-watchdog.exe")" \
  "$(cpath "$machine_dir/acme.exe")" --window "AcmeOther:Other"
folder_state "$machine_dir" >"$work/m_still.before"
run_installer m_still -- "$machine_exe" /S
check "per-machine /S, restarted by a watchdog: still running" reported m_still "outcome still running"
check "per-machine /S, still running: the installer aborted (exit code 2)" exited m_still 2
check "per-machine /S, still running: the install folder is unchanged" \
  unchanged "$work/m_still.before" "$machine_dir"
# Passive over a registered installation first runs that installation's
# uninstaller (the template's reinstall page does): its key is taken away,
# so that the installer's own hook meets the program. The aborted page
# waits for its Cancel, as after the template's own abort.
# (an amd64-unicode installer keeps it in the registry's 64-bit view).
view=$([ "$arch" = x64 ] && echo /reg:64 || :)
wine reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Acme' /f $view \
  </dev/null >/dev/null 2>&1
check "per-machine /P, still running: the installation's key was taken away" \
  bash -c "! wine reg query 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Acme' $view </dev/null >/dev/null 2>&1"

run_installer m_still_window --click 2:Cancel -- "$machine_exe" /P
check "per-machine /P, still running: no question" bash -c "! grep -q '^box $shown' '$work/m_still_window.lines'"
check "per-machine /P, still running: still running" reported m_still_window "outcome still running"
check "per-machine /P, still running: aborted (exit code 2)" exited m_still_window 2
check "per-machine /P, still running: the install folder is unchanged" \
  unchanged "$work/m_still.before" "$machine_dir"
stop_all

# An update run, passive as Tauri's updater starts it by default: no
# question, no window asked; it waits, then terminates.
start_app "$machine_dir"
run_installer m_update -- "$machine_exe" /P /UPDATE
check "per-machine /P /UPDATE: no question" bash -c "! grep -q '^box Acme' '$work/m_update.lines'"
check "per-machine /P /UPDATE: the app was not asked to close" app_not_asked
check "per-machine /P /UPDATE: waited its 3 s for the app to exit by itself, then terminated" \
  bash -c "[ \"\$(paste -sd, '$work/m_update.report.lines')\" = 'outcome terminated' ] && [ $(elapsed m_update) -ge 3000 ]"
check "per-machine /P /UPDATE: exit code 0" exited m_update 0
stop_all

# An installer whose file name is the app's leaves the check to the
# template's (which sees the app by its path and ends it: exit code 1).
cp "$work/machine/setup.exe" "$work/acme.exe"
start_app "$machine_dir"
run_installer m_named -- "$(winpath "$work/acme.exe")" /S
check "per-machine installer named acme.exe: Korvel leaves it to the template (error)" reported m_named "outcome error"
check "per-machine installer named acme.exe: it ran to its end (exit code 0)" exited m_named 0
check "per-machine installer named acme.exe: the template's check ended the app (exit code 1)" app_exit 1
stop_all

# Korvel.dll cannot be called: "error", the template's own check follows.
start_app "$machine_dir" && start_sidecar "$machine_dir"
run_installer m_error -- "$(winpath "$work/broken/setup.exe")" /S
check "per-machine, Korvel.dll not callable: error" reported m_error "outcome error"
check "per-machine, Korvel.dll not callable: the template's check ended the app (exit code 1)" app_exit 1
check "per-machine, Korvel.dll not callable: installed (exit code 0)" exited m_error 0
check "per-machine, Korvel.dll not callable: the sidecar is left running, as without Korvel" runs acme-sidecar.exe
stop_all

# ---- The uninstallers -----------------------------------------------------------

setup m_setup3 "$work/machine/setup.exe"
start_app "$machine_dir" && start_sidecar "$machine_dir"
# In place (_?=): an uninstaller otherwise runs a copy of itself from the
# temporary folder and ends at once.
run_installer m_uninstall -- "$(winpath "$machine_dir/uninstall.exe")" /S "_?=$(winpath "$machine_dir")"
check "per-machine uninstaller /S: terminated (the sidecar has no window)" reported m_uninstall "outcome terminated"
check "per-machine uninstaller /S: the app got WM_CLOSE" app_closed
check "per-machine uninstaller /S: nothing runs afterwards" bash -c "! wine '$bin/korvel.exe' running acme.exe acme-sidecar.exe >/dev/null 2>&1"
check "per-machine uninstaller /S: uninstalled" test ! -e "$machine_dir/acme.exe" -a ! -e "$machine_dir/acme-sidecar.exe"
stop_all

start_app "$user_dir"
run_installer u_uninstall --answer "$question=ok" --next -- "$(winpath "$user_dir/uninstall.exe")" \
  "_?=$(winpath "$user_dir")"
check "per-user uninstaller window: asked \$(appRunningOkKill)" said_like u_uninstall "^box $shown"
check "per-user uninstaller window: the app got WM_CLOSE (exit code 0)" closed_itself
check "per-user uninstaller window: uninstalled" test ! -e "$user_dir/acme.exe" -a ! -e "$user_dir/acme-sidecar.exe"
stop_all

# ---- Baseline: the template's own check alone (printed, not asserted) ---------------

baseline() { # baseline CASE SETUP DIR [ARG]...
  local case=$1 exe=$2 dir=$3; shift 3
  start_app "$dir" && start_sidecar "$dir"
  run_installer "$case" --answer "Acme is running=ok" --answer "Unable to uninstall=ok" \
    --answer "Error opening file for writing=ignore" --next \
    -- "$(winpath "$exe")" "$@" >/dev/null
  local boxes
  boxes=$(grep -v '^box Nullsoft' "$work/$case.lines" | sed -n 's/^box //p' | paste -sd'|')
  echo "baseline ($case ${*:-window}): exit $(sed -n 's/^exit //p' "$work/$case.lines")," \
    "$(elapsed "$case") ms; app: $(app_closed && echo WM_CLOSE || echo 'no WM_CLOSE')," \
    "$(runs acme.exe && echo 'still running' || echo "exit code $(exit_code "$work/app.log")");" \
    "sidecar: $(runs acme-sidecar.exe && echo 'still running' || echo ended); boxes: ${boxes:-none}"
  stop_all
}
setup b_setup "$work/user_default/setup.exe"
baseline b_silent "$work/user_default/setup.exe" "$user_dir" /S
baseline b_passive "$work/user_default/setup.exe" "$user_dir" /P
baseline b_window "$work/user_default/setup.exe" "$user_dir"
setup b_setup2 "$work/machine_default/setup.exe"
baseline b_machine "$work/machine_default/setup.exe" "$machine_dir" /S

echo "tauri ($arch): $(( ($(date +%s%N) - began) / 1000000 )) ms"
if [ "$failures" -ne 0 ]; then
  echo "FAILED: tauri ($failures failures)"
  exit 1
fi
echo "passed: tauri"
