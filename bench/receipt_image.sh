#!/usr/bin/env bash
# Receipts rendered by the hub, end to end: a 576 x 2,000 picture (PNG) and
# a 40-line text receipt in six scripts, each POSTed to the real hub over
# HTTP and printed on a raw TCP printer on loopback, side by side in one
# hyperfine session with what a user scripts instead:
#   picture  ImageMagick (convert IN -resize 576x -dither FloydSteinberg
#            -monochrome pbm:-) and a minimal GS v 0 writer (gsv0_print.py)
#   text     ReceiptLine's ESC/POS output (receiptline/, pinned in its lock
#            file; npm ci on first use)
# Each side is one process per receipt (curl for the hub), so both pay for
# process start. Then the hub's peak memory growth for a 576 x 20,000
# picture (VmHWM before and after, /proc), beside the payload's size.
#
#   bench/receipt_image.sh BUILD_DIR [RUNS]
#
# Needs: hyperfine, imagemagick, curl, node and npm, python3,
# fonts-noto-core and fonts-wqy-zenhei (the text's fonts).
set -euo pipefail
BUILD=${1:?usage: receipt_image.sh BUILD_DIR [RUNS]}
RUNS=${2:-30}
HERE=$(cd "$(dirname "$0")" && pwd)
HUB="$BUILD/hub"
CONVERT=/usr/bin/convert
for t in "$HUB" "$CONVERT"; do [ -x "$t" ] || { echo "missing $t" >&2; exit 1; }; done
[ -d "$HERE/receiptline/node_modules" ] || (cd "$HERE/receiptline" && npm ci --no-audit --no-fund >/dev/null)

TMP=$(mktemp -d)
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$TMP"; }
trap cleanup EXIT
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 1 500); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.01; done; return 1; }

# The loopback printer: takes every connection's bytes to its end.
PRINTER_PORT=$(free_port)
/usr/bin/python3 - "$PRINTER_PORT" <<'PY' &
import socketserver, sys
class Job(socketserver.BaseRequestHandler):
    def handle(self):
        while self.request.recv(1 << 16):
            pass
socketserver.ThreadingTCPServer.allow_reuse_address = True
socketserver.ThreadingTCPServer(("127.0.0.1", int(sys.argv[1])), Job).serve_forever()
PY
PIDS+=("$!")
wait_port "$PRINTER_PORT"

HUB_PORT=$(free_port)
mkdir -p "$TMP/home"
printf '{"active_printers":{"till":{"type":"receipt"}},"socket_printers":{"till":{"ip":"127.0.0.1","port":%s}}}' \
  "$PRINTER_PORT" > "$TMP/home/.zanto_config.json"
HOME="$TMP/home" HUB_TOKEN=bench-token HUB_ID=bench COMPANY_SLUG=bench \
  "$HUB" -show-gui=false -host 127.0.0.1 -port "$HUB_PORT" 2>"$TMP/hub.log" &
HUB_PID=$!; PIDS+=("$HUB_PID")
wait_port "$HUB_PORT"
URL="http://127.0.0.1:$HUB_PORT/commands"
AUTH="Authorization: Bearer bench-token"

# The picture: a photograph-like plasma, gray, 576 x 2,000; and the text.
"$CONVERT" -seed 7 -size 576x2000 plasma:fractal -colorspace Gray "$TMP/picture.png"
/usr/bin/python3 - "$TMP" <<'PY'
import base64, json, math, struct, sys, zlib
tmp = sys.argv[1]
# 576 x 20,000 (over ImageMagick's default height limit): waves of gray,
# written as an 8-bit gray PNG here.
wave = bytes(int(127.5 + 127.5 * math.sin(x / 23.0) * math.cos(x / 71.0)) for x in range(1152))
raw = b"".join(b"\0" + wave[(y * 5) % 576:(y * 5) % 576 + 576] for y in range(20000))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
open(f"{tmp}/tall.png", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 576, 20000, 8, 0, 0, 0, 0))
                                  + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
lines = ["Café Nord — Order 1042", "Table 7 · 2 guests",
         "مرحبا بكم في مطعمنا", "הזמנה 1234 מוכנה", "नमस्ते, धन्यवाद", "ขอบคุณที่ใช้บริการ", "谢谢惠顾，欢迎再来"]
