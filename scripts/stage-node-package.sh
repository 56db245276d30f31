#!/usr/bin/env bash
# Lays out the npm package korvel from hosts/node/ in a folder, with the
# DLLs copied in as x86/, x64/ and arm64/Korvel.dll, and the package's
# version set from project(VERSION) of CMakeLists.txt: the DLL's A.B.C.D
# becomes the semver A.B.(C*1000+D), so 1.0.0.9 is 1.0.9 and every later DLL
# version gives a higher package version (D stays below 1000).
#   scripts/stage-node-package.sh <folder> <x86 Korvel.dll> <x64 Korvel.dll> [<arm64 Korvel.dll>]
# A DLL given as "-" or not given is left out (a test of one architecture only).
#   scripts/stage-node-package.sh --version   prints the package's version
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(Korvel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
IFS=. read -r major minor patch build <<<"$version"
if [ -z "${build:-}" ] || [ "$build" -ge 1000 ]; then
  echo "stage-node-package: project(VERSION) $version is not A.B.C.D with D below 1000" >&2
  exit 1
fi
semver=$major.$minor.$((patch * 1000 + build))
[ "${1:-}" = --version ] && { echo "$semver"; exit 0; }
[ $# -eq 3 ] || [ $# -eq 4 ] ||
  { echo "usage: $0 <folder> <x86 Korvel.dll|-> <x64 Korvel.dll|-> [<arm64 Korvel.dll|->]" >&2; exit 2; }
out=$1

rm -rf "$out" && mkdir -p "$out"
for file in index.js close-programs.js index.d.ts README.md; do
  install -m 644 "$root/hosts/node/$file" "$out/$file"
done
# electron-builder's installers include these from node_modules/korvel/nsis/;
# Korvel.nsh finds the DLL in ../x86 from there.
install -D -m 644 "$root/hosts/nsis/Korvel.nsh" "$out/nsis/Korvel.nsh"
install -D -m 644 "$root/hosts/nsis/KorvelElectronBuilder.nsh" \
  "$out/nsis/KorvelElectronBuilder.nsh"
# Tauri's installers include this one from their hooks file.
install -D -m 644 "$root/hosts/nsis/KorvelTauri.nsh" "$out/nsis/KorvelTauri.nsh"
node -e '
  const fs = require("fs");
  const [source, target, version] = process.argv.slice(1);
  const manifest = JSON.parse(fs.readFileSync(source, "utf8"));
  manifest.version = version;
  fs.writeFileSync(target, JSON.stringify(manifest, null, 2) + "\n");
' "$root/hosts/node/package.json" "$out/package.json" "$semver"
chmod 644 "$out/package.json"
for pair in "x86 $2" "x64 $3" "arm64 ${4:--}"; do
  read -r arch dll <<<"$pair"
  [ "$dll" = - ] && continue
  [ -f "$dll" ] || { echo "stage-node-package: no $dll ($arch)" >&2; exit 1; }
  install -D -m 644 "$dll" "$out/$arch/Korvel.dll"
done
