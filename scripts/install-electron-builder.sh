#!/usr/bin/env bash
# Installs the electron-builder that tests/electron-builder builds installers
# with, from tests/electron-builder/tools/package-lock.json (every package at
# the version and integrity pinned there), into
# build/host-runtimes/electron-builder/. Package scripts are not run. 7zip-bin
# is pinned beside electron-builder: electron-builder 26 would fetch its own
# 7za from GitHub, and takes this one through ELECTRON_BUILDER_7ZIP_PATH.
# Nothing is done when the installed lock file equals the pinned one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${KORVEL_HOST_RUNTIMES:-$root/build/host-runtimes}/electron-builder
pins=$root/tests/electron-builder/tools

if cmp -s "$pins/package-lock.json" "$dest/.korvel-pinned-lock.json" &&
   [ -x "$dest/node_modules/.bin/electron-builder" ]; then
  exit 0
fi
command -v npm >/dev/null || { echo "npm is missing: install the nodejs and npm packages" >&2; exit 1; }
echo "Installing electron-builder from its pinned package-lock.json"
rm -rf "$dest" && mkdir -p "$dest"
cp "$pins/package.json" "$pins/package-lock.json" "$dest/"
(cd "$dest" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
chmod +x "$dest/node_modules/7zip-bin/linux/x64/7za"
cp "$pins/package-lock.json" "$dest/.korvel-pinned-lock.json"
