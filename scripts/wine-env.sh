# Sourced: the project's private Wine prefix and the settings every Wine run
# here uses. A crash ends the program instead of starting the debugger.
KORVEL_ROOT=${KORVEL_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export WINEPREFIX=${KORVEL_WINEPREFIX:-$KORVEL_ROOT/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winedbg.exe=d;mscoree=d;mshtml=d}
export LC_ALL=${LC_ALL:-C.UTF-8}

korvel_wine_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
}
