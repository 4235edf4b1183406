#!/usr/bin/env bash
# Checks the subsystem a Windows program declares in its PE header: 2 for a
# windowed program (no console is made for it), 3 for a console program.
# The field is the 16-bit word at offset 68 of the optional header, which
# starts 24 bytes after the PE header whose offset is stored at 0x3C.
#
#   pe_subsystem.sh PROGRAM.exe EXPECTED
set -eu
exe=${1:?usage: pe_subsystem.sh PROGRAM.exe EXPECTED}
want=${2:?usage: pe_subsystem.sh PROGRAM.exe EXPECTED}
pe=$(od -An -tu4 -j 60 -N 4 "$exe" | tr -d ' ')
[[ $(od -An -c -j "$pe" -N 4 "$exe" | tr -d ' ') == 'PE\0\0' ]] || { echo "$exe: no PE header"; exit 1; }
got=$(od -An -tu2 -j $((pe + 24 + 68)) -N 2 "$exe" | tr -d ' ')
echo "$exe: subsystem $got"
[[ $got == "$want" ]] || { echo "want subsystem $want"; exit 1; }
