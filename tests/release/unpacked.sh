#!/usr/bin/env bash
# The release archive as a user gets it: unpacked into a fresh folder, every
# file checked against SHA256SUMS, SHA256SUMS covering every file and the
# archive holding what a host needs; then the CMake consumer project built
# against the unpacked tree and run under Wine, for x86 and for x64.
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
            include/Korvel.h cmake/KorvelConfig.cmake cmake/KorvelConfigVersion.cmake \
            README.md docs/hosts.md LICENSE CHANGELOG.md; do
  [ -f "$tree/$file" ] || fail "the archive lacks $file"
done
grep -q "^## $version\$" "$tree/CHANGELOG.md" || fail "CHANGELOG.md has no section for $version"

# The consumer, from the unpacked tree, in each architecture's Wine prefix.
for arch in x86 x64; do
  KORVEL_ARCH=$arch xvfb-run -a bash -c '
    source "$0/scripts/wine-env.sh"
    korvel_wine_prefix
    "$0/tests/host_toolchains/consumer.sh" "$1" "$2"
    rc=$?
    wineserver -k 2>/dev/null || true
    exit $rc' "$root" "$tree" "$work/consumer-$arch" || fail "the consumer from the archive ($arch)"
done

[ $failures -eq 0 ] && echo "release archive checks passed: $(basename "$archive")" && exit 0
echo "$failures release archive check(s) failed"
exit 1
