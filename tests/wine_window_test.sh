#!/usr/bin/env bash
# hub.exe with its window under Wine, on a private X server (Xvfb; Wine's
# OpenGL draws there through Mesa): the window opens with the brand ground
# and the gold title, its tabs are drawn (the window's widget map,
# HUB_GUI_WIDGETS), the server answers ping meanwhile; changes over HTTP
# reach the Printers and Aliases tabs, taps (no hover first) choose tabs
# and press buttons, a test print reaches a stand-in printer and is listed
# in the Jobs tab, and a label printer without a model is refused; a window
# manager's close request (WM_DELETE_WINDOW) ends the program with status 0
# and frees the port. A second launch meanwhile brings the first window to
# the front and ends with status 0 without serving. Leaves the screenshots
# in ARTEFACT_DIR.
#
# A Wine prefix of its own: the shared one of scripts/test-windows runs its
# desktop without a display.
#
#   wine_window_test.sh HUB_EXE ARTEFACT_DIR
set -u
hub=${1:?usage: wine_window_test.sh HUB_EXE ARTEFACT_DIR}
art=${2:?usage: wine_window_test.sh HUB_EXE ARTEFACT_DIR}
source "$(dirname "$0")/wine_prefix.sh"
for tool in Xvfb import convert xdotool curl python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

dir=$(mktemp -d)
xvfb=
hub_pid=
printer_pid=
cleanup() {
  [[ -n $hub_pid ]] && kill -KILL "$hub_pid" 2>/dev/null
  [[ -n $printer_pid ]] && kill "$printer_pid" 2>/dev/null
  wine_prefix_stop
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [[ -e $dir/stderr ]] && cat "$dir/stderr"; exit 1; }

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
xvfb=$!
eventually '[[ -s $dir/display ]]' || fail "Xvfb did not start"
export DISPLAY=:$(cat "$dir/display")

wine_prefix_start "$dir/prefix" || fail "no Wine prefix"
profile=$WINEPREFIX/drive_c/users/$(id -un)
# A stand-in receipt printer on loopback: each connection's bytes go to a
# file of their own.
# It takes a port the system gives it and names it in a file, so that no
# other program can take the port between a look and the bind.
mkdir -p "$dir/printed"
python3 - "$dir/printer_port" "$dir/printed" <<'PY' &
import socket, sys, threading, os
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
n = 0
def take(c, path):
    data = b""
    while True:
        b = c.recv(65536)
        if not b:
            break
        data += b
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.rename(path + ".tmp", path)
while True:
    c, _ = s.accept()
    n += 1
    threading.Thread(target=take, args=(c, os.path.join(sys.argv[2], str(n))), daemon=True).start()
PY
printer_pid=$!
eventually '[[ -s $dir/printer_port ]]' || fail "the stand-in printer did not start"
printer_port=$(<"$dir/printer_port")
printf '{"company_slug":"acme","hub_id":"h1","hub_token":"tok","socket_printers":{"Bar":{"ip":"127.0.0.1","port":%d},"Kitchen":{"ip":"127.0.0.1","port":9}},"active_printers":{"Bar":{"type":"receipt"}}}' \
  "$printer_port" >"$profile/.zanto_config.json"

port=$(wine_free_port)
HUB_GUI_WIDGETS=$dir/widgets.txt wine "$hub" -host 127.0.0.1 -port "$port" \
  </dev/null >/dev/null 2>"$dir/stderr" &
hub_pid=$!

ping() {
  curl -s -m 5 -X POST -H "Authorization: Bearer tok" "http://127.0.0.1:$port/commands/ping" -d '{}'
}
eventually 'ping | grep -q " - pong\""' || fail "no answer to ping"
eventually 'grep -q "^tab	Settings	" "$dir/widgets.txt" 2>/dev/null' || fail "no tabs drawn"
for tab in Printers Aliases Logs Settings Jobs; do
  grep -q "^tab	$tab	" "$dir/widgets.txt" || fail "tab $tab not drawn"
