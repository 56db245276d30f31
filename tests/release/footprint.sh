#!/usr/bin/env bash
# What the release archive's programs carry: each Korvel.dll at most 16 KiB,
# importing KERNEL32.dll and USER32.dll alone, and linked without any C
# run-time, the C++ run-time (libstdc++, libsupc++), the unwinder (libgcc_eh and its
# DWARF or SEH unwinders) and winpthreads; and every piece of a static
# run-time that Korvel.dll or korvel.exe holds covered by a section of
# THIRD-PARTY-NOTICES.txt. The link maps of the build trees (make
# build-windows) tell what went in; each map's binary must be the archive's.
# Argument: the unpacked archive's top folder (tests/release/unpacked.sh
# passes it); KORVEL_BUILD_ROOT overrides where the build trees are.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tree=${1:?usage: footprint.sh UNPACKED-ARCHIVE-FOLDER}
builds=${KORVEL_BUILD_ROOT:-$root/build}
limit=16384
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

notices=$tree/THIRD-PARTY-NOTICES.txt
[ -f "$notices" ] || fail "the archive lacks THIRD-PARTY-NOTICES.txt"

# "archive:member" for every archive member a map took in, and "object.o"
# for every object file from outside the build tree.
linked_pieces() {
  sed -n -E 's|^/[^ ]*/([^/ ]+\.a)\(([^)]+)\).*|\1:\2|p' "$1"
  sed -n -E 's|^LOAD /[^ ]*/([^/ ]+\.o)$|\1|p' "$1"
}

# The notice section a piece needs; "-" for import stubs of Windows' own
# DLLs, which carry no third-party code; "?" for a piece not known here.
notice_for() {
  case "$1" in
    libkernel32.a:*|libuser32.a:*|libgdi32.a:*|libshell32.a:*|libversion.a:*|libadvapi32.a:*|\
    libole32.a:*|liboleaut32.a:*|libuuid.a:*|libcomdlg32.a:*|libwinspool.a:*) echo - ;;
    libmsvcrt.a:libmsvcrt_def*) echo - ;;
    libpthread.a:*|libwinpthread.a:*) echo winpthreads ;;
    libmingwex.a:*gdtoa*|libmingwex.a:*misc.o|libmingwex.a:*pformat*|libmingwex.a:*strto*|\
    libmingwex.a:*fmt.o|libmingwex.a:*hexnan*|libmingwex.a:*gethex*|libmingwex.a:*hd_init*|\
    libmingwex.a:*_sum.o|libmingwex.a:*ulp.o|libmingwex.a:*qnan*) echo gdtoa ;;
    libmingw32.a:*|libmingwex.a:*|libmsvcrt.a:*|libmoldname.a:*|dllcrt2.o|crt2.o|crt2u.o) echo "mingw-w64 runtime" ;;
    libstdc++.a:*|libsupc++.a:*|libgcc.a:*|libgcc_eh.a:*|crtbegin.o|crtend.o) echo "GCC runtime libraries" ;;
    *) echo "?" ;;
  esac
}

check_notices() {  # map, the binary's name in the archive
  local piece section missing=0
  declare -A needed=()
  while read -r piece; do
    section=$(notice_for "$piece")
    case "$section" in
      -) ;;
      "?") fail "$2 holds $piece, which no notice rule knows"; missing=1 ;;
      *) needed[$section]=1 ;;
    esac
  done < <(linked_pieces "$1" | sort -u)
  for section in "${!needed[@]}"; do
    if ! grep -qxF "== $section ==" "$notices" 2>/dev/null; then
      fail "$2 holds $section, which THIRD-PARTY-NOTICES.txt has no section for"; missing=1
    elif ! grep -A3 -xF "== $section ==" "$notices" | grep -qF "$2"; then
      fail "THIRD-PARTY-NOTICES.txt's $section section does not name $2"; missing=1
    fi
  done
  [ $missing -eq 0 ] && echo "ok: THIRD-PARTY-NOTICES.txt covers $2 ($(printf '%s, ' "${!needed[@]}" | sed 's/, $//'))"
}

for arch in x86 x64; do
  dll=$tree/$arch/Korvel.dll
  build=$builds/windows-$arch
  size=$(stat -c %s "$dll")
  if [ "$size" -le $limit ]; then
    echo "ok: $arch/Korvel.dll is $size bytes (at most $limit)"
  else
    fail "$arch/Korvel.dll is $size bytes, more than $limit"
  fi
  if [ "$arch" = x64 ]; then objdump=x86_64-w64-mingw32-objdump; else objdump=i686-w64-mingw32-objdump; fi
  imports=$($objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p' | LC_ALL=C sort | tr '\n' ' ')
  [ "$imports" = "KERNEL32.dll USER32.dll " ] ||
    fail "$arch/Korvel.dll imports $imports(KERNEL32.dll and USER32.dll only)"

  for pair in "Korvel.dll:bin/Korvel.dll:Korvel.map" "korvel.exe:bin/korvel.exe:korvel.map"; do
    IFS=: read -r shipped built map <<<"$pair"
    if [ ! -f "$build/$map" ]; then fail "no $build/$map: run make build-windows-$arch"; continue; fi
    cmp -s "$build/$built" "$tree/$arch/$shipped" ||
      { fail "$build/$built is not the archive's $arch/$shipped: its map cannot speak for it"; continue; }
    check_notices "$build/$map" "$arch/$shipped"
  done

  map=$build/Korvel.map
  [ -f "$map" ] || continue
  forbidden=$( { grep -E '^LOAD .*/lib(stdc\+\+|supc\+\+|pthread|winpthread|gcc_s)[^/]*$' "$map"
                 linked_pieces "$map" | grep -E '^lib(stdc\+\+|supc\+\+|pthread|winpthread|gcc_s|gcc_eh)[^:]*:|:unwind'
                 grep -E '^\s+0x[0-9a-f]+\s+_?(_Unwind_|__gxx_personality|__cxa_|__register_frame_info|__deregister_frame_info|pthread_)' "$map"
               } | sed 's/^\s*//' | awk '!seen[$0]++')
  if [ -z "$forbidden" ]; then
    echo "ok: $arch/Korvel.dll's link map holds no C++ run-time, unwinder or winpthreads"
  else
    fail "$arch/Korvel.dll's link map holds ($(wc -l <<<"$forbidden") lines, the first 20):"
    head -20 <<<"$forbidden" | sed 's/^/  /'
  fi
done

# ARM64: clang and lld link it with -nostdlib from the two import libraries
# alone (no run-time archive to look for in its map).
dll=$tree/arm64/Korvel.dll
size=$(stat -c %s "$dll")
if [ "$size" -le $limit ]; then
  echo "ok: arm64/Korvel.dll is $size bytes (at most $limit)"
else
  fail "arm64/Korvel.dll is $size bytes, more than $limit"
fi
imports=$(llvm-objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p' | LC_ALL=C sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.dll USER32.dll " ] ||
  fail "arm64/Korvel.dll imports $imports(KERNEL32.dll and USER32.dll only)"
base=$(llvm-objdump -p "$dll" | sed -n 's/^ *Ordinal base: //p')
[ "$base" = 1 ] || fail "arm64/Korvel.dll's export table has ordinal base $base, not 1"

if [ $failures -ne 0 ]; then
  echo "footprint: $failures failure(s)"
  exit 1
fi
echo "footprint: all checks passed"
