#!/usr/bin/env bash
# The installer under Wine, silent (/S), in a Wine prefix of its own:
# hub.exe, hub-console.exe, the Start-menu shortcut, the Run entry and the
# uninstall entry (version, publisher) are there; the installed hub.exe
# -show-gui=false answers ping; installing again over it (an upgrade) works;
# the silent uninstall removes all of that and leaves the user's settings
# file and fonts as they were.
#
#   wine_installer_test.sh INSTALLER_EXE VERSION
set -u
installer=${1:?usage: wine_installer_test.sh INSTALLER_EXE VERSION}
version=${2:?usage: wine_installer_test.sh INSTALLER_EXE VERSION}
source "$(dirname "$0")/wine_prefix.sh"
unset DISPLAY WAYLAND_DISPLAY

dir=$(mktemp -d)
hub_pid=
cleanup() {
  [[ -n $hub_pid ]] && kill -KILL "$hub_pid" 2>/dev/null
  wine_prefix_stop
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

wine_prefix_start "$dir/prefix" || fail "no Wine prefix"
profile=$WINEPREFIX/drive_c/users/$(id -un)
app="$WINEPREFIX/drive_c/Program Files/Varend Hub"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Varend Hub.lnk"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VarendHub'
settings='{"company_slug":"acme","hub_id":"h1","hub_token":"tok"}'
printf '%s' "$settings" >"$profile/.zanto_config.json"
mkdir -p "$profile/.zanto_fonts" && printf 'font' >"$profile/.zanto_fonts/Mine.ttf"

# reg_value KEY NAME: the value's data, or failure when it is not there.
reg_value() {
  wine reg query "$1" /v "$2" </dev/null >"$dir/reg.out" 2>/dev/null || return 1
  tr -d '\r' <"$dir/reg.out" | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}

install() {
  wine "$installer" /S </dev/null >/dev/null 2>&1
  local rc=$?
  ((rc == 0)) || fail "installer exit status $rc"
  for f in hub.exe hub-console.exe uninstall.exe; do
    [[ -f $app/$f ]] || fail "$f not installed"
  done
  [[ -f $shortcut ]] || fail "no Start-menu shortcut"
  [[ $(reg_value "$run_key" "Varend Hub") == *'\Varend Hub\hub.exe"' ]] || fail "no Run entry: $(cat "$dir/reg.out")"
  [[ $(reg_value "$uninstall_key" DisplayVersion) == "$version" ]] || fail "uninstall entry version: $(cat "$dir/reg.out")"
  [[ $(reg_value "$uninstall_key" Publisher) == Varend ]] || fail "uninstall entry publisher: $(cat "$dir/reg.out")"
  [[ $(reg_value "$uninstall_key" QuietUninstallString) == *'uninstall.exe" /S' ]] || fail "no quiet uninstall"
}
install

# taskkill ends hub.exe as Windows would (TerminateProcess) and says whether
# Wine still lists one: status 128 when none. The installer and the
# uninstaller refuse to replace or remove a hub.exe that runs, and Wine
# lets a program go a moment after its process was told to end (or killed
# by a signal): what follows waits until it is gone.
hub_gone() {
  wine taskkill /F /IM hub.exe </dev/null >/dev/null 2>&1
  (($? == 128))
}

port=$(wine_free_port)
wine "$app/hub.exe" -show-gui=false -host 127.0.0.1 -port "$port" </dev/null >/dev/null 2>&1 &
hub_pid=$!
eventually 'curl -s -m 5 -X POST -H "Authorization: Bearer tok" "http://127.0.0.1:$port/commands/ping" -d "{}" | grep -q " - pong\""' ||
  fail "the installed hub.exe does not answer ping"
eventually hub_gone || fail "hub.exe still listed after taskkill"
wait "$hub_pid" 2>/dev/null
hub_pid=
echo "ok: installed; hub.exe -show-gui=false answered ping"

# An upgrade: the same installer over the installed one.
install
echo "ok: installed again over the installation"

# The uninstaller runs from a copy of itself in the temporary folder and
# returns at once; its work is seen when the entry is gone.
wine "$app/uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "uninstaller failed"
eventually '! reg_value "$uninstall_key" DisplayName >/dev/null && [[ ! -e $app ]]' ||
  fail "not uninstalled: $(ls "$app" 2>&1)"
[[ ! -e $shortcut ]] || fail "shortcut left behind"
reg_value "$run_key" "Varend Hub" >/dev/null && fail "Run entry left behind"
[[ $(cat "$profile/.zanto_config.json") == "$settings" ]] || fail "settings file changed or removed"
[[ $(cat "$profile/.zanto_fonts/Mine.ttf") == font ]] || fail "fonts removed"
echo "ok: uninstalled; settings and fonts kept"
