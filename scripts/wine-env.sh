# Sourced: the project's private Wine prefixes and the settings every Wine run
# here uses. A crash ends the program instead of starting the debugger.
# KORVEL_ARCH (x86 or x64, default x86) picks the prefix: a 32-bit one for the
# x86 build, a 64-bit one (which runs 32-bit programs too) for the x64 build.
KORVEL_ROOT=${KORVEL_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
KORVEL_ARCH=${KORVEL_ARCH:-x86}
export WINEPREFIX=${KORVEL_WINEPREFIX:-$KORVEL_ROOT/build/wineprefix-$KORVEL_ARCH}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winedbg.exe=d;mscoree=d;mshtml=d}
export LC_ALL=${LC_ALL:-C.UTF-8}

# Creates the prefix on first use. A 64-bit prefix must be made by the 64-bit
# loader, which Debian installs beside the 32-bit one rather than on PATH.
korvel_wine_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    if [ "$KORVEL_ARCH" = x64 ]; then
      WINEARCH=win64 "$(korvel_wine64_loader)" wineboot -i >/dev/null 2>&1 || true
    else
      WINEARCH=win32 wineboot -i >/dev/null 2>&1 || true
    fi
    wineserver -w
  fi
}

korvel_wine64_loader() {
  local loader
  for loader in /usr/lib/wine/wine64 $(dpkg -L wine64 2>/dev/null | grep '/wine64$'); do
    [ -x "$loader" ] && { echo "$loader"; return; }
  done
  echo "wine64 loader not found: install the wine64 package" >&2
  return 1
}

# The Windows form of an absolute Linux path, through the prefix's Z: drive
# (Wine maps Z: to /), as `winepath -w` gives it. Mapped here rather than by
# winepath, which is a Wine program: a start that Wine loses leaves it
# printing nothing, and the caller would pass an empty path on.
korvel_windows_path() {
  local path
  path=$(realpath -m "$1") || return 1
  printf 'Z:%s\n' "${path//\//\\}"
}
