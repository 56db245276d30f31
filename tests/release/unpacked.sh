#!/usr/bin/env bash
# The release archive as a user gets it: unpacked into a fresh folder, every
# file checked against SHA256SUMS, SHA256SUMS covering every file and the
# archive holding what a host needs (the npm package in node/ packed and
# installed offline), every page speaking of the archive's own layout with
# links that resolve in it (pages.py); then, for x86 and for x64, each host
# kind used from the unpacked tree under Wine: the CMake consumer project, a
# Visual C++-style host linked by lld-link against its Korvel.lib, and the
# NSIS installers built with its hosts/Korvel.nsh (every macro, and the
# close-wait-terminate flow on a visible page). The last two
# take their helper programs from the build trees (make build-windows). For
# ARM64 the CMake package and a link against its Korvel.lib.
# Argument: the archive (default: dist/Korvel-<version>.zip).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(Korvel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name=Korvel-$version
archive=$(realpath "${1:-$root/dist/$name.zip}")
[ -f "$archive" ] || { echo "no $archive: run make release" >&2; exit 1; }

work=$(mktemp -d /tmp/korvel-unpacked.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

unzip -q "$archive" -d "$work" || { echo "FAIL: unzip $archive" >&2; exit 1; }
[ "$(ls "$work")" = "$name" ] || fail "the archive's top folder is not $name/: $(ls "$work")"
tree=$work/$name

if (cd "$tree" && sha256sum --quiet --strict -c SHA256SUMS); then
  echo "ok: every file listed in SHA256SUMS matches"
else
  fail "sha256sum -c SHA256SUMS"
fi
listed=$(sed 's/^[0-9a-f]\{64\}  //' "$tree/SHA256SUMS" | LC_ALL=C sort)
present=$(cd "$tree" && find . -type f ! -path ./SHA256SUMS -printf '%P\n' | LC_ALL=C sort)
if [ "$listed" = "$present" ]; then
  echo "ok: SHA256SUMS lists all $(wc -l <<<"$present") other files"
else
  fail "SHA256SUMS and the archive differ:"; diff <(echo "$listed") <(echo "$present")
fi
for file in x86/Korvel.dll x86/korvel.exe x86/Korvel.lib x86/libKorvel.dll.a \
            x64/Korvel.dll x64/korvel.exe x64/Korvel.lib x64/libKorvel.dll.a \
            arm64/Korvel.dll arm64/Korvel.lib arm64/libKorvel.dll.a \
            x86/KorvelMsi.dll x64/KorvelMsi.dll arm64/KorvelMsi.dll hosts/Korvel.wxi \
            hosts/KorvelFragment.wxs docs/hosts/msi.md docs/recipes/msi/MyApp.wxs \
            include/Korvel.h cmake/KorvelConfig.cmake cmake/KorvelArchitecture.cmake \
            cmake/KorvelConfigVersion.cmake hosts/Korvel.nsh \
            README.md docs/reference.md LICENSE CHANGELOG.md THIRD-PARTY-NOTICES.txt \
            docs/hosts/README.md docs/hosts/nsis.md docs/hosts/inno-setup.md docs/hosts/electron-builder.md \
            docs/hosts/node.md docs/hosts/cli.md docs/hosts/c.md docs/hosts/csharp.md docs/hosts/python.md; do
  [ -f "$tree/$file" ] || fail "the archive lacks $file"
done
[ -f "$tree/hosts/Korvel.iss" ] || fail "the archive lacks hosts/Korvel.iss"
[ -f "$tree/hosts/KorvelElectronBuilder.nsh" ] || fail "the archive lacks hosts/KorvelElectronBuilder.nsh"
[ -f "$tree/hosts/KorvelTauri.nsh" ] || fail "the archive lacks hosts/KorvelTauri.nsh"
# The archive's README lists its layout: every entry it names is there, every
# file and folder at the top is named, and it speaks of no dist/ or demo files.
layout=$(awk '/^```text$/ { inside = 1; next } inside && /^```$/ { exit } inside { print $1 }' "$tree/README.md")
[ -n "$layout" ] || fail "README.md has no layout block"
for entry in $layout; do
  [ -e "$tree/$entry" ] || fail "README.md lists $entry, which the archive lacks"
done
for top in $(cd "$tree" && ls); do
  grep -qx "$top\(/.*\)\?" <<<"$layout" || fail "README.md's layout does not name $top"
done
! grep -n 'dist/\|demo/\|@[A-Z_]*@' "$tree/README.md" || fail "README.md speaks of dist/ or demo files, or keeps a placeholder"
echo "ok: README.md's layout matches the archive"
grep -q "^## $version\$" "$tree/CHANGELOG.md" || fail "CHANGELOG.md has no section for $version"
# Every page speaks of the archive's own layout, and every link resolves in it.
"$root/tests/release/pages.py" "$tree" || fail "the archive's pages (pages.py)"
"$root/tests/release/footprint.sh" "$tree" || fail "the DLLs' footprint or the notices (footprint.sh)"

# The npm package, packed: its DLLs the same as the archive's own,
# installed offline into a fresh app (the Linux Node.js shows the refusal).
node_tgz=$tree/node/korvel-$("$root/scripts/stage-node-package.sh" --version).tgz
[ -f "$node_tgz" ] || fail "the archive lacks node/$(basename "$node_tgz")"
mkdir -p "$work/node-tgz" && tar -xzf "$node_tgz" -C "$work/node-tgz"
for arch in x86 x64 arm64; do
  cmp -s "$work/node-tgz/package/$arch/Korvel.dll" "$tree/$arch/Korvel.dll" ||
    fail "$arch/Korvel.dll in node/$(basename "$node_tgz") differs from $arch/Korvel.dll"
done
# electron-builder's and Tauri's installers include these from node_modules/korvel/nsis/.
for file in nsis/Korvel.nsh nsis/KorvelElectronBuilder.nsh nsis/KorvelTauri.nsh; do
  [ -f "$work/node-tgz/package/$file" ] || fail "node/$(basename "$node_tgz") lacks $file"
done
if tarball=$(KORVEL_NODE_TARBALL=$node_tgz "$root/scripts/install-node-app.sh" "$work/node" x64) &&
   (cd "$work/node/app" && cp "$root/tests/node/refusal.js" . && node refusal.js >"$work/node-refusal.log"); then
  echo "ok: node/$tarball installs offline, and require() refuses Linux"
else
  cat "$work/node-refusal.log" 2>/dev/null
  fail "the npm package from the archive (node/)"
fi

# The hosts, from the unpacked tree, in each architecture's Wine prefix.
for arch in x86 x64; do
  KORVEL_ARCH=$arch xvfb-run -a bash -c '
    source "$0/scripts/wine-env.sh"
    korvel_wine_prefix
    "$0/tests/host_toolchains/consumer.sh" "$1" "$2"
    rc=$?
    wineserver -k 2>/dev/null || true
    exit $rc' "$root" "$tree" "$work/consumer-$arch" || fail "the consumer from the archive ($arch)"

  build=$root/build/windows-$arch
  if [ "$arch" = x64 ]; then target=x86_64-pc-windows-msvc; else target=i686-pc-windows-msvc; fi
  host=$work/msvc-$arch/korvel_msvc_host.exe
  mkdir -p "$work/msvc-$arch"
  if clang --target=$target -ffreestanding -fno-builtin -O2 -I"$tree/include" \
       -c "$root/tests/host_toolchains/msvc_host.c" -o "$work/msvc-$arch/msvc_host.obj" &&
     lld-link /nologo /nodefaultlib /entry:HostMain /subsystem:console /out:"$host" \
       "$work/msvc-$arch/msvc_host.obj" "$tree/$arch/Korvel.lib" \
       "$build/tests/host_toolchains/kernel32.lib"; then
    cp "$tree/$arch/Korvel.dll" "$work/msvc-$arch/"
    output=$(cd "$work/msvc-$arch" && KORVEL_ARCH=$arch "$root/tests/e2e/wine-run.sh" "$host" 2>&1)
    rc=$?
    echo "$output" | tr -d '\r' | sed 's/^/  msvc host: /'
    if [ $rc -ne 0 ] || grep -q FAIL <<<"$output"; then
      fail "the MSVC-style host against the archive's Korvel.lib ($arch)"
    else
      echo "ok: MSVC-style host linked by lld-link against $arch/Korvel.lib"
    fi
  else
    fail "building the MSVC-style host against the archive ($arch)"
  fi

  # The NSIS installers built with the archive's hosts/Korvel.nsh, which
  # takes the archive's $arch/Korvel.dll by its default paths.
  if KORVEL_ARCH=$arch KORVEL_NSIS_DIST=$tree xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
      source "$0/scripts/wine-env.sh"
      korvel_wine_prefix
      wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /t REG_SZ /d N /f \
        </dev/null >/dev/null 2>&1
      rc=0
      for test in include exports flow uninstall recipe; do
        "$0/tests/nsis/run.sh" $test "$1" "$2" || rc=1
      done
      wineserver -k 2>/dev/null || true
      exit $rc' "$root" "$build/bin" "$work/nsis-$arch" >"$work/nsis-$arch.log" 2>&1; then
    echo "ok: NSIS installers with hosts/Korvel.nsh and $arch/Korvel.dll: $(grep -c '^ok' "$work/nsis-$arch.log") checks"
  else
    sed 's/^/  nsis: /' "$work/nsis-$arch.log"
    fail "the NSIS installers with the archive's Korvel.nsh and Korvel.dll ($arch)"
  fi
done

# ARM64 from the unpacked tree: the CMake package for clang's and the MSVC ABI's
# toolchains (configured only: the consumer is a C run-time program, and ARM64
# has no C run-time here), and the MSVC-style host linked by lld-link against
# arm64/Korvel.lib. Running ARM64 programs is the ARM64 tests' part
# (tests/arm64/run.sh), in the arm64 Wine chroot.
KORVEL_ARCH=arm64 "$root/tests/host_toolchains/consumer.sh" "$tree" "$work/consumer-arm64" ||
  fail "the consumer from the archive (arm64)"
mkdir -p "$work/msvc-arm64"
if clang --target=aarch64-pc-windows-msvc -ffreestanding -fno-builtin -O2 -I"$tree/include" \
     -c "$root/tests/host_toolchains/msvc_host.c" -o "$work/msvc-arm64/msvc_host.obj" &&
   lld-link /nologo /nodefaultlib /entry:HostMain /subsystem:console \
     /out:"$work/msvc-arm64/korvel_msvc_host.exe" "$work/msvc-arm64/msvc_host.obj" \
     "$tree/arm64/Korvel.lib" "$root/build/windows-arm64/tests/host_toolchains/kernel32.lib" >/dev/null; then
  echo "ok: MSVC-style host linked by lld-link against arm64/Korvel.lib"
else
  fail "linking the MSVC-style host against the archive's arm64/Korvel.lib"
fi

# The Inno Setup installer that checks every function of the archive's
# Korvel.iss, compiled with it and run with the archive's x86 Korvel.dll
# (Setup is 32-bit), when ISCC.exe is installed.
if [ -f "$root/build/host-runtimes/innosetup/bin/ISCC.exe" ]; then
  if KORVEL_INNO_DLL=$tree/x86/Korvel.dll KORVEL_INNO_INCLUDE=$tree/hosts/Korvel.iss xvfb-run -a bash -c '
      "$0/tests/inno/run.sh" exports "$1" "$2"
      rc=$?
      KORVEL_ARCH=x86 source "$0/scripts/wine-env.sh"
      wineserver -k 2>/dev/null || true
      exit $rc' "$root" "$root/build/windows-x86/bin" "$work/inno" >"$work/inno.log" 2>&1; then
    echo "ok: Inno Setup installer with hosts/Korvel.iss and x86/Korvel.dll: $(grep -c '^ok' "$work/inno.log") checks"
  else
    sed 's/^/  inno: /' "$work/inno.log"
    fail "the Inno Setup installer with the archive's Korvel.iss and Korvel.dll"
  fi
else
  fail "no ISCC.exe in build/host-runtimes/innosetup (scripts/install-host-runtimes.sh)"
fi

[ $failures -eq 0 ] && echo "release archive checks passed: $(basename "$archive")" && exit 0
echo "$failures release archive check(s) failed"
exit 1
