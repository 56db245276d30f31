#!/usr/bin/env bash
# Builds docs/recipes/inno/setup.iss against an archive-like folder (x86/,
# hosts/) and runs its Setup or its uninstaller under Wine, silently and with
# the wizard, against the listed program in each of its states. From outside
# each run it checks the outcome (Setup's log), the exit code, how long the
# flow waited (the log's times), the listed program's fate and the files in
# {app}. The first failed check ends the run and names itself.
#
#   tests/inno/recipe.sh setup|uninstall <bin folder> <work folder>
#
# KORVEL_INNO_X64_DLL: the x64 Korvel.dll given for the "error" case
# (default: build/windows-x64/bin/Korvel.dll). KORVEL_INNO_DLL and
# KORVEL_INNO_INCLUDE as in run.sh; KORVEL_INNO_RECIPE another setup.iss (the
# release archive's docs/recipes/inno/setup.iss, say).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
part=${1:?usage: recipe.sh setup|uninstall <bin folder> <work folder>}
bin=$(cd "${2:?bin folder}" && pwd)
work=${3:?work folder}

source "$here/prepare.sh"
work=$work/recipe-$part
rm -rf "$work" && mkdir -p "$work"
dll64=${KORVEL_INNO_X64_DLL:-$root/build/windows-x64/bin/Korvel.dll}
recipe=${KORVEL_INNO_RECIPE:-$root/docs/recipes/inno/setup.iss}
for file in "$iscc" "$dll" "$dll64" "$include" "$recipe" "$bin/kv_inno_watch.exe" "$bin/kv_watchdog.exe"; do
  [ -f "$file" ] || { echo "missing $file"; exit 1; }
done
now() { echo $(( $(date +%s%N) / 1000000 )); }

# The two parts run side by side: each lists a program and a window class of
# its own, and ends a watcher of its own name.
case $part in
  setup) tag=kvirs ;;
  uninstall) tag=kviru ;;
  *) echo "unknown part $part"; exit 2 ;;
esac
app_exe=KvInnoRecipe-$tag.exe
watchdog_exe=KvInnoWatchdog-$tag.exe
watcher_exe=KvInnoWatch-$tag.exe
window_class=KvWinPlain-$tag
app_name="Korvel Inno recipe $tag"
app_dir=$work/app
limit=4         # CloseSeconds of the short builds
long_limit=60   # and of the one whose wait is cancelled

