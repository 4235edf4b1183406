#!/bin/sh
# Text label benchmark: the hub's renderer (render + PNG encode of a
# three-line label with the built-in DejaVu Sans) against ImageMagick's
# convert on the same text, each as one process per label, so both sides pay
# for process start. hyperfine runs them alternately in one session.
#
#   bench/label_text.sh BUILD_DIR [RUNS]
#
# Needs: hyperfine, imagemagick (/usr/bin/convert; an earlier convert on
# PATH may be a stand-in), /usr/bin/python3 for reading hyperfine's JSON.
set -eu
build=${1:?usage: label_text.sh BUILD_DIR [RUNS]}
runs=${2:-200}
render="$build/bench/label_render"
convert=/usr/bin/convert
[ -x "$render" ] || { echo "missing $render (build target label_render)" >&2; exit 1; }
[ -x "$convert" ] || { echo "missing $convert (install imagemagick)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
text='Order 10042
Acme Trading Ltd
Shelf B-17, 2 of 3'
printf '%s' "$text" > "$work/text"

# -N: no shell in between; both programs get the text as one argument
# (ImageMagick's default security policy refuses label:@FILE).
hyperfine -N --style basic --warmup 10 --runs "$runs" --export-json "$work/result.json" \
  --command-name hub "$render $work/hub.png '$text'" \
  --command-name imagemagick "$convert -size 696x -font DejaVu-Sans 'label:$text' $work/im.png" \
  >/dev/null

# In process, without process start, for reference.
inproc=$("$render" "$work/hub.png" "@$work/text" --repeat 500)

/usr/bin/python3 - "$work/result.json" "$inproc" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
hub, im = r["hub"]["median"] * 1e3, r["imagemagick"]["median"] * 1e3
print(f"median per label, process start included ({r['hub']['times'].__len__()} runs each):")
print(f"  hub renderer : {hub:8.2f} ms")
print(f"  imagemagick  : {im:8.2f} ms")
print(f"  ratio        : {im / hub:8.1f}x (imagemagick / hub)")
print(f"hub renderer in process (render + encode): {float(sys.argv[2]) / 1e3:.3f} ms median")
PY
