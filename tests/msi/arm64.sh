#!/usr/bin/env bash
# The ARM64 KorvelMsi.dll's action in the arm64 Wine chroot (through
# qemu-user), run by that Wine's msiexec from the test package that wixl
# built (x64 template: wixl has no ARM64 one). Install with nothing running,
# uninstall closing a windowed program, install ending a windowless one at a
# zero timeout, and a refused timeout (the product stays). Each run is judged
# by KORVEL_OUTCOME in its /L*v log's property dump, by msiexec's exit code
# (which a shell sees mod 256: 1603 as 67) and by the installed file.
#   tests/msi/arm64.sh <build folder of windows-arm64>
# Needs root (chroot, mounts), like tests/arm64/run.sh, whose session it
# mirrors with a prefix and a /tmp of its own.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: arm64.sh <windows-arm64 build folder>}" && pwd)
source "$root/scripts/arm64-chroot.sh"
chroot_root=$KORVEL_ARM64_ROOT

if [ ! -f "$chroot_root/.korvel-ready" ]; then
  echo "msi arm64: no chroot at $chroot_root: run scripts/install-arm64-wine.sh (make e2e does)" >&2
  exit 1
fi
for file in msi/KorvelMsiTest.msi bin/kvmsi_a64_app.exe; do
  [ -f "$build/$file" ] || { echo "msi arm64: $build/$file is missing" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "msi arm64: the chroot needs root" >&2; exit 1; }

if [ -z "${KORVEL_MSI_ARM64_PRIVATE:-}" ]; then
  KORVEL_MSI_ARM64_PRIVATE=1 exec unshare --mount --propagation private \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi

session=$build/msi-arm64-session
rm -rf "$session" && mkdir -p "$session/.X11-unix" "$session/work"
prefix=$build/wineprefix-msi-arm64
work=$session/work
cp "$build/bin/kvmsi_a64_app.exe" "$work/kvmsi_a64_win.exe"
cp "$build/bin/kvmsi_a64_app.exe" "$work/kvmsi_a64_bare.exe"
cp "$build/bin/kvmsi_a64_app.exe" "$work/kvmsi_a64_bystander.exe"
cp "$build/msi/KorvelMsiTest.msi" "$work/"

started=$(date +%s%N)
korvel_arm64_session "$session" "$prefix" || { echo "msi arm64: Wine did not start in the chroot" >&2; exit 1; }
in_chroot() { korvel_arm64_in_chroot "$@"; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# ProgramFiles64Folder: arm64 Wine's msiexec resolves it to C:\ for an x64
# package (seen: C:\KorvelMsiTest), so the file is looked for anywhere on C:.
installed() { find "$prefix/drive_c" -path '*/KorvelMsiTest/payload.txt' 2>/dev/null | grep -q .; }
runs=0

# start NAME [window]: starts a copy and waits (up to 60 s) for its ready file.
declare -A started_pid
start() {
  rm -f "$work/kvmsi_a64_ready.txt"
  in_chroot wine "$work/$1" ${2:-} </dev/null >/dev/null 2>&1 &
  started_pid[$1]=$!
  local i
  for i in $(seq 300); do [ -f "$work/kvmsi_a64_ready.txt" ] && return 0; sleep 0.2; done
  fail "$1 did not start"
  return 1
}
# running NAME: 0 while a process of that name runs. Wine 8's tasklist
# prints nothing; each Wine process is a Linux one whose command line holds
# the program's path.
# (The whole list is read first: with pipefail, grep -q ending early would
# fail ps with SIGPIPE.)
running() { local list; list=$(ps -eo args); grep -qiF "$1" <<<"$list"; }
# ended NAME: 0 once the copy that start NAME began has ended, looked for up
# to 60 s. Windows' side sees a terminated process gone at once; its Linux
# process (under qemu-user, on a busy machine) can take a moment longer to
# exit, and the check is for a copy that lives on, not for that moment.
ended() {
  local i
  for i in $(seq 300); do kill -0 "${started_pid[$1]}" 2>/dev/null || return 0; sleep 0.2; done
  return 1
}

# lost_server LOG: the log ends at the start of the action, which never
# reported (its line comes when it returns).
lost_server() {
  local text; text=$(tr -d '\r' <"$1" 2>/dev/null)
  [ "$(grep -a '^Action start ' <<<"$text" | tail -n 1 | sed 's/.*: //')" = KorvelCloseApplications. ] &&
    ! grep -aq '^KorvelCloseApplications: ' <<<"$text"
}

# msiexec EXPECTED_RC EXPECTED_OUTCOME ARGUMENTS...
msiexec() {
  local want_rc=$1 want=$2; shift 2
  runs=$((runs + 1))
  local log="$work/msiexec-$runs.log" rc outcome t0=$(date +%s%N) attempt
  for attempt in 1 2; do
    in_chroot timeout --kill-after=10 180 wine msiexec "$@" /L*v "$log" </dev/null >/dev/null 2>&1
    rc=$?
    # Wine's msiexec waits without a limit for the custom-action server it
    # started; when Wine loses that start (about once in 6,000), it hangs at
    # the action's start, before anything was done: run it once more.
    [ $rc -eq 124 ] && [ $attempt -eq 1 ] && lost_server "$log" || break
    echo "note: msiexec lost its custom-action server at the start (attempt 1 of 2)"
  done
  outcome=$(tr -d '\r' <"$log" 2>/dev/null | sed -n 's/^Property(S): KORVEL_OUTCOME = //p' | tail -n 1)
  line=$(tr -d '\r' <"$log" 2>/dev/null | grep -a '^KorvelCloseApplications: ' | tail -n 1)
  echo "msiexec $* -> exit code $rc (mod 256), KORVEL_OUTCOME \"$outcome\", $(( ($(date +%s%N) - t0) / 1000000 )) ms; $line"
  [ "$rc" -eq "$want_rc" ] || fail "exit code $rc, not $want_rc"
  [ "$outcome" = "$want" ] || fail "KORVEL_OUTCOME \"$outcome\", not \"$want\""
}

package="$work/KorvelMsiTest.msi"
start kvmsi_a64_bystander.exe
msiexec 0 "none running" /i "$package" /qn KORVEL_PROCESSES=kvmsi_a64_absent.exe
installed || fail "not installed"

start kvmsi_a64_win.exe window
msiexec 0 closed /x "$package" /qn KORVEL_PROCESSES=kvmsi_a64_win.exe 'KORVEL_WINDOWS=KvMsiA64|'
installed && fail "the files stayed after /x"

start kvmsi_a64_bare.exe
msiexec 67 error /i "$package" /qn KORVEL_PROCESSES=kvmsi_a64_bare.exe KORVEL_TIMEOUT=abc
installed && fail "installed after an error"
msiexec 0 terminated /i "$package" /qn KORVEL_PROCESSES=kvmsi_a64_bare.exe KORVEL_TIMEOUT=0
installed || fail "not installed"
msiexec 0 "none running" /x "$package" /qn KORVEL_PROCESSES=kvmsi_a64_bare.exe

running kvmsi_a64_bystander.exe || fail "the bystander kvmsi_a64_bystander.exe was ended"
ended kvmsi_a64_bare.exe || fail "kvmsi_a64_bare.exe still runs 60 s after terminated"
echo "msi arm64: $runs msiexec runs, $failures failures, $(( ($(date +%s%N) - started) / 1000000 )) ms"
[ $failures -eq 0 ]
