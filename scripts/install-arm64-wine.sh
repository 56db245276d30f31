#!/usr/bin/env bash
# Makes the arm64 Debian chroot with arm64 Wine that the ARM64 tests run in,
# once per machine: $KORVEL_ARM64_ROOT (scripts/arm64-chroot.sh), outside the
# checkout. Does nothing when that chroot is complete. Needs root,
# qemu-user-static, binfmt-support and debootstrap (scripts/install-deps.sh
# installs them), and the Debian mirror that apt already uses.
# Every mount it makes is undone on the way out, failure or not.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/arm64-chroot.sh"
root=$KORVEL_ARM64_ROOT

if [ -f "$root/.korvel-ready" ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "arm64: making the chroot $root needs root: run $0 as root" >&2
  exit 1
fi
for tool in debootstrap update-binfmts unshare chroot; do
  command -v "$tool" >/dev/null || { echo "arm64: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
[ -e /usr/share/binfmts/qemu-aarch64 ] || { echo "arm64: qemu-user-static is not installed" >&2; exit 1; }

# The first plain Debian source of the suite, from apt's own configuration
# (one-line sources.list entries and deb822 .sources files alike).
debian_mirror() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk -v suite="$KORVEL_ARM64_SUITE" '
      $1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                    if ($(i+1) == suite) { print $i; exit } }' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk -v suite="$KORVEL_ARM64_SUITE" '
      function flush() { if (deb && uris != "" && (" " suites " ") ~ (" " suite " ")) { split(uris, u, " "); print u[1]; found = 1 } }
      /^[[:space:]]*$/ { flush(); if (found) exit; deb = 0; uris = ""; suites = ""; next }
      /^Types:/  { deb = ($0 ~ /[[:space:]]deb([[:space:]]|$)/) }
      /^URIs:/   { sub(/^URIs:[[:space:]]*/, ""); uris = $0 }
      /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
      END { if (!found) flush() }' "$file"
  done
}
mirror=$(debian_mirror | head -n 1)
if [ -z "$mirror" ]; then
  echo "arm64: no Debian source for $KORVEL_ARM64_SUITE in apt's configuration (/etc/apt/sources.list*)" >&2
  exit 1
fi

# A private mount namespace: whatever is mounted below ends with this script.
if [ -z "${KORVEL_ARM64_PRIVATE:-}" ]; then
  KORVEL_ARM64_PRIVATE=1 exec unshare --mount --propagation private "$0" "$@"
fi

mkdir -p "$KORVEL_ARM64_CACHE"
exec 9>"$KORVEL_ARM64_CACHE/arm64-wine.lock"
flock 9
[ -f "$root/.korvel-ready" ] && exit 0

partial="$root.partial"
finish() {
  local rc=$?
  korvel_arm64_unmount
  if [ $rc -ne 0 ]; then
    # Only after the unmounts: nothing of the host is reachable below it now.
    findmnt -rn -o TARGET | grep -q "^$partial" || rm -rf "$partial"
    echo "arm64: making the chroot failed (exit $rc); nothing was kept" >&2
  fi
}
trap finish EXIT

korvel_arm64_binfmt
started=$(date +%s)
echo "arm64: making $root from $mirror (debootstrap, then Wine $KORVEL_ARM64_WINE_VERSION; minutes)"
rm -rf "$partial"
debootstrap --arch=arm64 --variant=minbase --foreign "$KORVEL_ARM64_SUITE" "$partial" "$mirror" \
  >"$KORVEL_ARM64_CACHE/debootstrap-$KORVEL_ARM64_STAMP.log" 2>&1
chroot "$partial" /debootstrap/debootstrap --second-stage \
  >>"$KORVEL_ARM64_CACHE/debootstrap-$KORVEL_ARM64_STAMP.log" 2>&1
echo "arm64: base system ready after $(( $(date +%s) - started )) s"

korvel_arm64_bind /proc "$partial/proc"
korvel_arm64_bind /dev "$partial/dev"
korvel_arm64_bind /dev/pts "$partial/dev/pts"
cp /etc/resolv.conf "$partial/etc/resolv.conf"
# No service inside the chroot starts on installation.
printf '#!/bin/sh\nexit 101\n' >"$partial/usr/sbin/policy-rc.d"
chmod 755 "$partial/usr/sbin/policy-rc.d"
in_chroot() { chroot "$partial" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
in_chroot apt-get update -qq
in_chroot apt-get install -y -qq --no-install-recommends \
  "wine=$KORVEL_ARM64_WINE_VERSION" "wine64=$KORVEL_ARM64_WINE_VERSION" >/dev/null
in_chroot apt-get clean
rm -rf "$partial"/var/lib/apt/lists/*
{
  echo "stamp $KORVEL_ARM64_STAMP"
  echo "mirror $mirror"
  echo "wine64 $(in_chroot dpkg-query -W -f '${Version}' wine64)"
  echo "made $(date -u +%FT%TZ) in $(( $(date +%s) - started )) s"
} >"$partial/.korvel-ready.tmp"
korvel_arm64_unmount
mv "$partial/.korvel-ready.tmp" "$partial/.korvel-ready"
mv "$partial" "$root"
echo "arm64: chroot ready in $(( $(date +%s) - started )) s ($(du -sh "$root" | cut -f1))"
