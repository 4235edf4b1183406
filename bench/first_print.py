#!/usr/bin/env python3
"""The first print after start: a text receipt and a raw ESC/POS receipt,
each the first job of a freshly started headless hub, for two builds side
by side (A/B, interleaved). Timed from sending the request to its answer
(the printer, a loopback listener, has the bytes by then). The text receipt
is the first use of the shaping libraries, which a build may load then.

Usage: bench/first_print.py BUILD_A BUILD_B [runs]
"""
import base64, json, os, socket, statistics, subprocess, sys, tempfile, threading, time, urllib.request

TEXT = "Kassenbon 0042\nБорщ 1 x 4.50\nשלום 2 x 3.00\nمرحبا 1 x 2.00\nTotal 12.50\n"

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

class Printer:
    """Accepts connections and reads each to its end."""
    def __init__(self):
        self.sock = socket.socket(); self.sock.bind(("127.0.0.1", 0)); self.sock.listen()
        self.port = self.sock.getsockname()[1]; self.jobs = 0
        threading.Thread(target=self.serve, daemon=True).start()
    def serve(self):
        while True:
            try: c, _ = self.sock.accept()
            except OSError: return
            while c.recv(65536): pass
            c.close(); self.jobs += 1

def wait_accepting(port, proc):
    t_end = time.perf_counter() + 10
    while time.perf_counter() < t_end:
        try: socket.create_connection(("127.0.0.1", port), timeout=1).close(); return
        except OSError:
            if proc.poll() is not None: raise RuntimeError("exited early")
    raise RuntimeError("never accepted")

def first_print(binary, printer, fmt, payload):
    with tempfile.TemporaryDirectory() as home:
        with open(os.path.join(home, ".zanto_config.json"), "w") as f:
            json.dump({"company_slug": "b", "hub_id": "b", "hub_token": "bench",
                       "active_printers": {"Bar": {"type": "receipt"}},
                       "socket_printers": {"Bar": {"ip": "127.0.0.1", "port": printer.port}}}, f)
        port = free_port()
        p = subprocess.Popen([binary, "-show-gui=false", "-host", "127.0.0.1", "-port", str(port)],
                             env={"HOME": home, "PATH": "/usr/bin:/bin"}, stderr=subprocess.DEVNULL)
        try:
            wait_accepting(port, p)
            body = json.dumps({"params": {"name": "Bar", "format": fmt},
                               "payload": base64.b64encode(payload).decode()}).encode()
            req = urllib.request.Request(f"http://127.0.0.1:{port}/commands/print", data=body,
                                         headers={"Authorization": "Bearer bench"})
            t0 = time.perf_counter()
            answer = json.loads(urllib.request.urlopen(req).read())
            ms = (time.perf_counter() - t0) * 1000
            if answer.get("error"): raise RuntimeError(f"{binary}: {answer['error']}")
            return ms
        finally:
            p.terminate(); p.wait()

def main():
    a, b = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    printer = Printer()
    cases = [("text", TEXT.encode()), ("raw", b"\x1b@receipt\n" * 100 + b"\x1dV\x00")]
    res = {(n, fmt): [] for n in ("A", "B") for fmt, _ in cases}
    for _ in range(runs):
        for fmt, payload in cases:
            res[("A", fmt)].append(first_print(os.path.join(a, "hub"), printer, fmt, payload))
            res[("B", fmt)].append(first_print(os.path.join(b, "hub"), printer, fmt, payload))
    for fmt, _ in cases:
        ma, mb = statistics.median(res[("A", fmt)]), statistics.median(res[("B", fmt)])
        print(f"first {fmt:4s} receipt: A {ma:6.2f} ms  B {mb:6.2f} ms  B/A {mb/ma:.2f}x  ({runs} runs each)")

if __name__ == "__main__":
    main()
