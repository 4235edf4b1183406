#!/usr/bin/env bash
# Runs a Windows test program under Wine for ctest, with its output going
# to a file that is printed afterwards. A process the program leaves behind
# in the Wine session (Wine starts helpers such as a desktop process, which
# inherit handles) then cannot keep ctest waiting on an open pipe;
# scripts/test-windows stops the whole Wine session at the end.
#
#   wine_run.sh PROGRAM.exe [ARGS...]
set -u
log=$(mktemp)
trap 'rm -f "$log"' EXIT
wine "$@" </dev/null >"$log" 2>&1
rc=$?
cat "$log"
exit $rc
