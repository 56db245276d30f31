#!/usr/bin/env bash
# Two fresh clones of the current commit, in two different folders, each
# running `make release`; their DLLs, korvel.exe, import libraries and
# archives must be the same bytes, and no shipped file may name its build
# folder. The two clones build side by side, each with half the cores.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
commit=$(git -C "$root" rev-parse HEAD)
jobs=${JOBS:-$(( $(nproc) / 2 > 1 ? $(nproc) / 2 : 1 ))}
work=$(mktemp -d /tmp/korvel-reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^project(Korvel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name=Korvel-$version
started=$(date +%s)

for copy in first second-folder; do
  git clone -q --no-checkout "$root" "$work/$copy" && git -C "$work/$copy" checkout -q --detach "$commit" ||
    { echo "FAIL: cloning $commit into $work/$copy" >&2; exit 1; }
done
# One after the other: the second build links seconds after the first, so a
# link time left in an image shows.
# The two builds run side by side, each with half the cores.
pids=()
for copy in first second-folder; do
  make -C "$work/$copy" --no-print-directory release JOBS="$jobs" >"$work/$copy.log" 2>&1 &
  pids+=($!)
done
built=1
for i in 0 1; do
  copy=$([ $i -eq 0 ] && echo first || echo second-folder)
  if ! wait "${pids[$i]}"; then
    echo "FAIL: make release in $copy:"; tail -40 "$work/$copy.log"; built=0
  fi
done
[ $built -eq 1 ] || exit 1

failures=0
compared=0
for file in x86/Korvel.dll x86/korvel.exe x86/Korvel.lib x86/libKorvel.dll.a \
            x64/Korvel.dll x64/korvel.exe x64/Korvel.lib x64/libKorvel.dll.a \
            arm64/Korvel.dll arm64/Korvel.lib arm64/libKorvel.dll.a "$name.zip"; do
  if cmp "$work/first/dist/$file" "$work/second-folder/dist/$file"; then
    compared=$((compared + 1))
  else
    echo "FAIL: dist/$file differs between the two builds"; failures=$((failures + 1))
  fi
done
for copy in first second-folder; do
  for file in $(cd "$work/$copy/dist" && find x86 x64 arm64 -type f); do
    if strings -a "$work/$copy/dist/$file" | grep -q "$work/$copy"; then
      echo "FAIL: $copy/dist/$file names its build folder"; failures=$((failures + 1))
    fi
  done
done
echo "built twice in $(( $(date +%s) - started )) s; $compared files the same bytes"
[ $failures -eq 0 ] && echo "reproducible: $commit" && exit 0
exit 1
