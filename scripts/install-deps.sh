#!/usr/bin/env bash
# Installs what building and testing Korvel needs, when it is missing:
# the MinGW-w64 i686 and x86_64 cross compilers, 32-bit and 64-bit Wine, Xvfb,
# CMake and Ninja, GoogleTest, clang's fuzzing and sanitizer run-time, and the
# tools that make and test the host-side files (llvm-dlltool, lld-link, NSIS,
# msitools' wixl for the Windows Installer packages, Node.js and npm), and for the ARM64 build clang, lld and llvm with what
# makes its arm64 Wine chroot (qemu-user-static, binfmt-support, debootstrap).
# As root it runs apt-get itself; otherwise it prints the one command to run.
# Then it fetches the pinned Windows hosts from the npm registry
# (scripts/install-host-runtimes.sh). The chroot itself is made by the tests'
# own step (make e2e, scripts/install-arm64-wine.sh): building and the tour
# need none.
set -euo pipefail

packages=(cmake ninja-build make g++ g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386
          wine64 xvfb xauth googletest libgtest-dev clang libclang-rt-14-dev libbenchmark-dev
          llvm lld nsis msitools zip unzip nodejs openssl qemu-user-static binfmt-support debootstrap python3
          # The ARM64 build's toolchain, held to Debian 12's LLVM 14: its lld's export
          # table and clang's unwind tables are what the ARM64 tests check.
          clang-14 lld-14 llvm-14)

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
# Some Node.js packages carry npm themselves; Debian's comes apart.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -eq 0 ]; then
  exec "$(dirname "$0")/install-host-runtimes.sh"
fi

needs_i386=0
dpkg --print-foreign-architectures 2>/dev/null | grep -qx i386 || needs_i386=1

if [ "$(id -u)" -ne 0 ]; then
  echo "Korvel needs these packages: ${missing[*]}" >&2
  echo "Run as root:" >&2
  [ $needs_i386 -eq 1 ] && printf '  dpkg --add-architecture i386 && ' >&2 || printf '  ' >&2
  echo "apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
[ $needs_i386 -eq 1 ] && dpkg --add-architecture i386
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
exec "$(dirname "$0")/install-host-runtimes.sh"
