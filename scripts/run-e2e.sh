#!/usr/bin/env bash
# Runs the Windows end-to-end tests under Wine, each architecture in its own
# prefix on its own virtual X display, side by side; stops each prefix's
# processes afterwards. Arguments: the architectures (default: x86 x64), then
# after "--" any ctest options.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arches=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do arches+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
[ ${#arches[@]} -eq 0 ] && arches=(x86 x64)

# One architecture: its prefix, its display, its build folder.
run_arch() {
  local arch=$1; shift
  KORVEL_ARCH=$arch xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    source "$0/scripts/wine-env.sh"
    korvel_wine_prefix
    # Serial within an architecture: some tests act on every window or
    # process of a name.
    ctest --test-dir "$0/build/windows-$KORVEL_ARCH" --output-on-failure "$@"
    rc=$?
    wineserver -k 2>/dev/null || true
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
