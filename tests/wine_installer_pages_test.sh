#!/usr/bin/env bash
# The installer's pages under Wine, on a private X server: the welcome page
# opens the wizard; Return walks it through the install-mode, folder and
# components pages and installs; the finish page comes with "Start Varend
# Hub" ticked, and Finish starts the installed hub's window. Leaves the
# screenshots of the welcome and finish pages in ARTEFACT_DIR.
#
#   wine_installer_pages_test.sh INSTALLER_EXE ARTEFACT_DIR
set -u
installer=${1:?usage: wine_installer_pages_test.sh INSTALLER_EXE ARTEFACT_DIR}
art=${2:?usage: wine_installer_pages_test.sh INSTALLER_EXE ARTEFACT_DIR}
source "$(dirname "$0")/wine_prefix.sh"
for tool in Xvfb import convert xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

dir=$(mktemp -d)
xvfb=
cleanup() {
  wine_prefix_stop
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
xvfb=$!
eventually '[[ -s $dir/display ]]' || fail "Xvfb did not start"
export DISPLAY=:$(cat "$dir/display")
wine_prefix_start "$dir/prefix" || fail "no Wine prefix"
app="$WINEPREFIX/drive_c/Program Files/Varend Hub"

(
  wine "$installer" </dev/null >/dev/null 2>&1
  echo $? >"$dir/status"
) &
wizard=
eventually 'wizard=$(xdotool search --name "^Varend Hub Setup$" 2>/dev/null | head -1); [[ -n $wizard ]]' ||
  fail "no window \"Varend Hub Setup\""

# The welcome and finish pages have the wizard's picture down their left
# side (dark blue); the pages between have the light dialog ground there.
shot() { import -display "$DISPLAY" -window "$wizard" "$1" 2>/dev/null; }
left_is_picture() {
  shot "$1" && [[ $(convert "$1" -format '%[pixel:p{40,150}]' info:) == "srgb(0,0,53)" ]]
}
welcome=$art/wine_installer_welcome.png
finish=$art/wine_installer_finish.png
eventually 'left_is_picture "$welcome"' || fail "no welcome page ($welcome)"

# Next (welcome), Next (install mode: for anyone), Next (folder), Install.
for _ in 1 2 3 4; do
  xdotool key --window "$wizard" Return 2>/dev/null
  eventually '! left_is_picture "$dir/page.png" || [[ -e $app/uninstall.exe ]]' || fail "the wizard is stuck"
done
eventually '[[ -e $app/uninstall.exe ]] && left_is_picture "$finish"' || fail "no finish page ($finish)"
# "Start Varend Hub" is ticked: the inside of its box holds the tick's
# dark pixels (an empty box is white there).
ticks=$(convert "$finish" -crop 9x9+183+138 +repage -colorspace Gray -threshold 50% \
  -format '%[fx:round((1-mean)*w*h)]' info:)
((ticks >= 5)) || fail "\"Start Varend Hub\" is not ticked ($finish)"

xdotool key --window "$wizard" Return 2>/dev/null  # Finish
eventually '[[ -s $dir/status ]]' || fail "the installer did not end"
(($(cat "$dir/status") == 0)) || fail "installer exit status $(cat "$dir/status")"
eventually '[[ -n $(xdotool search --name "^Varend Hub$" 2>/dev/null) ]]' ||
  fail "Finish did not start the hub's window"
echo "ok: welcome page, install, finish page with the hub started; screenshots $welcome, $finish"
