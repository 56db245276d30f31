#!/usr/bin/env bash
# Every host states the one waiting rule with the same constants, under the
# same names and with the same values, and the host docs' index states them
# once: a change to the rule is one change per host, and a host left behind
# fails here. Each host's own tests check how its loop uses them.
#   tests/docs/waiting-rule.sh [ROOT]
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
declare -A rule=([KORVEL_LOOK_EVERY_MS]=250 [KORVEL_GONE_FOR_MS]=1000 [KORVEL_LOOK_AGAIN_MS]=3000)
# host file, and how a constant is written there (NAME and VALUE filled in)
hosts=(
  "hosts/node/close-programs.js|^const NAME = VALUE;"
  "tools/korvel/waiting_rule.h|^constexpr [a-z:_0-9]+ NAME = VALUE;"
  "hosts/msi/close_applications.cpp|^constexpr [A-Za-z:_0-9]+ NAME = VALUE;"
  "hosts/nsis/Korvel.nsh|^!define NAME VALUE$"
  "hosts/inno/Korvel.iss|^ +NAME = VALUE;"
  'docs/hosts/README.md|^\| `NAME` \| VALUE \|'
)
failed=0
for entry in "${hosts[@]}"; do
  file=${entry%%|*} form=${entry#*|}
  for name in "${!rule[@]}"; do
    pattern=${form//NAME/$name}
    pattern=${pattern//VALUE/${rule[$name]}}
    if ! grep -Eq -- "$pattern" "$root/$file"; then
      echo "FAIL: $file does not state $name = ${rule[$name]} (looked for /$pattern/)"
      failed=1
    fi
    # Any other value given to the name is a second rule.
    other=${form//NAME/$name}
    other=${other//VALUE/[0-9]+}
    if grep -E -- "$other" "$root/$file" | grep -Evq -- "$pattern"; then
      echo "FAIL: $file gives $name another value: $(grep -E -- "$other" "$root/$file" | grep -Ev -- "$pattern" | head -1)"
      failed=1
    fi
  done
done
[ $failed -eq 0 ] && echo "waiting rule: ${#hosts[@]} places state KORVEL_LOOK_EVERY_MS 250, KORVEL_GONE_FOR_MS 1000, KORVEL_LOOK_AGAIN_MS 3000"
exit $failed
