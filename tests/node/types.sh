#!/usr/bin/env bash
# The korvel package's types (hosts/node/index.d.ts) as a TypeScript user
# compiles against them: the package's package.json and index.d.ts in an
# app's node_modules beside @types/node, and `tsc --noEmit` over
# types/app.ts, which uses the package and expects its wrong uses to be
# errors. The compiler and the declarations are the pinned ones of
# scripts/install-host-runtimes.sh; the Linux Node.js runs the compiler.
#   tests/node/types.sh <work folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runtimes=${KORVEL_HOST_RUNTIMES:-$root/build/host-runtimes}
work=$1
tsc=$runtimes/typescript/bin/tsc
for each in "$tsc" "$runtimes/@types/node/index.d.ts" "$runtimes/undici-types/index.d.ts"; do
  [ -f "$each" ] || { echo "FAIL: no $each: run scripts/install-host-runtimes.sh" >&2; exit 1; }
done

rm -rf "$work" && mkdir -p "$work/node_modules/korvel" "$work/node_modules/@types"
cp "$root/hosts/node/package.json" "$root/hosts/node/index.d.ts" "$work/node_modules/korvel/"
cp -r "$runtimes/@types/node" "$work/node_modules/@types/node"
cp -r "$runtimes/undici-types" "$work/node_modules/undici-types"
cp "$root/tests/node/types/tsconfig.json" "$root/tests/node/types/app.ts" "$work/"
node "$tsc" --version
node "$tsc" -p "$work/tsconfig.json"
echo "ok: tsc --noEmit compiles an app's use of the package against its index.d.ts"
