#!/usr/bin/env bash
# A tour of Korvel under Wine on a virtual display: it starts sample
# programs, lets korvel.exe find, close and end them, and says what happens
# in plain words. Expects dist/ from `make dist` (or KORVEL_DIST). KORVEL_ARCH
# (x86 or x64, default x86) picks the build: dist/<arch>/korvel.exe with the
# sample programs of dist/demo/<arch>/, in that architecture's Wine prefix.
# Module detection needs the samples in the build's own architecture: under
# Wine a caller reads the modules of its own kind of process only. Ends every
# program it started: `wineserver -k` on the prefix at the end.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${KORVEL_IN_XVFB:-}" ]; then
  KORVEL_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
source "$root/scripts/wine-env.sh"
case "$KORVEL_ARCH" in x86 | x64) ;; *) echo "demo: KORVEL_ARCH is x86 or x64, not $KORVEL_ARCH" >&2; exit 2 ;; esac
dist=$(cd "${KORVEL_DIST:-$root/dist}" && pwd)
tool=$dist/$KORVEL_ARCH         # korvel.exe and the Korvel.dll it loads
samples=$dist/demo/$KORVEL_ARCH # the sample programs, of the same architecture
for file in "$tool/Korvel.dll" "$tool/korvel.exe" "$samples/kv_demo_app.exe" \
            "$samples/kvDemoPlugin.dll" "$samples/zelGUIDemo.dll"; do
  [ -f "$file" ] || { echo "demo: $file is missing; run make dist" >&2; exit 1; }
done

work=$(mktemp -d /tmp/korvel-demo.XXXXXX)
finish() {
  wineserver -k 2>/dev/null
  # By id: the programs start() recorded, nothing else.
  local pidfile
  for pidfile in "$work"/*.pid; do
    [ -f "$pidfile" ] && wait "$(cat "$pidfile")" 2>/dev/null
  done
  rm -rf "$work"
}
trap finish EXIT

korvel_wine_prefix
wineserver -p 5  # keep one server up for the whole tour
started=$(date +%s)
winpath() { echo "Z:${1//\//\\}"; }

say() { printf '\n%s\n' "$*"; }
# Runs korvel.exe, shows the command and what it printed; returns its exit code.
korvel() {
  echo "  \$ korvel $*"
  wine "$tool/korvel.exe" "$@" 2>&1 | tr -d '\r' | sed 's/^/      /'
  local rc=${PIPESTATUS[0]}
  echo "      (exit $rc)"
  return "$rc"
}
# Starts a Windows program in the background with its output in $work/$1.log
# (with the Wine loader $run_with when set).
start() {
  local log=$1; shift
  "${run_with:-wine}" "$@" >"$work/$log.log" 2>/dev/null &
  echo $! >"$work/$log.pid"
}
# Waits up to 60 s (Wine's start on a busy machine) for a line starting with
# $2 in log $1.
await() {
  local i
  for ((i = 0; i < 600; i++)); do
    grep -q "^$2" "$work/$1.log" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "demo: $1 did not say \"$2\"" >&2
  return 1
}
# Waits up to 60 s for the program of log $1 to end.
await_end() {
  local pid i
  pid=$(cat "$work/$1.pid")
  for ((i = 0; i < 600; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  echo "demo: $1 is still running" >&2
  return 1
}
app() { cp "$samples/kv_demo_app.exe" "$work/$1"; echo "$work/$1"; }

echo "Korvel tour: $(wine "$tool/korvel.exe" --version | tr -d '\r')," \
     "driven by korvel.exe, under Wine"

say "1. Processes by name. Three copies of one sample program start as kvdemo.exe."
demo=$(app kvdemo.exe)
for n in 1 2 3; do start "kvdemo$n" "$demo"; done
for n in 1 2 3; do await "kvdemo$n" ready || exit 1; done
korvel running KVDEMO.EXE      # ASCII case does not matter
korvel running kvdemo          # a name is compared whole: no extension, no match

say "2. Waiting. 'korvel wait' opens a small window with an animated text while kvdemo.exe runs;"
echo "   then all three copies are terminated by name, and the wait ends by itself."
start wait "$tool/korvel.exe" wait kvdemo.exe --text "Waiting for kvdemo.exe to end"
await wait waiting || exit 1
korvel kill kvdemo.exe
await_end wait || exit 1
sed 's/\r//; s/^/      wait: /' "$work/wait.log"
korvel running kvdemo.exe

say "3. Processes by loaded module. kvhost.exe loads kvDemoPlugin.dll; kvbystander.exe does not."
start kvhost "$(app kvhost.exe)" --load "$(winpath "$samples/kvDemoPlugin.dll")"
start kvbystander "$(app kvbystander.exe)"
await kvhost ready && await kvbystander ready || exit 1
korvel module kvdemoplugin.dll
korvel module kvDemoPlugin.dll --kill
korvel running kvhost.exe
korvel running kvbystander.exe
korvel kill kvbystander.exe

say "4. Windows. kvnotes.exe shows a main window and a dialog owned by it."
start kvnotes "$(app kvnotes.exe)" --window "KvNotes:Notes - draft" --owned "KvNotes:Save changes?"
await kvnotes ready || exit 1
korvel close --class KvNotes   # windows that have an owner take part only with --owned
await kvnotes "all windows closed" || exit 1
sed 's/\r//; s/^/      kvnotes.exe: /' "$work/kvnotes.log" | grep -v ready
echo "   Now two programs, and one list of filters for both:"
start kvpaint "$(app kvpaint.exe)" --window "KvPaint:Paint"
start kvmail "$(app kvmail.exe)" --window "KvMail:Inbox"
start kvclock "$(app kvclock.exe)" --window "KvClock:Clock"
await kvpaint ready && await kvmail ready && await kvclock ready || exit 1
korvel close --filter KvPaint: --filter :INBOX
await_end kvpaint && await_end kvmail || exit 1
echo "   kvpaint.exe and kvmail.exe closed their windows and ended; kvclock.exe matched no filter:"
korvel running kvpaint.exe kvmail.exe
korvel running kvclock.exe
korvel close --filter KvClock:Clock
await_end kvclock || exit 1

# The rundll32.exe of the build's own kind. In a 64-bit prefix the plain
# `wine` loader starts the 32-bit one (from syswow64), whatever the path says;
# the 64-bit loader starts the one in system32.
bits=32 updater_wine=wine
[ "$KORVEL_ARCH" = x64 ] && bits=64 updater_wine=$(korvel_wine64_loader)
say "5. The standalone updater: the $bits-bit rundll32.exe hosting a $bits-bit zelGUIDemo.dll."
run_with=$updater_wine start updater rundll32.exe "$(winpath "$samples/zelGUIDemo.dll"),RunUpdater"
await updater ready || exit 1
korvel updater detect
korvel updater close
await_end updater || exit 1
echo "   The updater closed its window and rundll32.exe ended."
korvel updater detect
echo "   Once more, this time terminated:"
run_with=$updater_wine start updater2 rundll32.exe "$(winpath "$samples/zelGUIDemo.dll"),RunUpdater"
await updater2 ready || exit 1
korvel updater kill
await_end updater2 || exit 1
korvel updater detect

say "6. Nothing of the tour is left running:"
if korvel running kvdemo.exe kvhost.exe kvbystander.exe kvnotes.exe kvpaint.exe kvmail.exe kvclock.exe \
    rundll32.exe; then
  echo "demo: something is still running" >&2
  exit 1
fi
echo
echo "Tour done in $(($(date +%s) - started)) s."
