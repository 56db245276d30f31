#!/usr/bin/env bash
# Runs the ARM64 tests (build/windows-arm64) for real: the ARM64 Korvel.dll
# and the freestanding test programs under arm64 Wine in the chroot that
# scripts/install-arm64-wine.sh made, through qemu-user, on a private Xvfb
# display whose socket is bound into the chroot. The chroot's wineserver runs
# with the ptrace shim preloaded, so module snapshots work under emulation.
# Arguments: names (or parts of names) of the cases to run; none runs all.
# Needs root (chroot, mounts). Everything mounted here is private to this
# script's mount namespace and undone on the way out; every Wine process of
# the private prefix is ended.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/arm64-chroot.sh"
chroot_root=$KORVEL_ARM64_ROOT
build=$root/build/windows-arm64

if [ ! -f "$chroot_root/.korvel-ready" ]; then
  echo "arm64: no chroot at $chroot_root: run scripts/install-arm64-wine.sh (make e2e does)" >&2
  exit 1
fi
for file in bin/kv_a64_tests.exe bin/kv_a64_helper.exe bin/kv_a64_probe.dll bin/Korvel.dll \
            linux-aarch64/korvel-ptrace-shim.so; do
  [ -f "$build/$file" ] || { echo "arm64: $build/$file is missing: build the windows-arm64 preset" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "arm64: the chroot needs root" >&2; exit 1; }

if [ -z "${KORVEL_ARM64_PRIVATE:-}" ]; then
  KORVEL_ARM64_PRIVATE=1 exec unshare --mount --propagation private \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi

# The chroot's /tmp is this run's own folder: the wineserver's socket and the
# X authority live there, apart from other runs'.
session=$build/arm64-session
rm -rf "$session" && mkdir -p "$session/.X11-unix"
prefix=$build/wineprefix-arm64
# The driver's copies of its helpers, made afresh from this build.
rm -rf "$build/bin/a64work"
log=$session/tests.log

in_chroot() {
  chroot "$chroot_root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LC_ALL=C.UTF-8 \
    WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d" \
    DISPLAY="$DISPLAY" XAUTHORITY=/tmp/Xauthority "$@"
}
finish() {
  local rc=$?
  in_chroot wineserver -k >/dev/null 2>&1
  korvel_arm64_unmount
  exit $rc
}
trap finish EXIT

korvel_arm64_binfmt || exit 1
korvel_arm64_bind /proc "$chroot_root/proc" || exit 1
korvel_arm64_bind /dev "$chroot_root/dev" || exit 1
korvel_arm64_bind "$session" "$chroot_root/tmp" || exit 1
korvel_arm64_bind /tmp/.X11-unix "$chroot_root/tmp/.X11-unix" || exit 1
# The checkout at its own path, so paths read the same inside and out.
korvel_arm64_bind "$root" "$chroot_root$root" || exit 1
cp "$XAUTHORITY" "$session/Xauthority"

started=$(date +%s%N)
in_chroot sh -c '
  set -e
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  # One wineserver for the whole run, with the shim, started before any
  # program could start one without it.
  LD_PRELOAD="$0" wineserver -p </dev/null >/dev/null 2>&1
  # No window manager: manage no window, or Wine waits for one at each close.
  wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
' "$build/linux-aarch64/korvel-ptrace-shim.so" || { echo "arm64: Wine did not start in the chroot" >&2; exit 1; }

# The driver's output goes to a file: Wine programs write to files reliably.
# A run takes well under a minute; a hung one is ended (wineserver -k above
# ends what it started).
in_chroot timeout --kill-after=10 600 wine "$build/bin/kv_a64_tests.exe" "$@" </dev/null >"$log" 2>&1
rc=$?
[ $rc -eq 124 ] && echo "arm64: the test driver did not finish within 600 s"
tr -d '\r' <"$log"
# The host built as Visual C++ builds one, against Korvel.lib (tests/host_toolchains).
if [ $# -eq 0 ] && [ -f "$build/bin/korvel_msvc_host.exe" ]; then
  in_chroot timeout --kill-after=10 120 wine "$build/bin/korvel_msvc_host.exe" </dev/null >"$session/msvc-host.log" 2>&1
  host_rc=$?
  tr -d '\r' <"$session/msvc-host.log" | sed 's/^/msvc host: /'
  if [ $host_rc -ne 0 ] || grep -q FAIL "$session/msvc-host.log"; then
    echo "arm64: the MSVC-style host failed (exit $host_rc)"; rc=1
  fi
fi
echo "arm64: tests took $(( ($(date +%s%N) - started) / 1000000 )) ms (exit $rc)"
exit $rc
