#!/usr/bin/env bash
# Makes a fresh app folder with the korvel npm package installed as an app
# installs it: the package laid out from hosts/node with the Korvel.dll of
# each architecture that is built (build/windows-<arch>/bin), packed with
# `npm pack`, and installed from that tarball with koffi's (and any further
# tarballs given), offline from a private empty cache, so no registry is
# reached. The DLL of the architecture named must be there. With
# KORVEL_NODE_TARBALL set, that packed package (dist/node/korvel-<version>.tgz,
# or the release archive's node/) is installed instead. KORVEL_NODE_INSTALL=
# documented installs with the command docs/hosts/node.md gives.
#   scripts/install-node-app.sh <work folder> <x86|x64> [tarball...]
# Leaves <work folder>/app with node_modules/korvel; prints the tarball's name.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$1 arch=$2
shift 2
runtimes=${KORVEL_HOST_RUNTIMES:-$root/build/host-runtimes}
koffi_tgz=$runtimes/tarballs/koffi-2.16.4.tgz
[ -f "$koffi_tgz" ] || { echo "no $koffi_tgz: run scripts/install-host-runtimes.sh" >&2; exit 1; }

rm -rf "$work" && mkdir -p "$work/app"
work=$(realpath "$work")
if [ -n "${KORVEL_NODE_TARBALL:-}" ]; then
  tarball=$(basename "$KORVEL_NODE_TARBALL")
  cp "$KORVEL_NODE_TARBALL" "$work/$tarball" || exit 1
else
  package=$work/package
  dlls=()
  for each in x86 x64; do
    dll=$root/build/windows-$each/bin/Korvel.dll
    [ -f "$dll" ] || dll=-
    dlls+=("$dll")
  done
  "$root/scripts/stage-node-package.sh" "$package" "${dlls[@]}" || exit 1
  [ -f "$package/$arch/Korvel.dll" ] || { echo "no $arch/Korvel.dll in $package" >&2; exit 1; }
  tarball=$(cd "$work" && npm pack --silent "$(realpath "$package")") || { echo "npm pack failed" >&2; exit 1; }
fi

cd "$work/app"
echo '{ "name": "korvel-app", "version": "1.0.0", "private": true }' >package.json
if [ "${KORVEL_NODE_INSTALL:-}" = documented ]; then
  # As docs/hosts/node.md tells it: both tarballs in the app's folder, the one
  # command, and no registry that answers (so nothing can come from one).
  cp "$work/$tarball" "$koffi_tgz" .
  npm_config_registry=http://127.0.0.1:9/ npm_config_cache=$work/npm-cache \
    npm install "./$(basename "$koffi_tgz")" "./$tarball" >"$work/npm-install.log" 2>&1
else
  npm install --offline --cache "$work/npm-cache" --no-audit --no-fund --loglevel=error \
    "$work/$tarball" "$koffi_tgz" "$@" >"$work/npm-install.log" 2>&1
fi
if [ $? -ne 0 ]; then
  cat "$work/npm-install.log" >&2
  echo "npm install of $tarball failed" >&2
  exit 1
fi
# A folder install links the folder and leaves its dependencies out: both
# must be real folders here.
for each in korvel koffi; do
  [ -d "node_modules/$each" ] && [ ! -L "node_modules/$each" ] ||
    { echo "npm install left node_modules/$each missing or a link" >&2; exit 1; }
done
[ -f "node_modules/korvel/$arch/Korvel.dll" ] || { echo "the installed package lacks $arch/Korvel.dll" >&2; exit 1; }
echo "$tarball"
