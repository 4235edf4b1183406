#!/usr/bin/env bash
# The installer under Wine, silent (/S), in a Wine prefix of its own:
# hub.exe, hub-console.exe, the Start-menu shortcut, the Run entry and the
# uninstall entry (version, publisher) are there, under HKLM for all users
# (the default, elevated) and under HKCU with /CurrentUser; /NoAutostart
# writes no Run entry; an all-users install takes away the per-user Run
# entry an earlier version wrote; installer, uninstaller and both programs
# carry the hub's icon; the installed hub.exe -show-gui=false answers ping;
# installing again over it (an upgrade) works; the silent uninstall removes
# what its mode wrote and leaves the user's settings file and fonts as they
# were.
#
#   wine_installer_test.sh INSTALLER_EXE VERSION HUB_ICO
set -u
installer=${1:?usage: wine_installer_test.sh INSTALLER_EXE VERSION HUB_ICO}
version=${2:?usage: wine_installer_test.sh INSTALLER_EXE VERSION HUB_ICO}
icon=${3:?usage: wine_installer_test.sh INSTALLER_EXE VERSION HUB_ICO}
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
user_app="$profile/AppData/Local/Programs/Varend Hub"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Varend Hub.lnk"
user_shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Varend Hub.lnk"
run='Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\VarendHub'
settings='{"company_slug":"acme","hub_id":"h1","hub_token":"tok"}'
printf '%s' "$settings" >"$profile/.zanto_config.json"
mkdir -p "$profile/.zanto_fonts" && printf 'font' >"$profile/.zanto_fonts/Mine.ttf"

# reg_value KEY NAME: the value's data, or failure when it is not there.
reg_value() {
  wine reg query "$1" /v "$2" </dev/null >"$dir/reg.out" 2>/dev/null || return 1
  tr -d '\r' <"$dir/reg.out" | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}

# has_hub_icon EXE: the program's first icon group is the hub's icon (the
# resource holds the .ico's bytes, padded).
has_hub_icon() {
  wrestool -x --type=14 "$1" -o "$dir/icon.ico" 2>/dev/null &&
    cmp -s -n "$(stat -c %s "$icon")" "$dir/icon.ico" "$icon"
}
command -v wrestool >/dev/null || fail "wrestool (icoutils) is not installed"
has_hub_icon "$installer" || fail "the installer does not show the hub's icon"

# install ROOT APP SHORTCUT [ARGS...]: a silent install with ARGS that must
# land in APP with its shortcut SHORTCUT and its entries under ROOT (HKLM or
# HKCU); the Run entry is checked by the caller.
install() {
  local root=$1 where=$2 link=$3
  shift 3
  wine "$installer" /S "$@" </dev/null >/dev/null 2>&1
  local rc=$?
  ((rc == 0)) || fail "installer $* exit status $rc"
  for f in hub.exe hub-console.exe uninstall.exe; do
    [[ -f $where/$f ]] || fail "$f not installed in $where"
    has_hub_icon "$where/$f" || fail "$f does not carry the hub's icon"
  done
  for f in openapi.yaml asyncapi.yaml; do
    [[ -f $where/docs/$f ]] || fail "docs/$f not installed in $where"
  done
  [[ -f $link ]] || fail "no Start-menu shortcut $link"
  local key="$root\\$uninstall_key"
  [[ $(reg_value "$key" DisplayVersion) == "$version" ]] || fail "uninstall entry version: $(cat "$dir/reg.out")"
  [[ $(reg_value "$key" Publisher) == Varend ]] || fail "uninstall entry publisher: $(cat "$dir/reg.out")"
  [[ $(reg_value "$key" QuietUninstallString) == *'uninstall.exe" /'*' /S' ]] || fail "no quiet uninstall"
}
# run_entry ROOT: the Run entry's command under ROOT, or failure.
run_entry() { reg_value "$1\\$run" "Varend Hub"; }

# What an earlier version left: a Run entry in the installing user's HKCU.
wine reg add "HKCU\\$run" /v "Varend Hub" /d '"C:\Program Files\Varend Hub\hub.exe"' /f </dev/null >/dev/null 2>&1
install HKLM "$app" "$shortcut"
[[ $(run_entry HKLM) == *'\Varend Hub\hub.exe"' ]] || fail "no Run entry for all users: $(cat "$dir/reg.out")"
run_entry HKCU >/dev/null && fail "the installing user's own Run entry is still there"
reg_value "HKCU\\$uninstall_key" DisplayName >/dev/null && fail "an all-users install wrote HKCU's uninstall entry"
echo "ok: installed for all users: HKLM's Run entry, the per-user one gone"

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
install HKLM "$app" "$shortcut"
echo "ok: installed again over the installation"

# uninstall WHERE ROOT LINK: the silent uninstall of the installation in
# WHERE, whose entries are under ROOT. The uninstaller runs from a copy of
# itself in the temporary folder and returns at once; its work is seen when
# the entry is gone.
uninstall() {
  local where=$1 root=$2 link=$3
  # The copy of an earlier uninstall may still be ending (it has done its
  # work, but holds its temporary folder a moment longer); a start that
  # finds it there fails at once and is tried again.
  eventually 'wine "$where/uninstall.exe" /S </dev/null >/dev/null 2>&1' || fail "uninstaller failed"
  eventually '! reg_value "$root\\$uninstall_key" DisplayName >/dev/null && [[ ! -e $where ]]' ||
    fail "not uninstalled: $(ls "$where" 2>&1)"
  [[ ! -e $link ]] || fail "shortcut left behind"
  run_entry HKLM >/dev/null && fail "HKLM's Run entry left behind"
  run_entry HKCU >/dev/null && fail "HKCU's Run entry left behind"
  [[ $(cat "$profile/.zanto_config.json") == "$settings" ]] || fail "settings file changed or removed"
  [[ $(cat "$profile/.zanto_fonts/Mine.ttf") == font ]] || fail "fonts removed"
}
uninstall "$app" HKLM "$shortcut"
echo "ok: uninstalled; settings and fonts kept"

# For the current user only: everything under the user's profile and HKCU.
install HKCU "$user_app" "$user_shortcut" /CurrentUser
[[ $(run_entry HKCU) == *'\Programs\Varend Hub\hub.exe"' ]] || fail "no Run entry for the user: $(cat "$dir/reg.out")"
run_entry HKLM >/dev/null && fail "a per-user install wrote HKLM's Run entry"
reg_value "HKLM\\$uninstall_key" DisplayName >/dev/null && fail "a per-user install wrote HKLM's uninstall entry"
[[ ! -e $app ]] || fail "a per-user install wrote into Program Files"
uninstall "$user_app" HKCU "$user_shortcut"
echo "ok: installed and uninstalled for the current user, under HKCU"

# /NoAutostart: no Run entry in either mode.
for mode in /AllUsers /CurrentUser; do
  [[ $mode == /AllUsers ]] && { root=HKLM where=$app link=$shortcut; } ||
    { root=HKCU where=$user_app link=$user_shortcut; }
  install "$root" "$where" "$link" "$mode" /NoAutostart
  run_entry HKLM >/dev/null && fail "$mode /NoAutostart wrote HKLM's Run entry"
  run_entry HKCU >/dev/null && fail "$mode /NoAutostart wrote HKCU's Run entry"
  uninstall "$where" "$root" "$link"
done
echo "ok: /NoAutostart leaves autostart off"
