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

started=$(date +%s%N)
# The shim answers the wineserver's reads of other processes' memory, which
# qemu-user does not emulate (module snapshots).
korvel_arm64_session "$session" "$prefix" "$build/linux-aarch64/korvel-ptrace-shim.so" ||
  { echo "arm64: Wine did not start in the chroot" >&2; exit 1; }
in_chroot() { korvel_arm64_in_chroot "$@"; }

# The driver's output goes to a file: Wine programs write to files reliably.
# A run takes well under a minute; a hung one is ended (the session's end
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
