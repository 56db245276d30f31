#!/usr/bin/env bash
# Takes the picture of the `korvel wait` window that the README shows:
# docs/korvel-wait.png (or the path given). Runs under Xvfb in a prefix of
# its own, where Wine draws the window frames itself (there is no window
# manager on the virtual display). Needs korvel.exe and Korvel.dll from
# dist/<arch>/ and the sample program from dist/demo/<arch>/ (or KORVEL_DIST;
# KORVEL_ARCH x86 or x64, default x86) and ImageMagick's import, installed
# when missing.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/docs/korvel-wait.png}")
if [ -z "${KORVEL_IN_XVFB:-}" ]; then
  if ! command -v import >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends imagemagick >/dev/null
    else
      echo "screenshot: needs ImageMagick; run as root: apt-get install -y imagemagick" >&2
      exit 1
    fi
  fi
  KORVEL_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$out"
fi
export KORVEL_ARCH=${KORVEL_ARCH:-x86}
export KORVEL_WINEPREFIX=${KORVEL_SCREENSHOT_PREFIX:-$root/build/wineprefix-screenshot-$KORVEL_ARCH}
source "$root/scripts/wine-env.sh"
dist=$(cd "${KORVEL_DIST:-$root/dist}" && pwd)
tool=$dist/$KORVEL_ARCH
samples=$dist/demo/$KORVEL_ARCH
for file in "$tool/Korvel.dll" "$tool/korvel.exe" "$samples/kv_demo_app.exe"; do
  [ -f "$file" ] || { echo "screenshot: $file is missing; run make dist" >&2; exit 1; }
done
work=$(mktemp -d /tmp/korvel-shot.XXXXXX)
pids=()
# By id: the two programs started below, nothing else.
trap 'wineserver -k 2>/dev/null; for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done; rm -rf "$work"' EXIT

korvel_wine_prefix
wineserver -p 5
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1

cp "$samples/kv_demo_app.exe" "$work/setup.exe"
wine "$work/setup.exe" >"$work/setup.log" 2>/dev/null &
pids+=($!)
for ((i = 0; i < 200; i++)); do grep -q ready "$work/setup.log" 2>/dev/null && break; sleep 0.1; done

wine "$tool/korvel.exe" wait setup.exe --text "Waiting for setup.exe to finish" >"$work/wait.log" 2>&1 &
pids+=($!)
for ((i = 0; i < 200; i++)); do grep -q waiting "$work/wait.log" 2>/dev/null && break; sleep 0.1; done

# Find the window by its title and take it when the text shows three dots
# (the third text of the cycle, 1.5 s after the first).
id=""
for ((i = 0; i < 100; i++)); do
  id=$(xwininfo -root -tree 2>/dev/null | awk '/"Korvel": \("korvel.exe"/ {print $1; exit}')
  [ -n "$id" ] && break
  sleep 0.1
done
[ -n "$id" ] || { echo "screenshot: the waiting window did not appear" >&2; exit 1; }
sleep 1.8  # the animation has no event to wait for: ". .. ..." runs on a clock
mkdir -p "$(dirname "$out")"
import -window "$id" "$out" || exit 1
wine "$tool/korvel.exe" kill setup.exe >/dev/null
echo "screenshot: $out"
