# Sourced by the Inno Setup test scripts once they have read their arguments
# (root, bin and work set): runs the script again under xvfb-run when there is
# no display, readies the project's x86 Wine prefix (Setup programs of Inno
# Setup 6.4 are 32-bit), makes work an absolute path, and names the files
# every test needs: ISCC.exe, the Korvel.dll and the Korvel.iss under test.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
export KORVEL_ARCH=x86
source "$root/scripts/wine-env.sh"
korvel_wine_prefix
mkdir -p "$work"
work=$(cd "$work" && pwd)
iscc=${KORVEL_ISCC:-$root/build/host-runtimes/innosetup/bin/ISCC.exe}
dll=${KORVEL_INNO_DLL:-$bin/Korvel.dll}
include=${KORVEL_INNO_INCLUDE:-$root/hosts/inno/Korvel.iss}
windows() { korvel_windows_path "$1"; }