done
wid=$(xdotool search --name '^Varend Hub$' | head -1)
[[ -n $wid ]] || fail "no window titled \"Varend Hub\""

# The status row's running dot is drawn once the server runs; the
# screenshot shows the settled window.
shot=$art/wine_window.png
has_dot() {
  import -display "$DISPLAY" -window "$wid" "$shot" 2>/dev/null &&
    (($(count "$shot" 'srgb(40,200,80)' 0 80) >= 40))
}
# count FILE COLOUR Y0 Y1: pixels within 1% of COLOUR in rows [Y0, Y1).
count() {
  convert "$1" -crop "x$(($4 - $3))+0+$3" +repage -fuzz 1% -fill white -opaque "$2" \
    -fill black +opaque white -format '%[fx:round(mean*w*h)]' info:
}
eventually has_dot || fail "no running dot in the status row (screenshot $shot)"
read -r w h < <(convert "$shot" -format '%w %h' info:)
echo "window ${w}x$h, screenshot $shot"
for xy in "$((w - 4)),$((h - 4))" "$((w / 2)),$((h - 60))" "4,4"; do
  px=$(convert "$shot" -format "%[pixel:p{$xy}]" info:)
  [[ $px == "srgb(1,50,32)" ]] || fail "ground at $xy is $px, want srgb(1,50,32)"
done
gold=$(count "$shot" 'srgb(212,175,55)' 0 40)
((gold >= 50)) || fail "gold title: $gold pixels"

# The widget map's line of a control: "kind<TAB>name<TAB>x y w h<TAB>value".
map_line() { awk -F'\t' -v k="$1" -v n="$2" '$1 == k && $2 == n { print; exit }' "$dir/widgets.txt"; }
map_value() { map_line "$1" "$2" | cut -f4; }
# Taps a control as a touchscreen does: the pointer jumps there and
# presses at once, with no frame seeing it hover first.
tap() {
  local kind=$1 name=$2 x y w h
  eventually '[[ -n $(map_line "$kind" "$name") ]]' || fail "no $kind $name in the widget map"
  read -r x y w h < <(map_line "$kind" "$name" | cut -f3)
  xdotool mousemove --window "$wid" $((x + w / 2)) $((y + h / 2)) click 1
}
call() {
  curl -s -m 30 -X POST -H "Authorization: Bearer tok" "http://127.0.0.1:$port/commands/$1" -d "$2"
}

# Changes over HTTP reach both tabs: an alias, and an active label printer
# that only the command names, listed with its type and a status dot.
# A command that succeeds: its envelope has an output and no error.
call_ok() {
  call "$1" "$2" >"$dir/answer"
  grep -q '"output"' "$dir/answer" && ! grep -q '"error"' "$dir/answer" ||
    fail "$1: $(cat "$dir/answer")"
}
call_ok set_printer_alias '{"params":{"alias":"POS","printer":"Bar"}}'
call_ok set_printer_type '{"params":{"name":"Labels","ptype":"label","model":"Brother|QL-800"}}'
eventually '[[ -n $(map_line dot Labels) && $(map_value choice Labels) == Label ]]' ||
  fail "the label printer set up over HTTP is not listed with its dot"
tap tab Aliases
eventually '[[ $(map_value tab Aliases) == open && $(map_value alias POS) == Bar ]]' ||
  fail "a tap did not open the Aliases tab, or the alias set over HTTP is missing"
tap tab Printers
eventually '[[ $(map_value tab Printers) == open ]]' || fail "a tap did not open the Printers tab"

# Test print: the page reaches the stand-in printer in ESC/POS and is
# listed in the Jobs tab.
tap button "Test print Bar"
eventually 'grep -lq "Varend Hub test print" "$dir"/printed/* 2>/dev/null' ||
  fail "no test page reached the printer"
eventually '[[ -n $(map_line dialog "Test Print") ]]' || fail "no Test Print dialog"
tap button OK
eventually '[[ -z $(map_line dialog "Test Print") ]]' || fail "the tap on OK was lost"
tap tab Jobs
eventually '[[ $(awk -F"\t" "\$1 == \"job\"" "$dir/widgets.txt" | wc -l) -ge 1 ]]' ||
  fail "the test print is not in the Jobs tab"
