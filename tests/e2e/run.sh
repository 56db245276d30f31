#!/usr/bin/env bash
# Runs the Windows end-to-end tests under Wine, each architecture in its own
# prefix on its own virtual X display, side by side; stops each prefix's
# processes afterwards. Within an architecture the tests labelled
# side_by_side (tests/e2e/CMakeLists.txt) run several at a time, then every
# other test runs alone. arm64 runs its host-side checks (ctest) and then the
# ARM64 tests in the arm64 Wine chroot (tests/arm64/run.sh), one driver at
# a time, so it takes about one core beside the others. Arguments: the
# architectures (default: x86 x64), then after "--" any ctest options (the
# ARM64 driver runs whole). KORVEL_E2E_JOBS sets how many tests of one
# architecture run at a time (default: the cores shared out among the
# x86/x64 architectures, at least 2).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
arches=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do arches+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
[ ${#arches[@]} -eq 0 ] && arches=(x86 x64)

wine_arches=0
for arch in "${arches[@]}"; do [ "$arch" = arm64 ] || wine_arches=$((wine_arches + 1)); done
[ $wine_arches -eq 0 ] && wine_arches=1
jobs=${KORVEL_E2E_JOBS:-$(( $(nproc) / wine_arches ))}
[ "$jobs" -lt 2 ] && jobs=2

# One architecture: its prefix, its display, its build folder.
run_arch() {
  local arch=$1; shift
  if [ "$arch" = arm64 ]; then
    local rc=0
    ctest --test-dir "$root/build/windows-arm64" --output-on-failure --no-tests=ignore "$@" || rc=1
    "$root/tests/arm64/run.sh" || rc=1
    return $rc
  fi
  KORVEL_ARCH=$arch KORVEL_E2E_JOBS=$jobs xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    source "$0/scripts/wine-env.sh"
    korvel_wine_prefix
    # One Wine session for all the tests, started here: the processes a
    # session starts (services, the desktop) keep the output of whatever
    # started them open, and ctest would wait for a test that did until the
    # session ended.
    trap "wineserver -k 2>/dev/null" EXIT
    wineserver -p </dev/null >/dev/null 2>&1
    # No window manager runs on the virtual display, and Wine waits 2 s for
    # one to withdraw each managed window that closes: manage none.
    wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /t REG_SZ /d N /f \
      </dev/null >/dev/null 2>&1
    tests="$0/build/windows-$KORVEL_ARCH"
    rc=0
    ctest --test-dir "$tests" --output-on-failure --no-tests=ignore \
      -j "$KORVEL_E2E_JOBS" -L "^side_by_side\$" "$@" || rc=1
    # A test not declared safe beside others may act on every window or
    # process of a name: alone.
    ctest --test-dir "$tests" --output-on-failure --no-tests=ignore \
      -LE "^side_by_side\$" "$@" || rc=1
    exit $rc' "$root" "$@"
}

if [ ${#arches[@]} -eq 1 ]; then
  run_arch "${arches[0]}" "$@"
  exit $?
fi

mkdir -p "$root/build"
pids=()
for arch in "${arches[@]}"; do
  run_arch "$arch" "$@" >"$root/build/e2e-$arch.log" 2>&1 &
  pids+=($!)
done
rc=0
for i in "${!arches[@]}"; do
  wait "${pids[$i]}" || rc=1
  echo "==== end-to-end tests, ${arches[$i]} ===="
  cat "$root/build/e2e-${arches[$i]}.log"
done
exit $rc
