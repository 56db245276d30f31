#!/usr/bin/env bash
# What the release archive's programs carry: each Korvel.dll at most 16 KiB,
# importing KERNEL32.dll and USER32.dll alone, and linked from Korvel's own
# objects and those two DLLs' import stubs alone: no start-up files, no C or
# C++ run-time, no unwinder, no winpthreads, and no constructor, destructor
# or TLS table (nothing would run them). Every piece of a static run-time
# that korvel.exe holds is covered by a section of THIRD-PARTY-NOTICES.txt,
# and no section claims a program that does not hold its part. The link maps
# of the build trees (make build-windows) tell what went in; each map's
# binary must be the archive's. Each Korvel.dll's sections are listed with
# their bytes in the file (tests/release/sections.py).
# Argument: the unpacked archive's top folder (tests/release/unpacked.sh
# passes it); KORVEL_BUILD_ROOT overrides where the build trees are.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tree=${1:?usage: footprint.sh UNPACKED-ARCHIVE-FOLDER}
builds=${KORVEL_BUILD_ROOT:-$root/build}
limit=16384
msi_limit=24576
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

# foreign_pieces MAP LIBS: what a DLL's link map holds besides its own
# objects (from the build tree) and the import stubs of LIBS (an extended
# regular expression of library names, such as kernel32|user32), and any
# input section that only start-up code would read; one line each.
foreign_pieces() {
  { linked_pieces "$1" | grep -vE "^lib($2)\.a:"
    grep -E '^LOAD /.*\.(o|obj)$' "$1"
    grep -E '^ \.(ctors|dtors|init_array|fini_array|tls|CRT)[^ ]*( +0x[0-9a-f]+ +0x[0-9a-f]+ .*)?$' "$1"
  } | sed 's/^\s*//' | awk '!seen[$0]++'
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
  # A section that names the program must be one its map needs.
  while read -r section; do
    if [ -z "${needed[$section]:-}" ]; then
      fail "THIRD-PARTY-NOTICES.txt says $2 carries $section, which its link map does not hold"; missing=1
    fi
  done < <(awk -v program="$2" '
    /^== .* ==$/ { section = substr($0, 4, length($0) - 6); next }
    /^Carried by: / { n = split(substr($0, 13), names, /, */)
                      for (i = 1; i <= n; i++) if (names[i] == program) print section }' "$notices")
  [ $missing -eq 0 ] || return
  if [ ${#needed[@]} -eq 0 ]; then
    echo "ok: $2 holds no third-party run-time part, and THIRD-PARTY-NOTICES.txt claims none for it"
  else
    echo "ok: THIRD-PARTY-NOTICES.txt covers $2 ($(printf '%s, ' "${!needed[@]}" | sed 's/, $//'))"
  fi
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
  # Korvel.dll: its own objects (from the build tree) and the two import
  # libraries' stubs, nothing else; and no input section that only start-up
  # code would read.
  foreign=$(foreign_pieces "$map" "kernel32|user32")
  if [ -z "$foreign" ]; then
    echo "ok: $arch/Korvel.dll's link map holds only its own objects and KERNEL32/USER32 import stubs"
  else
    fail "$arch/Korvel.dll's link map holds more than its own code ($(wc -l <<<"$foreign") lines, the first 20):"
    head -20 <<<"$foreign" | sed 's/^/  /'
  fi
  echo "$arch/Korvel.dll, bytes in the file by section:"
  python3 "$root/tests/release/sections.py" "$dll" | sed 's/^/  /' ||
    fail "cannot list the sections of $arch/Korvel.dll"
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

  # KorvelMsi.dll, the Windows Installer action: the same objects, and the
  # msi import stubs besides. Its bound is its own (the library and the
  # action, about 12.5 KiB on x86 and 16 KiB on x64): a run-time taken in
  # would cross it.
  msi_dll=$tree/$arch/KorvelMsi.dll
  size=$(stat -c %s "$msi_dll")
  [ "$size" -le $msi_limit ] && echo "ok: $arch/KorvelMsi.dll is $size bytes (at most $msi_limit)" ||
    fail "$arch/KorvelMsi.dll is $size bytes, more than $msi_limit"
  imports=$($objdump -p "$msi_dll" | sed -n 's/^\s*DLL Name: //p' | LC_ALL=C sort | tr '\n' ' ')
  [ "$imports" = "KERNEL32.dll USER32.dll msi.dll " ] ||
    fail "$arch/KorvelMsi.dll imports $imports(KERNEL32.dll, USER32.dll and msi.dll only)"
  msi_map=$build/KorvelMsi.map
  if [ ! -f "$msi_map" ] || ! cmp -s "$build/bin/KorvelMsi.dll" "$msi_dll"; then
    fail "no $msi_map of the archive's $arch/KorvelMsi.dll: run make build-windows-$arch"
  else
    foreign=$(foreign_pieces "$msi_map" "kernel32|user32|msi")
    if [ -z "$foreign" ]; then
      echo "ok: $arch/KorvelMsi.dll's link map holds only its own objects and KERNEL32/USER32/msi import stubs"
    else
      fail "$arch/KorvelMsi.dll's link map holds more than its own code ($(wc -l <<<"$foreign") lines, the first 20):"
      head -20 <<<"$foreign" | sed 's/^/  /'
    fi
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
imports=$(llvm-objdump -p "$tree/arm64/KorvelMsi.dll" | sed -n 's/^\s*DLL Name: //p' | LC_ALL=C sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.dll MSI.dll USER32.dll " ] ||
  fail "arm64/KorvelMsi.dll imports $imports(KERNEL32.dll, USER32.dll and MSI.dll only)"

if [ $failures -ne 0 ]; then
  echo "footprint: $failures failure(s)"
  exit 1
fi
echo "footprint: all checks passed"
