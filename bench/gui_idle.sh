#!/bin/bash
# Idle cost of the window: CPU time the hub uses over idle stretches with its
# window open on a private X server, in phases of the same run:
#   idle                         the window as it starts, no dialog shown yet
#   dialog opened and closed     after "Add Socket" was opened and cancelled
#   jobs tab shown               the Jobs tab open (it lists the jobs every
#                                second), when the window has one
#   jobs tab left                back on the Printers tab
#   store changing once a second the Printers tab shown while another program
#                                rewrites the configuration file every second
#                                (a new alias each time): the window follows
#                                the file
# and each later phase's CPU as a ratio of the first; then resident memory,
# beside that of the least ImGui window (BUILD_DIR/bench/gui_minimal) on the
# same X server, as a ratio.
#
# Usage: bench/gui_idle.sh BUILD_DIR [seconds per phase]
# Needs xvfb-run (xvfb, xauth) and xdotool. Uses a private HOME with
# complete credentials, so no dialog opens by itself and the server starts.
set -eu
build=$(realpath "$1")
secs=${2:-60}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
printf '{"company_slug":"bench","hub_id":"h1","hub_token":"t"}' > "$home/.zanto_config.json"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

cat > "$home/measure.sh" <<INNER
#!/bin/bash
set -eu
map="$home/widgets.txt"
HUB_GUI_WIDGETS="\$map" "$build/hub" -host 127.0.0.1 -port $port 2>"$home/hub.err" &
pid=\$!
win=
for i in \$(seq 1 600); do
  win=\$(xdotool search --name '^Varend Hub$' 2>/dev/null | head -n1) || true
  [ -n "\$win" ] && (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
  sleep 0.1
done
tick=\$(getconf CLK_TCK)
cpu() { awk '{print \$14 + \$15}' /proc/\$pid/stat; }
# The middle of a control in the widget map: "kind<TAB>name<TAB>x y w h".
centre() { awk -F'\t' -v k="\$1" -v n="\$2" '\$1 == k && \$2 == n {
  split(\$3, r, " "); printf "%d %d\n", r[1] + r[3] / 2, r[2] + r[4] / 2; exit }' "\$map"; }
# Waits until the map has (or, with "!", lacks) a line of that kind and name.
await() {
  for i in \$(seq 1 300); do
    if [ "\$1" = "!" ]; then centre "\$2" "\$3" | grep -q . || return 0
    else centre "\$1" "\$2" | grep -q . && return 0; fi
    sleep 0.1
  done
  echo "timed out waiting for \$*" >&2; exit 1
}
click() {
  await "\$1" "\$2"
  set -- \$(centre "\$1" "\$2")
  # The pointer arrives first, as a hand's does: a tab takes a press only
  # where the frame before saw the pointer.
  xdotool mousemove --window "\$win" "\$1" "\$2"
  sleep 0.3
  xdotool mousedown 1
  sleep 0.2
  xdotool mouseup 1
}
# CPU over one idle stretch: "seconds ticks".
phase() {
  sleep 2   # let what came before settle
  local c0 c1 t0 t1
  c0=\$(cpu); t0=\$(date +%s.%N)
  sleep $secs
  c1=\$(cpu); t1=\$(date +%s.%N)
  echo "\$(echo "\$t1 - \$t0" | bc) \$((c1 - c0))"
}
report() {
  awk -v name="\$1" -v s="\$2" -v c="\$3" -v tk=\$tick 'BEGIN {
    printf "%-26s %.1f s: CPU %.3f s = %.3f%% of one core\n", name, s, c / tk, 100 * c / tk / s }'
}

set -- \$(phase); idle_s=\$1; idle_c=\$2
report "idle" \$idle_s \$idle_c
click button "Add Socket"
await dialog "Add Socket Printer"
click button "Cancel"
await ! dialog "Add Socket Printer"
set -- \$(phase); dlg_s=\$1; dlg_c=\$2
report "dialog opened and closed" \$dlg_s \$dlg_c
ratio() {
  awk -v name="\$1" -v a=\$idle_c -v b=\$2 'BEGIN {
    if (a > 0) printf "%s / idle CPU: %.2f\n", name, b / a;
    else printf "%s / idle CPU: %d ticks against 0 (idle used no measurable CPU)\n", name, b }'
}
ratio dialog \$dlg_c
if centre tab Jobs | grep -q .; then
  click tab Jobs
  set -- \$(phase); jobs_s=\$1; jobs_c=\$2
  report "jobs tab shown" \$jobs_s \$jobs_c
  click tab Printers
  set -- \$(phase); left_s=\$1; left_c=\$2
  report "jobs tab left" \$left_s \$left_c
  ratio "jobs tab shown" \$jobs_c
  ratio "jobs tab left" \$left_c
fi
# Another program rewrites the file once a second, as a command over HTTP
# or the broker would change it.
cfg="$home/.zanto_config.json"
( i=0; while :; do
    printf '{"company_slug":"bench","hub_id":"h1","hub_token":"t","printer_aliases":{"POS":"P%d"}}' \$i > "\$cfg.tmp"
    mv "\$cfg.tmp" "\$cfg"; i=\$((i + 1)); sleep 1
  done ) &
writer=\$!
set -- \$(phase); chg_s=\$1; chg_c=\$2
kill \$writer
report "store changing once a second" \$chg_s \$chg_c
ratio "store changing" \$chg_c
rss=\$(awk '/VmRSS/ {print \$2}' /proc/\$pid/status)
hwm=\$(awk '/VmHWM/ {print \$2}' /proc/\$pid/status)
awk -v r=\$rss -v h=\$hwm 'BEGIN { printf "VmRSS %.1f MB (peak %.1f MB)\n", r / 1024, h / 1024 }'
kill \$pid
if [ -x "$build/bench/gui_minimal" ]; then
  "$build/bench/gui_minimal" &
  mpid=\$!
  sleep 3
  mrss=\$(awk '/VmRSS/ {print \$2}' /proc/\$mpid/status)
  kill \$mpid
  awk -v r=\$rss -v m=\$mrss 'BEGIN {
    printf "minimal ImGui window VmRSS %.1f MB; hub / minimal: %.2f\n", m / 1024, r / m }'
fi
INNER
chmod +x "$home/measure.sh"
HOME="$home" xvfb-run -a -s "-screen 0 1024x768x24" "$home/measure.sh"
