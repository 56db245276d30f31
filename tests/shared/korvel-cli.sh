# Sourced by the host tests' scripts: korvel.exe of the build under test
# ($bin/korvel.exe), to ask what runs and to end what a test left behind.
# Wine now and then loses a start before the program runs (the project's
# README.md): korvel.exe answers 0 or 1 to these, so anything else
# is tried again, up to three times, with a note.
korvel() {
  local attempt rc
  for attempt in 1 2 3; do
    wine "$bin/korvel.exe" "$@" </dev/null >/dev/null 2>&1
    rc=$?
    [ $rc -le 1 ] && return $rc
    echo "  note: korvel.exe $1 gave $rc (attempt $attempt of 3)" >&2
  done
  return $rc
}
runs() { korvel running "$1"; }
gone() { ! korvel running "$1"; }