tap tab Printers

# A label printer without a model is refused: the window asks for it.
eventually '[[ $(map_value choice Kitchen) == Receipt ]]' || fail "Kitchen is not offered as Receipt"
tap tick Kitchen
eventually '[[ $(map_value tick Kitchen) == 1 ]]' || fail "the tap on the tick box was lost"
tap choice Kitchen
eventually '[[ -n $(map_line option Label) ]]' || fail "the type choice did not open"
[[ -z $(map_line option A4) ]] || fail "a socket printer is offered A4"
tap option Label
eventually '[[ $(map_value choice Kitchen) == Label ]]' || fail "Label not chosen"
tap button "Save Printer Config"
eventually '[[ -n $(map_line dialog "Label Printer Model") ]]' ||
  fail "a label printer without a model was not asked for it"
python3 -c 'import json, sys
sys.exit(0 if "Kitchen" in json.load(open(sys.argv[1])).get("active_printers", {}) else 1)' \
  "$profile/.zanto_config.json" && fail "Kitchen was saved without a model"
tap button Cancel
eventually '[[ -z $(map_line dialog "Label Printer Model") ]]' || fail "the dialog did not close"
echo "taps, changes over HTTP, test print and the label model check: ok"

# A second launch in the session (the Run entry and a Start-menu click):
# with another window over the hub's, a second hub.exe brings the first
# window to the front and ends with status 0, serving nothing.
wine notepad </dev/null >/dev/null 2>&1 &
eventually '[[ -n $(xdotool search --name "Notepad" 2>/dev/null) ]]' || fail "no Notepad window"
covered=$art/wine_second_launch_before.png
front=$art/wine_second_launch.png
# pixel FILE X,Y: the colour there.
pixel() { convert "$1" -format "%[pixel:p{$2}]" info:; }
probe="300,300"  # inside the hub's window, under Notepad's
eventually 'import -display "$DISPLAY" -window root "$covered" 2>/dev/null &&
  [[ $(pixel "$covered" "$probe") != "srgb(1,50,32)" ]]' || fail "Notepad does not cover the hub ($covered)"
other=$(wine_free_port)
timeout 60 wine "$hub" -host 127.0.0.1 -port "$other" </dev/null >/dev/null 2>"$dir/second" ||
  fail "second launch: exit status $?, want 0: $(cat "$dir/second")"
grep -q "INFO Hub already running in this session window_shown=true" "$dir/second" ||
  fail "second launch said: $(cat "$dir/second")"
! ss -Htln "sport = :$other" | grep -q . || fail "the second launch listens on $other"
(($(xdotool search --name '^Varend Hub$' | wc -l) == 1)) || fail "more than one hub window"
eventually 'import -display "$DISPLAY" -window root "$front" 2>/dev/null &&
  [[ $(pixel "$front" "$probe") == "srgb(1,50,32)" ]]' || fail "the hub's window is not in front ($front)"
ping | grep -q " - pong\"" || fail "the first hub stopped answering"
echo "second launch: first window in front, screenshots $covered, $front"

# A window manager's close request.
python3 - "$wid" <<'PY' || fail "cannot send WM_DELETE_WINDOW"
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.POINTER(Event)]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit(1)
wid = int(sys.argv[1])
e = Event()
e.xclient.type = 33  # ClientMessage
e.xclient.window = wid
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
e.xclient.l[1] = 0  # CurrentTime
x.XSendEvent(d, wid, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
PY
eventually '! kill -0 $hub_pid 2>/dev/null' || fail "hub.exe still running after the close request"
wait "$hub_pid"
status=$?
hub_pid=
((status == 0)) || fail "exit status $status, want 0"
# The launcher ends when Wine has ended the program; the listening socket,
# which Wine's server holds too, may be closed a moment later.
eventually '! ss -Htln "sport = :$port" | grep -q .' || fail "port $port still taken"
echo "ok: window drawn, ping answered, closed with status 0"