current=""
fail() {
  echo "FAIL [$current] $*"
  for f in "$work"/*.log "$work"/*-notes.txt; do
    [ -f "$f" ] || continue
    echo "  --- $(basename "$f")"; tr -d '\r' <"$f" | sed 's/^/  /' | tail -40
  done
  cleanup
  echo "FAILED: inno recipe ($part)"
  exit 1
}
ok() { echo "ok [$current] $*"; }
check() {  # what, then a command that must succeed
  local what=$1; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}

between() { [ -n "$1" ] && [ "$1" -ge "$2" ] && [ "$1" -lt "$3" ]; }
korvel() { wine "$bin/korvel.exe" "$@" </dev/null >/dev/null 2>&1; }
running() { korvel running "$1"; }
ended() { ! running "$1"; }
built=()  # the Setup programs built; each runs as <name>.tmp
cleanup() {
  korvel kill "$watchdog_exe"
  korvel kill "$app_exe" "$watcher_exe"
  # A run that a failed check left behind (its uninstaller runs as _unins.tmp).
  if [ "$current" != done ]; then
    korvel kill "${built[@]/%/.tmp}" $([ "$part" = uninstall ] && echo _unins.tmp unins000.exe)
  fi
  wait 2>/dev/null
}
trap cleanup EXIT

# ---- An archive-like folder per DLL, and the recipe built against it ----
archive() {  # folder, dll
  mkdir -p "$1/x86" "$1/hosts"
  cp "$2" "$1/x86/Korvel.dll"
  cp "$include" "$1/hosts/Korvel.iss"
}
archive "$work/archive" "$dll"
archive "$work/archive-x64" "$dll64"
mkdir -p "$work/recipe"
cp "$recipe" "$here/recipe-test.iss" "$work/recipe/"
for version in 1 2; do
  mkdir -p "$work/files-$version"
  echo "version $version" >"$work/files-$version/version.txt"
done

build() {  # output name, version, close seconds, archive
  local started; started=$(now)
  set -- "$tag-$1" "${@:2}"
  if ! wine "$iscc" /Q "/O$(windows "$work")" "/F$1" "/I$(windows "$work/recipe")" \
      "/DKorvel=$(windows "$4")" "/DAppName=$app_name" "/DAppVersion=$2" "/DAppExe=$app_exe" \
      "/DAppWindowClass=$window_class" "/DAppFiles=$(windows "$work/files-$2")" "/DCloseSeconds=$3" \
      "$(windows "$work/recipe/recipe-test.iss")" >"$work/iscc-$1.txt" 2>&1; then
    tr -d '\r' <"$work/iscc-$1.txt" | sed 's/^/  iscc: /'
    current=build fail "ISCC could not compile the recipe ($1)"
  fi
  built+=("$1")
  echo "built $1.exe in $(( $(now) - started )) ms"
}

# ---- The listed program ----
# closes: shows a window of the listed class and ends on WM_CLOSE;
# ignores: windows of that class that ignore WM_CLOSE;
# restarted: the one that closes, started again by a watchdog of another
# name 400 ms after it ended, after its close as after termination: a gap
# that a look every 250 ms sees, yet under the second that gone takes.
mkdir -p "$work/closes" "$work/ignores"
cp "$bin/kv_demo_app.exe" "$work/closes/$app_exe"
cp "$bin/kv_window_host.exe" "$work/ignores/$app_exe"
cp "$bin/kv_watchdog.exe" "$work/$watchdog_exe"
cp "$bin/kv_inno_watch.exe" "$work/$watcher_exe"

wait_ready() {  # output file, how many ready lines (default 1)
  local i
  for i in $(seq 200); do
    [ "$(grep -c '^ready' "$1" 2>/dev/null)" -ge "${2:-1}" ] && return 0
    sleep 0.1
  done
  return 1
}
start_program() {  # closes|ignores|restarted|none
  local out=$work/program-$1.txt
  rm -f "$out"
  case $1 in
    none) return ;;
    closes) wine "$work/closes/$app_exe" --window "$window_class:$app_name" >"$out" 2>&1 & ;;
    ignores) wine "$work/ignores/$app_exe" "$tag" >"$out" 2>&1 & ;;
    restarted) wine "$work/$watchdog_exe" --after 400 "$(windows "$work/closes/$app_exe")" \
      --window "$window_class:$app_name" >"$out" 2>&1 & ;;
  esac
  # The watchdog's child says ready on its own output, which it shares,
  # once its window is open.
  wait_ready "$out" $([ "$1" = restarted ] && echo 2) || fail "the program ($1) never said ready"
  for i in $(seq 100); do running "$app_exe" && return; sleep 0.1; done
  fail "$app_exe never ran"
}

# ---- One run of Setup or the uninstaller ----
watcher_pid="" watcher_rc=""
start_watcher() {  # steps...
  local notes=$work/watch-notes.txt
  rm -f "$notes" "$notes.ready"
  wine "$work/$watcher_exe" --notes "$(windows "$notes")" --text "Waiting for $app_name to close" \
    "$@" </dev/null >/dev/null 2>&1 &
  watcher_pid=$! watcher_rc=""
  for i in $(seq 200); do [ -f "$notes.ready" ] && return; sleep 0.1; done
  fail "the watcher never got ready"
}
# The watcher's exit code once it has ended, "" while it runs.
watcher_ended() {
  [ -n "$watcher_rc" ] && return 0
  kill -0 "$watcher_pid" 2>/dev/null && return 1
  wait "$watcher_pid"
  watcher_rc=$?
}
watcher_result() {
  local i
  for i in $(seq 600); do watcher_ended && break; sleep 0.1; done
  watcher_ended || fail "the watcher is still running"
  return "$watcher_rc"
}

log=""
exit_code=0
run() {  # setup.exe or uninstaller, then its options
  local exe=$1; shift
  log=$work/$current.log
  rm -f "$log"
  timeout 180 wine "$exe" "/LOG=$(windows "$log")" "$@" </dev/null >"$work/$current-output.txt" 2>&1 &
  local setup=$!
  # A watcher whose step failed leaves a question unanswered: fail now, not
  # when the time is up.
  while kill -0 "$setup" 2>/dev/null; do
    if [ -n "$watcher_pid" ] && watcher_ended && [ "$watcher_rc" -ne 0 ]; then
      fail "the watcher's step failed (exit $watcher_rc): $(grep -v '^exit' "$work/watch-notes.txt" | tail -n 2 | tr '\n' ' ')"
    fi
    sleep 0.1
  done
  wait "$setup"
  exit_code=$?
  [ "$exit_code" -eq 124 ] && fail "did not end within 180 s"
  # The uninstaller's exit code comes from its first phase; a copy of it in
  # the temporary folder removes the files and writes the log to its end.
  local i
  for i in $(seq 300); do tr -d '\r' <"$log" 2>/dev/null | grep -q 'Log closed\.$' && return; sleep 0.1; done
  fail "the log never closed"
}
outcome() { tr -d '\r' <"$log" | sed -n "s/.*Closing $app_name: //p" | tail -n 1; }
log_ms() {  # the time of the first log line holding the text, in ms of the day
  tr -d '\r' <"$log" | grep -F -m 1 "$1" |
    awk '{ split($2, t, "[:.]"); print ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4] }'
}
waited_ms() {  # from the start of the wait to the outcome
  local from to
  from=$(log_ms "Korvel: waiting up to")
  to=$(log_ms "Closing $app_name: ")
  [ -n "$from" ] && [ -n "$to" ] && echo $(( to - from ))
}
same() { [ -n "$1" ] && [ "$1" = "$2" ]; }
files_of_app() { [ -d "$app_dir" ] && (cd "$app_dir" && find . -type f | sort | xargs -r sha256sum); }

# One case: a name, the program, how to run, the outcome and exit code
# expected, and the watcher's steps (none when silent).
expect_case() {  # name program mode outcome exit [watcher steps...]
  current=$1
  local program=$2 mode=$3 expected=$4 expected_exit=$5; shift 5
  local before after waited options=()
  start_program "$program"
  before=$(files_of_app)
  watcher_pid=""
  [ "$mode" = silent ] && options=(/VERYSILENT /SUPPRESSMSGBOXES) || start_watcher "$@"
  if [ "$part" = setup ]; then
    run "$work/$tag-$exe.exe" "/DIR=$(windows "$app_dir")" "${options[@]}"
  else
    run "$app_dir/unins000.exe" "${options[@]}"
  fi
  [ "$mode" = silent ] || { watcher_result; local rc=$?; check "the watcher did its steps ($*)" [ $rc -eq 0 ]; }
  check "outcome \"$expected\" (got \"$(outcome)\")" [ "$(outcome)" = "$expected" ]
  check "exit code $expected_exit (got $exit_code)" [ "$exit_code" -eq "$expected_exit" ]
  waited=$(waited_ms)
  case $expected in
    closed)
      check "the closing ended the wait well before the limit of $limit s (${waited} ms)" \
        between "$waited" 0 $(( limit * 1000 - 1000 )) ;;
    terminated)
      check "terminated once the limit of $limit s had passed (${waited} ms)" \
        between "$waited" $(( limit * 1000 )) $(( limit * 1000 + 6000 )) ;;
    "still running")
      check "the limit, then a look again of up to 4 s (${waited} ms)" \
        between "$waited" $(( limit * 1000 )) $(( limit * 1000 + 8000 )) ;;
    cancelled)
      check "Cancel ended the wait of $long_limit s at once (${waited} ms)" \
        between "$waited" 0 20000 ;;
    declined|error|"none running")
      check "no wait" [ -z "$(log_ms "Korvel: waiting up to")" ] ;;
  esac
  case $expected in
    closed|terminated)
      check "the program has ended" ended "$app_exe" ;;
    declined|cancelled|error)
      check "the program still runs: nothing was terminated" running "$app_exe" ;;
    "still running")
      check "the program closed when asked" grep -q "^closed $app_name" "$work/program-$program.txt"
      check "the program runs again" running "$app_exe" ;;
  esac
  after=$(files_of_app)
  case $part:$expected in
    setup:declined|setup:cancelled|setup:error|setup:"still running"|uninstall:declined|uninstall:cancelled|uninstall:error|uninstall:"still running")
      check "the files in {app} are as they were" same "$before" "$after" ;;
    setup:*)
      check "version $version is installed" grep -qx "version $version" "$app_dir/version.txt"
      check "Korvel.dll is installed into {app}" cmp -s "$app_dir/Korvel.dll" "$dll" ;;
    uninstall:*)
      check "{app} is empty: no Korvel.dll left" [ -z "$(ls -A "$app_dir" 2>/dev/null)" ] ;;
  esac
  cleanup
}

started=$(now)
question="$app_name is running. Close it and continue?"
stopped="Close it and try again"
if [ "$part" = setup ]; then
  build setup-1 1 $limit "$work/archive"
  build setup-2 2 $limit "$work/archive"
  build setup-2-long 2 $long_limit "$work/archive"
  build setup-2-x64 2 $limit "$work/archive-x64"
  exe=setup-1 version=1
  expect_case "none running, silent" none silent "none running" 0
  exe=setup-2-x64
  expect_case "the x64 DLL, silent" ignores silent error 7
  exe=setup-2 version=2
  expect_case "restarted by a watchdog, silent" restarted silent "still running" 7
  expect_case "declined, wizard" closes wizard declined 7 --answer "$question=no" --stop "$stopped"
  expect_case "closes, silent" closes silent closed 0
  exe=setup-2-long
  expect_case "cancelled, wizard" ignores wizard cancelled 7 \
    --answer "$question=yes" --watch --cancel --stop "$stopped"
  exe=setup-1 version=1
  expect_case "closes, wizard" closes wizard closed 0 --answer "$question=yes"
  exe=setup-2 version=2
  expect_case "ignores WM_CLOSE, silent" ignores silent terminated 0
  exe=setup-1 version=1
  expect_case "ignores WM_CLOSE, wizard" ignores wizard terminated 0 --answer "$question=yes" --watch
else
  build setup-1 1 $limit "$work/archive"
  build setup-1-long 1 $long_limit "$work/archive"
  install() {  # setup
    current="install $1" watcher_pid=""
    run "$work/$tag-$1.exe" "/DIR=$(windows "$app_dir")" /VERYSILENT /SUPPRESSMSGBOXES
    check "installed (exit code $exit_code)" [ "$exit_code" -eq 0 -a -f "$app_dir/unins000.exe" ]
  }
  sure="Are you sure you want to completely remove=yes"
  removed="was successfully removed=ok"
  install setup-1
  expect_case "declined, wizard" closes wizard declined 1 --answer "$sure" --answer "$question=no" \
    --stop "$stopped"
  expect_case "restarted by a watchdog, silent" restarted silent "still running" 1
  cp "$dll64" "$app_dir/Korvel.dll"
  expect_case "the x64 DLL in {app}, silent" ignores silent error 1
  cp "$dll" "$app_dir/Korvel.dll"
  expect_case "none running, silent" none silent "none running" 0
  install setup-1
  expect_case "closes, silent" closes silent closed 0
  install setup-1
  expect_case "ignores WM_CLOSE, silent" ignores silent terminated 0
  install setup-1
  expect_case "closes, wizard" closes wizard closed 0 --answer "$sure" --answer "$question=yes" \
    --answer "$removed"
  install setup-1
  expect_case "ignores WM_CLOSE, wizard" ignores wizard terminated 0 --answer "$sure" \
    --answer "$question=yes" --watch --answer "$removed"
  install setup-1-long
  expect_case "cancelled, wizard" ignores wizard cancelled 1 --answer "$sure" --answer "$question=yes" \
    --watch --cancel --stop "$stopped"
fi
current=done
echo "passed: inno recipe ($part) in $(( $(now) - started )) ms"
