#!/usr/bin/env bash
# korvel wait where no window can be opened: korvel.exe alone runs without
# DISPLAY (a Windows program cannot take it from its own children under
# Wine), so its wait shows the dots on the console instead of failing.
# Run by ctest from the build's bin folder, in the prefix and on the display
# of the other end-to-end tests. The bounds below only catch what never
# comes: they hold Wine's start of a program on a busy machine many times.
set -uo pipefail
source "$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-env.sh"
bin=$PWD
work=$(mktemp -d)
app=kvCliNoDisplay.exe
cp "$bin/kv_sleeper.exe" "$work/$app"
bound_s=60

fail() { echo "FAILED: $*" >&2; exit 1; }
app_pid=
waiter=
cleanup() {
  wine "$bin/korvel.exe" kill "$app" </dev/null >/dev/null 2>&1
  [ -n "$waiter" ] && kill "$waiter" 2>/dev/null
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  # By id: only the jobs this script started.
  for pid in $waiter $app_pid; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to bound_s for `grep -qF TEXT FILE`.
wait_for_text() {
  local text=$1 file=$2 deadline=$((SECONDS + bound_s))
  while [ "$SECONDS" -lt "$deadline" ]; do
    grep -qF "$text" "$file" && return 0
    sleep 0.1
  done
  return 1
}

start_app() {
  : >"$work/app.out"
  wine "$work/$app" </dev/null >"$work/app.out" 2>&1 &
  app_pid=$!
  wait_for_text ready "$work/app.out" || fail "$app did not get ready: $(cat "$work/app.out")"
}

# At the limit: exit 20, after the first look's dots. The limit is read
# after each look, so on a busy machine fewer looks fit in the 2 s: the
# whole cycle is checked below, where the wait has no limit to reach.
start_app
started=$(date +%s%N)
env -u DISPLAY wine "$bin/korvel.exe" wait "$app" --timeout 2 --text "No display" \
  </dev/null >"$work/out" 2>"$work/err"
rc=$?
ms=$(( ($(date +%s%N) - started) / 1000000 ))
[ "$rc" -eq 20 ] || fail "wait at the limit exited $rc, not 20: $(cat "$work/out" "$work/err")"
[ "$ms" -ge 2000 ] || fail "wait at the limit ended after $ms ms, before the 2 s limit"
grep -q 'no waiting window can be opened' "$work/err" || fail "no word of the missing window: $(cat "$work/err")"
grep -qF $'\rNo display.  ' "$work/out" || fail "no dots on the console: $(od -c "$work/out" | head -20)"
grep -q "still runs after 2 s" "$work/out" || fail "no word of the limit: $(cat "$work/out")"

# The dots' whole cycle on one line, then the program ends first: exit 0.
env -u DISPLAY wine "$bin/korvel.exe" wait "$app" --timeout 600 --text "No display" \
  </dev/null >"$work/out" 2>"$work/err" &
waiter=$!
wait_for_text $'\rNo display.  \rNo display.. \rNo display...' "$work/out" \
  || fail "no cycle of dots on the console within $bound_s s: $(od -c "$work/out" | head -20) $(cat "$work/err")"
wine "$bin/korvel.exe" kill "$app" </dev/null >/dev/null 2>&1
wait "$waiter"
rc=$?
waiter=
[ "$rc" -eq 0 ] || fail "wait for a program that ended exited $rc, not 0: $(cat "$work/out" "$work/err")"
grep -q "no process named $app runs any more" "$work/out" || fail "no word of the end: $(cat "$work/out")"
echo "korvel wait without a display: dots on the console, exit 20 at the limit, 0 when the program ended"
