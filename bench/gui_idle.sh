#!/bin/bash
# Idle cost of the window: CPU time the hub uses over 60 idle seconds with
# its window open on a private X server, and its resident memory.
#
# Usage: bench/gui_idle.sh BUILD_DIR [seconds]
# Needs xvfb-run (xvfb, xauth) and xdotool. Uses a private HOME with
# complete credentials, so no dialog opens and the server starts.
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
"$build/hub" -host 127.0.0.1 -port $port 2>"$home/hub.err" &
pid=\$!
for i in \$(seq 1 600); do
  xdotool search --name '^Varend Hub$' >/dev/null 2>&1 && (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
  sleep 0.1
done
tick=\$(getconf CLK_TCK)
cpu() { awk '{print \$14 + \$15}' /proc/\$pid/stat; }
sleep 2   # let the start-up settle before measuring
c0=\$(cpu); t0=\$(date +%s.%N)
sleep $secs
c1=\$(cpu); t1=\$(date +%s.%N)
rss=\$(awk '/VmRSS/ {print \$2}' /proc/\$pid/status)
hwm=\$(awk '/VmHWM/ {print \$2}' /proc/\$pid/status)
awk -v c=\$((c1 - c0)) -v tk=\$tick -v a=\$t0 -v b=\$t1 -v r=\$rss -v h=\$hwm 'BEGIN {
  printf "idle %.1f s: CPU %.3f s = %.3f%% of one core; VmRSS %.1f MB (peak %.1f MB)\n",
         b - a, c / tk, 100 * c / tk / (b - a), r / 1024, h / 1024 }'
kill \$pid
INNER
chmod +x "$home/measure.sh"
HOME="$home" xvfb-run -a -s "-screen 0 1024x768x24" "$home/measure.sh"
