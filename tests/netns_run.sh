#!/usr/bin/env bash
# Runs a test program in a network namespace of its own, with only a
# loopback interface that is up: fixed ports (SMB's 445) are then private to
# this run, so runs of the suite side by side do not meet. Making one needs
# root; another user, or a machine that allows none, runs the program with
# the machine's network (the program's root-only tests skip then).
#
#   netns_run.sh PROGRAM [ARGS...]
set -euo pipefail

if [[ $(id -u) -eq 0 ]] && unshare --net true 2>/dev/null; then
  exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' netns_run "$@"
fi
exec "$@"
