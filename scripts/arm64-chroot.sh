# Sourced: where the arm64 Wine chroot lives and how to run things in it.
# The chroot is made once per machine by scripts/install-arm64-wine.sh and
# kept outside the checkout, so fresh clones share it.
KORVEL_ROOT=${KORVEL_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
KORVEL_ARM64_SUITE=bookworm
KORVEL_ARM64_WINE_VERSION=8.0~repack-4
# Raise the recipe number whenever what goes into the chroot changes: the
# stamp names the folder, so an old chroot is never taken for a new one.
KORVEL_ARM64_RECIPE=1
KORVEL_ARM64_STAMP="$KORVEL_ARM64_SUITE-wine-${KORVEL_ARM64_WINE_VERSION%%~*}-r$KORVEL_ARM64_RECIPE"
KORVEL_ARM64_CACHE=${KORVEL_ARM64_CACHE:-/var/cache/korvel}
KORVEL_ARM64_ROOT="$KORVEL_ARM64_CACHE/arm64-wine-$KORVEL_ARM64_STAMP"

# Run aarch64 programs through qemu-user. binfmt_misc is mounted here in the
# caller's (private) mount namespace: its registrations last only as long as
# some mount of it does, so every session mounts and registers it itself.
korvel_arm64_binfmt() {
  local dir=/proc/sys/fs/binfmt_misc
  if [ ! -e "$dir/register" ]; then
    if ! mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null; then
      echo "arm64: cannot mount binfmt_misc on $dir (needs root and a kernel that allows it;" \
           "in a container, run it privileged): the ARM64 tests cannot run here" >&2
      return 1
    fi
    KORVEL_ARM64_MOUNTS+=("$dir")
  fi
  if [ ! -e "$dir/qemu-aarch64" ]; then
    if ! update-binfmts --enable qemu-aarch64 >/dev/null 2>&1 || [ ! -e "$dir/qemu-aarch64" ]; then
      echo "arm64: binfmt_misc is mounted but qemu-aarch64 cannot be registered in it" \
           "(install qemu-user-static and binfmt-support)" >&2
      return 1
    fi
  fi
  # The F flag opens the interpreter now, so the chroot needs no copy of it.
  if ! grep -q '^flags:.*F' "$dir/qemu-aarch64"; then
    echo "arm64: qemu-aarch64 is registered without the F flag; the chroot would need qemu inside it" >&2
    return 1
  fi
}

korvel_arm64_bind() {
  local from=$1 to=$2
  mkdir -p "$to"
  mount --bind "$from" "$to" || return 1
  KORVEL_ARM64_MOUNTS+=("$to")
}

# Undoes every mount made through the functions above, last first. The
# caller runs in a private mount namespace as well, so a mount missed here
# still ends with it.
korvel_arm64_unmount() {
  local i
  for (( i=${#KORVEL_ARM64_MOUNTS[@]}-1; i>=0; i-- )); do
    umount -l "${KORVEL_ARM64_MOUNTS[$i]}" 2>/dev/null || true
  done
  KORVEL_ARM64_MOUNTS=()
}
KORVEL_ARM64_MOUNTS=()

# One run's Wine session in the chroot:
#   korvel_arm64_session SESSION PREFIX [PRELOAD]
# SESSION, a fresh folder of the build, becomes the chroot's /tmp (the
# wineserver's socket and the X authority live there, apart from other
# runs'); PREFIX is the run's Wine prefix. The host's X display (DISPLAY,
# XAUTHORITY), /proc, /dev and the checkout (at its own path, so paths read
# the same inside and out) are bound in, and one wineserver runs for the
# whole run, with LD_PRELOAD=PRELOAD when given, started before any program
# could start one without it. When the caller's shell exits, the session's
# Wine processes are ended and every mount undone. Programs then run with
# korvel_arm64_in_chroot.
korvel_arm64_session() {
  local session=$1 preload=${3:-}
  KORVEL_ARM64_PREFIX=$2
  trap korvel_arm64_end_session EXIT
  korvel_arm64_binfmt || return 1
  korvel_arm64_bind /proc "$KORVEL_ARM64_ROOT/proc" || return 1
  korvel_arm64_bind /dev "$KORVEL_ARM64_ROOT/dev" || return 1
  korvel_arm64_bind "$session" "$KORVEL_ARM64_ROOT/tmp" || return 1
  korvel_arm64_bind /tmp/.X11-unix "$KORVEL_ARM64_ROOT/tmp/.X11-unix" || return 1
  korvel_arm64_bind "$KORVEL_ROOT" "$KORVEL_ARM64_ROOT$KORVEL_ROOT" || return 1
  cp "$XAUTHORITY" "$session/Xauthority"
  korvel_arm64_in_chroot sh -c '
    set -e
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      mkdir -p "$WINEPREFIX"
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w
    fi
    LD_PRELOAD="$0" wineserver -p </dev/null >/dev/null 2>&1
    # No window manager: manage no window, or Wine waits for one at each close.
    wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
  ' "$preload"
}

korvel_arm64_in_chroot() {
  chroot "$KORVEL_ARM64_ROOT" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LC_ALL=C.UTF-8 \
    WINEPREFIX="$KORVEL_ARM64_PREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d" \
    DISPLAY="$DISPLAY" XAUTHORITY=/tmp/Xauthority "$@"
}

korvel_arm64_end_session() {
  local rc=$?
  korvel_arm64_in_chroot wineserver -k >/dev/null 2>&1
  korvel_arm64_unmount
  exit $rc
}
