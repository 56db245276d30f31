# Sourced by the NSIS and Inno Setup test scripts. Their installers write a
# result file in one format (tests/nsis/harness.nsh, tests/inno/harness.iss):
# a line per check, "FAIL ..." for a failed one, and "done failures=<n>" last,
# so a run that stopped early is told from one that finished.

# installer_result_passed RESULT: prints the result file (from the ANSI code
# page the installers write in) and succeeds when it exists, holds no FAIL
# line and ends with "done failures=0".
installer_result_passed() {
  local result=$1
  if [ ! -f "$result" ]; then
    echo "no result file $result"
    return 1
  fi
  iconv -f WINDOWS-1252 -t UTF-8 "$result" | tr -d '\r'
  ! grep -q '^FAIL' "$result" && tail -n 1 "$result" | tr -d '\r' | grep -qx 'done failures=0'
}
