#!/usr/bin/env bash
# The page checker (pages.py) against a small archive-like tree: the good
# tree passes, with the things a page may say that look like faults; each
# bad page, added to a copy of it, fails and names its fault.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

good=$work/good
mkdir -p "$good/docs/hosts" "$good/x86" "$good/hosts"
: >"$good/x86/Korvel.dll"
: >"$good/hosts/Korvel.nsh"
: >"$good/docs/picture.png"
cat >"$good/README.md" <<'EOF'
# Archive

Start with [the NSIS page](docs/hosts/nsis.md#closing-running-programs-korvelcloselistedprograms),
[the flow](docs/hosts/README.md#one-flow-in-every-host) or [the DLL](x86/Korvel.dll).
See [the rule again](docs/hosts/README.md#the-rule-1) and <a href="docs/hosts/nsis.md">NSIS</a>.

[index]: docs/hosts/README.md
EOF
cat >"$good/docs/hosts/README.md" <<'EOF'
# Hosts

## One flow in every host

## The rule

## The rule

Make no other call meanwhile; the tests build the recipe. Put it in
`build/installer.nsh`, from `node_modules/korvel/nsis/` or
`${PROJECT_DIR}\node_modules\korvel\nsis\KorvelElectronBuilder.nsh`.
Links in code are not links: `[x](missing.md)`. A web page may say
https://example.com/dist/tests/ and [so](https://example.com/tools/x).
![picture](../picture.png) and [back](../../README.md) and [here](#the-rule).
EOF
cat >"$good/docs/hosts/nsis.md" <<'EOF'
# NSIS

```iss
#ifndef Korvel
[not a link](nowhere.md)
```

## Closing running programs: `${KorvelCloseListedPrograms}`
EOF

python3 "$here/pages.py" "$good" >"$work/good.log" 2>&1 ||
  { fail "the good tree fails:"; cat "$work/good.log"; }

# page|text added to it|what the checker must say
cases=(
  'docs/bad.md|Built into `dist/x86/Korvel.dll`.|dist/'
  'docs/bad.md|From dist\x64\Korvel.dll.|dist/'
  'docs/bad.md|As tests/nsis/run.sh shows.|source tree'"'"'s tests/'
  'docs/bad.md|Run `scripts/release.sh`.|source tree'"'"'s scripts/'
  'docs/bad.md|In build-tools/export_base/.|source tree'"'"'s build-tools/'
  'docs/bad.md|Read src/frame/exports.cpp.|source tree'"'"'s src/'
  'docs/bad.md|Copy `hosts/nsis/Korvel.nsh`.|source tree'"'"'s hosts/nsis/'
  'docs/bad.md|Then run `make release`.|make target (make release)'
  'docs/bad.md|Checked by release-check.|make target (release-check)'
  'docs/bad.md|Built by make -j6 build-windows-x64.|make target'
  'docs/bad.md|[gone](missing.md)|links missing.md, which the archive lacks'
  'docs/bad.md|![gone](missing.png)|links missing.png, which the archive lacks'
  'docs/bad.md|[up](../../outside.md)|outside the archive'
  'docs/bad.md|[root](/etc/passwd)|an absolute path'
  'docs/bad.md|[nsis](hosts/nsis.md#the-include)|has no heading with that anchor'
  'docs/bad.md|[here](#nowhere)|has no heading with that anchor'
  'docs/bad.md|<a href="hosts/none.md">none</a>|links hosts/none.md'
  'docs/bad.md|[ref]: hosts/none.md|links hosts/none.md'
  'README.md|[third](docs/hosts/README.md#the-rule-2)|has no heading with that anchor'
)
n=0
for entry in "${cases[@]}"; do
  IFS='|' read -r page text expected <<<"$entry"
  n=$((n + 1))
  tree=$work/case-$n
  cp -r "$good" "$tree"
  printf '\n%s\n' "$text" >>"$tree/$page"
  if python3 "$here/pages.py" "$tree" >"$work/case-$n.log" 2>&1; then
    fail "a page with '$text' passes"
  elif ! grep -qF -- "$expected" "$work/case-$n.log"; then
    fail "a page with '$text' fails, but not for '$expected':"; cat "$work/case-$n.log"
  elif [ "$(grep -c '^FAIL' "$work/case-$n.log")" -ne 1 ]; then
    fail "a page with '$text' fails more than once:"; cat "$work/case-$n.log"
  else
    echo "ok: '$text' fails: $(grep '^FAIL' "$work/case-$n.log" | sed 's/^FAIL: //')"
  fi
done

# An empty tree is no proof that pages pass.
mkdir -p "$work/empty"
python3 "$here/pages.py" "$work/empty" >/dev/null 2>&1 && fail "a tree without pages passes"

[ $failures -eq 0 ] || { echo "pages_test: $failures failure(s)"; exit 1; }
echo "pages_test: the good tree passes, and each of $n bad pages fails for its fault"
