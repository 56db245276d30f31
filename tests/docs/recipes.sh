#!/usr/bin/env bash
# The recipes that the documents quote are files that the tests build and run.
# Checks, for every document given (default: README.md, docs/reference.md,
# docs/hosts.md, the host pages docs/hosts/*.md and the npm package's README):
#  - every block that follows a `<!-- recipe: PATH -->` line equals the file
#    PATH byte for byte (the fence lines aside);
#  - every file under docs/recipes/ is quoted somewhere, and some file under
#    tests/ names it, so a recipe nobody runs is caught.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
documents=("$@")
[ ${#documents[@]} -gt 0 ] || documents=(README.md docs/reference.md docs/hosts.md hosts/node/README.md docs/hosts/*.md)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
quoted=()

for document in "${documents[@]}"; do
  [ -f "$document" ] || { fail "$document does not exist"; continue; }
  # Writes each quoted block to $work/<n>.block and its path to $work/<n>.path.
  rm -f "$work"/*.block "$work"/*.path
  awk -v out="$work" '
    match($0, /^<!-- recipe: [^ ]+ -->$/) {
      path = substr($0, 14, length($0) - 17); pending = 1; next
    }
    pending && /^```/ { n++; print path > (out "/" n ".path"); close(out "/" n ".path");
                        printf "" > (out "/" n ".block"); inside = 1; pending = 0; next }
    pending { print "recipe marker for " path " not followed by a fence" > "/dev/stderr"; pending = 0 }
    inside && /^```$/ { inside = 0; close(out "/" n ".block"); next }
    inside { print >> (out "/" n ".block") }
  ' "$document"
  for path_file in "$work"/*.path; do
    [ -e "$path_file" ] || continue
    path=$(cat "$path_file")
    block=${path_file%.path}.block
    quoted+=("$path")
    if [ ! -f "$path" ]; then
      fail "$document quotes $path, which does not exist"
    elif cmp -s "$block" "$path"; then
      echo "ok: $document quotes $path as it is"
    else
      fail "$document's quote of $path differs from the file:"
      diff "$path" "$block" | head -20
    fi
  done
done

if [ -d docs/recipes ]; then
  while IFS= read -r recipe; do
    found=0
    for path in "${quoted[@]}"; do [ "$path" = "$recipe" ] && found=1; done
    [ $found -eq 1 ] || fail "$recipe is quoted in none of ${documents[*]}"
    grep -rqF --exclude-dir=docs -- "$(basename "$recipe")" tests/ ||
      fail "no test under tests/ names $recipe"
  done < <(find docs/recipes -type f | LC_ALL=C sort)
fi

[ $failures -eq 0 ] || { echo "$failures recipe check(s) failed"; exit 1; }
echo "recipes: every quoted block matches its file"
