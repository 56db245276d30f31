#!/usr/bin/env bash
# Uses the Korvel CMake package under PREFIX as a consumer project would:
# tests/consumer configured with CMAKE_PREFIX_PATH=PREFIX and the MinGW
# toolchain of KORVEL_ARCH, built, and run under Wine (KORVEL_ARCH's prefix)
# with Korvel.dll copied beside it. Then what find_package accepts and refuses:
# versions around the package's own, and the other architecture's toolchain,
# which must fail cleanly when PREFIX lacks that architecture; and that an
# MSVC-ABI toolchain (clang for *-windows-msvc, configured only: no Windows
# SDK here) gets Korvel.lib.
# Arguments: PREFIX WORK_FOLDER.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$(cd "$1" && pwd)
work=$2
arch=${KORVEL_ARCH:?KORVEL_ARCH must be x86, x64 or arm64}
case $arch in
  x86) other=x64 ;;
  x64|arm64) other=x86 ;;
  *) echo "unknown KORVEL_ARCH $arch" >&2; exit 2 ;;
esac
# toolchain mingw|msvc ARCH: the project's toolchain file. ARM64's GNU-style
# toolchain is clang's (no MinGW GCC for ARM64 here).
toolchain() {
  local cpu=i686
  [ "$2" = x64 ] && cpu=x86_64
  [ "$2" = arm64 ] && cpu=aarch64
  if [ "$1" = msvc ]; then echo "$root/cmake/clang-msvc-$cpu.cmake"
  elif [ "$2" = arm64 ]; then echo "$root/cmake/clang-aarch64.cmake"
  else echo "$root/cmake/mingw-$cpu.cmake"; fi
}

version=$(sed -n 's/^project(Korvel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
IFS=. read -r major minor patch tweak <<<"$version"

mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# configure NAME KIND ARCH WANTS: configures a fresh build folder with the
# KIND (mingw or msvc) toolchain for ARCH, log in NAME.log.
configure() {
  rm -rf "${work:?}/$1"
  cmake -S "$root/tests/consumer" -B "$work/$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$(toolchain "$2" "$3")" -DCMAKE_PREFIX_PATH="$prefix" \
    -DKORVEL_CONSUMER_WANTS="$4" >"$work/$1.log" 2>&1
}
# expect_found NAME KIND ARCH WANTS IMPLIB: the package gives ARCH/IMPLIB.
expect_found() {
  local what="find_package(Korvel $4), $2 $3 toolchain"
  if ! configure "$1" "$2" "$3" "$4"; then
    fail "$what failed:"; cat "$work/$1.log"; return 1
  fi
  grep -qF -- "-- Korvel $version ($3): $prefix/$3/$5" "$work/$1.log" ||
    { fail "$what did not give $3/$5:"; cat "$work/$1.log"; return 1; }
  echo "ok: $what: $3/$5"
}
# expect_refused NAME KIND ARCH WANTS TEXT: configure fails, saying TEXT.
expect_refused() {
  local what="find_package(Korvel $4), $2 $3 toolchain"
  if configure "$1" "$2" "$3" "$4"; then
    fail "$what succeeded"; return 1
  fi
  grep -qF -- "$5" "$work/$1.log" ||
    { fail "$what failed without \"$5\":"; cat "$work/$1.log"; return 1; }
  echo "ok: $what: refused ($5)"
}

# The consumer built and run. On ARM64 it is only configured: it is a C
# program of the C run-time, which ARM64 lacks here (the ARM64 tests run a
# freestanding host instead, tests/host_toolchains/msvc_host.c).
if [ "$arch" = arm64 ]; then
  expect_found build mingw "$arch" "$major.$minor" libKorvel.dll.a
elif expect_found build mingw "$arch" "$major.$minor" libKorvel.dll.a; then
  if ! cmake --build "$work/build" >"$work/build.log" 2>&1; then
    fail "the consumer did not build:"; cat "$work/build.log"
  elif ! cmp -s "$work/build/Korvel.dll" "$prefix/$arch/Korvel.dll"; then
    fail "the consumer's build did not copy $arch/Korvel.dll beside it"
  else
    output=$("$root/tests/e2e/wine-run.sh" "$work/build/korvel_consumer.exe" 2>&1 | tr -d '\r')
    rc=${PIPESTATUS[0]}
    if [ "$rc" -ne 0 ] || [ "$(head -1 <<<"$output")" != "consumer $arch" ]; then
      fail "the consumer exited $rc:"; echo "$output"
    else
      echo "ok: the consumer ran ($arch): $(tail -1 <<<"$output")"
    fi
  fi
fi

# What the version file accepts and refuses.
expect_found exact mingw "$arch" "$version" libKorvel.dll.a
expect_found range mingw "$arch" "$major.0...<$((major + 1)).0" libKorvel.dll.a
expect_refused next-major mingw "$arch" "$((major + 1)).0" "version: $version"
expect_refused newer mingw "$arch" "$major.$minor.$patch.$((tweak + 1))" "version: $version"
expect_refused range-beyond mingw "$arch" "$major.0...$((major + 1)).0" "version: $version"

# The MSVC ABI links Korvel.lib.
expect_found msvc msvc "$arch" "$major.$minor" Korvel.lib

# The other architecture: found when the tree has it, else refused by name.
if [ -f "$prefix/$other/Korvel.dll" ]; then
  expect_found other-arch mingw "$other" "$major.$minor" libKorvel.dll.a
else
  expect_refused other-arch mingw "$other" "$major.$minor" "version: $version ($arch only, no $other)"
fi

[ $failures -eq 0 ] && echo "consumer checks passed ($arch)" && exit 0
echo "$failures consumer check(s) failed ($arch)"
exit 1