items = [f"{i + 1:2d} x Espresso doppio ........ {2.9 * (i + 1):6.2f}" for i in range(27)]
text = "\n".join(lines + items + ["", "Total 87.00 EUR", "سلام · שלום · नमस्ते", "ขอบคุณ 谢谢", "Goodbye", "----"])[:100000]
assert text.count("\n") + 1 == 40, text.count("\n")
open(f"{tmp}/text.txt", "w").write(text)
def body(params, payload):
    return json.dumps({"params": params, "payload": payload})
open(f"{tmp}/image.json", "w").write(body({"name": "till", "format": "image"},
    base64.b64encode(open(f"{tmp}/picture.png", "rb").read()).decode()))
open(f"{tmp}/tall.json", "w").write(body({"name": "till", "format": "image"},
    base64.b64encode(open(f"{tmp}/tall.png", "rb").read()).decode()))
open(f"{tmp}/tiny.json", "w").write(body({"name": "till", "format": "image"}, base64.b64encode(
    b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0))
    + chunk(b"IDAT", zlib.compress(b"\0\0")) + chunk(b"IEND", b"")).decode()))
open(f"{tmp}/text.json", "w").write(body({"name": "till", "format": "text"}, text))
PY
# Peak memory growth for the 576 x 20,000 picture, measured first, on a
# hub that has printed only a 1x1 picture: VmHWM before and after.
hwm() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$HUB_PID/status"; }
curl -sf -o /dev/null -H "$AUTH" --data-binary @"$TMP/tiny.json" "$URL/print"
before=$(hwm)
curl -sf -o /dev/null -H "$AUTH" --data-binary @"$TMP/tall.json" "$URL/print"
after=$(hwm)

# The text's fonts into the hub's store.
for f in /usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf \
         /usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf /usr/share/fonts/truetype/wqy/wqy-zenhei.ttc; do
  name=$(basename "${f%.*}")
  /usr/bin/python3 -c 'import base64,json,sys; print(json.dumps({"params":{"name":sys.argv[1]},"payload":base64.b64encode(open(sys.argv[2],"rb").read()).decode()}))' \
    "$name" "$f" > "$TMP/font.json"
  curl -sf -H "$AUTH" --data-binary @"$TMP/font.json" "$URL/install_font" >/dev/null
done

for b in image text; do
  curl -sf -H "$AUTH" --data-binary @"$TMP/$b.json" "$URL/print" | grep -q '"output":"Sent"' ||
    { echo "the hub did not print the $b receipt:" >&2; curl -s -H "$AUTH" --data-binary @"$TMP/$b.json" "$URL/print" >&2; exit 1; }
done

hyperfine -N --style basic --warmup 3 --runs "$RUNS" --export-json "$TMP/result.json" \
  --command-name hub-picture "curl -sf -o /dev/null -H '$AUTH' --data-binary @$TMP/image.json $URL/print" \
  --command-name imagemagick "sh -c '$CONVERT $TMP/picture.png -resize 576x -dither FloydSteinberg -monochrome pbm:- | $HERE/gsv0_print.py $PRINTER_PORT'" \
  --command-name hub-text "curl -sf -o /dev/null -H '$AUTH' --data-binary @$TMP/text.json $URL/print" \
  --command-name receiptline "node $HERE/receiptline/receiptline_print.js $TMP/text.txt $PRINTER_PORT" \
  >/dev/null


/usr/bin/python3 - "$TMP/result.json" "$before" "$after" "$(stat -c %s "$TMP/tall.png")" "$(stat -c %s "$TMP/tall.json")" <<'PY'
import json, sys
r = {x["command"]: x["median"] * 1e3 for x in json.load(open(sys.argv[1]))["results"]}
print("median per receipt, end to end to a loopback printer, process start included:")
print(f"  picture 576x2000 PNG  hub {r['hub-picture']:8.2f} ms   imagemagick + GS v 0 writer {r['imagemagick']:8.2f} ms"
      f"   ratio {r['imagemagick'] / r['hub-picture']:5.1f}x")
print(f"  text, 40 lines        hub {r['hub-text']:8.2f} ms   receiptline                 {r['receiptline']:8.2f} ms"
      f"   ratio {r['receiptline'] / r['hub-text']:5.1f}x")
before, after, png, body = (int(v) for v in sys.argv[2:])
print(f"576x20000 picture: PNG {png / 1e6:.2f} MB, request {body / 1e6:.2f} MB; hub peak RSS "
      f"{before / 1024:.1f} MB before, {after / 1024:.1f} MB after: growth {(after - before) / 1024:.2f} MB")
PY
