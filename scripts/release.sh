#!/usr/bin/env bash
# Packs dist/ (from `make dist`) into dist/Korvel-<version>.zip: one folder
# Korvel-<version>/ with x86/, x64/, arm64/, include/, the CMake package
# (cmake/), the installer includes (hosts/), the packed npm package (node/),
# README.md (from docs/archive-readme.md), docs/reference.md, the host
# pages (docs/hosts/*.md) with the recipes they quote (docs/recipes/), LICENSE, CHANGELOG.md, THIRD-PARTY-NOTICES.txt (the notices of the
# run-time parts linked into the programs) and SHA256SUMS over every other
# file. The version is project(VERSION) of CMakeLists.txt. Same commit, same
# bytes: every file dated at the commit's time (SOURCE_DATE_EPOCH, else the
# last commit's date), fixed modes, sorted entries, no extra attributes.
#   scripts/release.sh --docs-only DIR   lays out DIR/Korvel-<version>/ with
#     the documents as they will ship, and an empty file for each built one,
#     so that the pages can be checked without a build.
set -euo pipefail
docs_only=
if [ "${1:-}" = --docs-only ]; then
  [ -n "${2:-}" ] || { echo "usage: $0 [--docs-only DIR]" >&2; exit 2; }
  docs_only=$2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$root/dist
version=$(sed -n 's/^project(Korvel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "release: no project(Korvel VERSION ...) in CMakeLists.txt" >&2; exit 1; }
name=Korvel-$version
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
    { echo "release: not a git checkout; set SOURCE_DATE_EPOCH" >&2; exit 1; }
fi

built=(include/Korvel.h cmake/KorvelConfig.cmake cmake/KorvelArchitecture.cmake
       cmake/KorvelConfigVersion.cmake hosts/Korvel.nsh hosts/Korvel.iss hosts/KorvelElectronBuilder.nsh
       hosts/Korvel.wxi hosts/KorvelFragment.wxs hosts/KorvelTauri.nsh)
for arch in x86 x64; do
  for file in Korvel.dll KorvelMsi.dll korvel.exe Korvel.lib libKorvel.dll.a; do built+=("$arch/$file"); done
done
# ARM64 has no korvel.exe: it needs a C++ run-time that has no aarch64 build here.
for file in Korvel.dll KorvelMsi.dll Korvel.lib libKorvel.dll.a; do built+=("arm64/$file"); done
# The npm package korvel, packed by make dist.
node_version=$("$root/scripts/stage-node-package.sh" --version)
built+=("node/korvel-$node_version.tgz")
# The archive's README is its own (docs/archive-readme.md, the layout and where
# to start); the project's README speaks of building and testing.
docs=(docs/reference.md docs/korvel-wait.png LICENSE CHANGELOG.md THIRD-PARTY-NOTICES.txt)
# One page per host, those added later included (docs/hosts/README.md links them).
while IFS= read -r page; do docs+=("$page"); done < <(cd "$root" && find docs/hosts -name '*.md' | LC_ALL=C sort)
# The recipes the host pages quote, as files the reader can run.
while IFS= read -r recipe; do docs+=("$recipe"); done < <(cd "$root" && find docs/recipes -type f | LC_ALL=C sort)

# readme TREE: the archive's own README, its placeholders filled.
readme() {
  sed -e "s/@VERSION@/$version/g" -e "s/@NODE_VERSION@/$node_version/g" "$root/docs/archive-readme.md" \
    >"$1/README.md"
  chmod 644 "$1/README.md"
}
if [ -n "$docs_only" ]; then
  tree=$docs_only/$name
  rm -rf "$tree" && mkdir -p "$tree"
  for file in "${docs[@]}"; do install -D -m 644 "$root/$file" "$tree/$file"; done
  for file in "${built[@]}" SHA256SUMS; do mkdir -p "$(dirname "$tree/$file")" && : >"$tree/$file"; done
  readme "$tree"
  echo "$tree"
  exit 0
fi

missing=0
for file in "${built[@]}"; do
  [ -f "$dist/$file" ] || { echo "release: dist/$file is missing; run make dist" >&2; missing=1; }
done
for file in "${docs[@]}" docs/archive-readme.md; do
  [ -f "$root/$file" ] || { echo "release: $file is missing" >&2; missing=1; }
done
[ $missing -eq 0 ] || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/$name
for file in "${built[@]}"; do install -D -m 644 "$dist/$file" "$tree/$file"; done
for file in "${docs[@]}"; do install -D -m 644 "$root/$file" "$tree/$file"; done
readme "$tree"
(cd "$tree" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum) >"$work/SHA256SUMS"
install -m 644 "$work/SHA256SUMS" "$tree/SHA256SUMS" && rm "$work/SHA256SUMS"
find "$tree" -type d -exec chmod 755 {} +
find "$work" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

archive=$dist/$name.zip
rm -f "$archive"
(cd "$work" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -X -D -q "$archive" -@)
echo "dist/$name.zip: $(find "$tree" -type f | wc -l) files, sha256 $(sha256sum "$archive" | cut -d' ' -f1)"
