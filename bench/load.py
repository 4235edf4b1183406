#!/usr/bin/env python3
"""The HTTP server under load and abuse, side by side with nginx.

  bench/load.py BUILD hold  [IDLE [SLOW [SECONDS]]]   (1000, 200, 45)
  bench/load.py BUILD burst [CONNECTIONS]              (3000)
  bench/load.py BUILD mixed [REQUESTS]                 (100000)
  bench/load.py BUILD stuck [JOBS]                     (64)

hold:  IDLE connections that never send a byte and SLOW ones that send one
       header byte every 5 s stay open while one client pings in a loop;
       reports that client's p50/p99 (hub and nginx under the same load), the
       hub's peak thread count and resident memory, and whether every idle
       and slow connection was closed by the server's time-outs.
burst: CONNECTIONS connections opened at once, each sending one ping; counts
       the answers by status and the connections closed without one, then
       checks that a fresh ping is still answered (hub and nginx).
mixed: REQUESTS requests over 8 keep-alive clients, a mix of ping,
       list_commands, printer-settings changes and escpos receipts to a
       loopback printer; reports the hub's resident memory after the first
       10% and at the end, and their ratio.
stuck: a printer that accepts and never reads gets JOBS receipts of 4 MB,
       whose callers give up after 10 s; meanwhile receipts to a healthy
       printer are timed (p50/p99, and their ratio to the same receipts
       before the stuck jobs came). Then the stuck printer reads again:
       reports how many of the abandoned jobs still reach it, the hub's peak
       resident memory, and what the stuck jobs' callers were answered.

Everything runs on loopback with a private HOME; the programs stop by
themselves and are killed on exit.
"""
import base64
import http.client
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

TOKEN = "bench-token"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port, guard=30):
    end = time.time() + guard
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    raise SystemExit("nothing listens on port %d" % port)


def proc_status(pid):
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            k, _, v = line.partition(":")
            out[k] = v.strip()
    return int(out["Threads"]), int(out["VmRSS"].split()[0])


class Peers:
    """The hub (headless) and nginx (one worker), on free loopback ports."""

    def __init__(self, build, printers=None):
        self.tmp = tempfile.mkdtemp()
        home = os.path.join(self.tmp, "home")
        os.mkdir(home)
        cfg = {"company_slug": "b", "hub_id": "b", "hub_token": TOKEN}
        if printers:
            cfg["socket_printers"] = printers
        with open(os.path.join(home, ".zanto_config.json"), "w") as f:
            json.dump(cfg, f)
        self.hub_port = free_port()
        env = dict(os.environ, HOME=home)
        self.hub_log = open(os.path.join(self.tmp, "hub.log"), "w")
        self.hub = subprocess.Popen(
            [os.path.join(build, "hub"), "-show-gui=false", "-host", "127.0.0.1",
             "-port", str(self.hub_port)], env=env, stderr=self.hub_log)
        self.nginx_port = free_port()
        conf = os.path.join(self.tmp, "nginx.conf")
        t = self.tmp
        with open(conf, "w") as f:
            f.write(f"""worker_processes 1; error_log {t}/nginx-error.log; pid {t}/nginx.pid;
worker_rlimit_nofile 8192;
events {{ worker_connections 4096; }}
http {{ access_log off; client_body_temp_path {t}; proxy_temp_path {t};
  fastcgi_temp_path {t}; uwsgi_temp_path {t}; scgi_temp_path {t};
  client_header_timeout 30s; keepalive_timeout 60s;
  server {{ listen 127.0.0.1:{self.nginx_port} backlog=4096;
    location / {{ return 200 "pong\\n"; }} }} }}
""")
        self.nginx = subprocess.Popen(["nginx", "-p", self.tmp, "-c", conf, "-g", "daemon off;"],
                                      stderr=subprocess.DEVNULL)
        wait_port(self.hub_port)
        wait_port(self.nginx_port)

    def close(self):
        for p in (self.hub, self.nginx):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        self.hub_log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


def post(conn, command, params=None, payload=None):
    body = {}
    if params is not None:
        body["params"] = params
    if payload is not None:
        body["payload"] = payload
    conn.request("POST", "/commands/" + command, body=json.dumps(body),
                 headers={"Authorization": "Bearer " + TOKEN})
    r = conn.getresponse()
    data = r.read()
    return r.status, data


def source(i):
    """The i-th of 200 loopback source addresses (127.0.0.2 and up): the hub
    lets at most 64 connections in from one address, so the crowd of the
    hold and burst runs comes from many, as a crowd would."""
    return ("127.0.0.%d" % (2 + i % 200), 0)


def dial(port, i):
    return socket.create_connection(("127.0.0.1", port), source_address=source(i))


def pct(values, q):
    v = sorted(values)
    return v[int(q * (len(v) - 1))] if v else float("nan")


# --------------------------------------------------------------------------
def hold(peers, port, label, idle_n, slow_n, seconds, pid=None):
    idle = [dial(port, i) for i in range(idle_n)]
    slow = [dial(port, idle_n + i) for i in range(slow_n)]
    head = b"POST /commands/ping HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + TOKEN.encode() + b"\r\n"
    stop = threading.Event()

    def trickle():
        i = 0
        while not stop.wait(5):
            for s in slow:
                try:
                    s.send(head[i % len(head):i % len(head) + 1])
                except OSError:
                    pass
            i += 1

    threading.Thread(target=trickle, daemon=True).start()
    peak_threads, peak_rss = 0, 0
    lat = []
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    end = time.time() + seconds
    next_sample = 0
    while time.time() < end:
        t0 = time.perf_counter()
        status, _ = post(conn, "ping")
        lat.append((time.perf_counter() - t0) * 1000)
        if status != 200:
            print("  unexpected status", status)
        if pid and time.time() >= next_sample:
            th, rss = proc_status(pid)
            peak_threads, peak_rss = max(peak_threads, th), max(peak_rss, rss)
            next_sample = time.time() + 0.5
        time.sleep(0.005)
    stop.set()
    # The server's time-outs must have closed every idle and slow connection
    # (head time-out 30 s; the run lasts longer).
    closed = 0
    for s in idle + slow:
        s.setblocking(False)
        try:
            closed += s.recv(1) == b""
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
        s.close()
    conn.close()
    print(f"{label:6s} ping p50 {pct(lat, .5):6.2f} ms  p99 {pct(lat, .99):6.2f} ms  "
          f"({len(lat)} pings); closed by the server: {closed}/{idle_n + slow_n}"
          + (f"; peak threads {peak_threads}, peak RSS {peak_rss / 1024:.1f} MB" if pid else ""))
    return pct(lat, .99)


def burst(port, label, n):
    req = (b"POST /commands/ping HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + TOKEN.encode()
           + b"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    socks = []
    refused_connect = 0
    for i in range(n):
        s = socket.socket()
        s.bind(source(i))
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        except OSError:
            refused_connect += 1
            s.close()
            continue
        socks.append(s)
    t0 = time.time()
    pending = {s.fileno(): s for s in socks}
    sent = set()
    answers = {}
    buf = {fd: b"" for fd in pending}
    poller = select.poll()
    for fd in pending:
        poller.register(fd, select.POLLOUT | select.POLLIN)
    while pending and time.time() - t0 < 60:
        for fd, ev in poller.poll(1000):
            s = pending.get(fd)
            if s is None:
                continue
            if ev & select.POLLOUT and fd not in sent:
                try:
                    s.send(req)
                except OSError:
                    pass
                sent.add(fd)
                poller.modify(fd, select.POLLIN)
                continue
            try:
                chunk = s.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                chunk = b""
            if chunk:
                buf[fd] += chunk
                continue
            status = buf[fd].split(b" ", 2)[1].decode() if buf[fd].startswith(b"HTTP/") else "closed"
            answers[status] = answers.get(status, 0) + 1
            poller.unregister(fd)
            s.close()
            del pending[fd]
    for s in pending.values():
        answers["unfinished"] = answers.get("unfinished", 0) + 1
        s.close()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    after, _ = post(conn, "ping")
    conn.close()
    print(f"{label:6s} {n} at once in {time.time() - t0:.2f} s: {dict(sorted(answers.items()))}"
          f", connect refused {refused_connect}; a ping afterwards: {after}")


def mixed(peers, n, printer_port):
    pid = peers.hub.pid
    done = [0]
    lock = threading.Lock()
    rss_at = {}
    receipt = base64.b64encode(b"\x1b@" + b"Article 1          2 x 1.25\n" * 20 + b"\x1dV\x00").decode()
    errors = [0]

    def client(k):
        conn = http.client.HTTPConnection("127.0.0.1", peers.hub_port, timeout=30)
        i = k
        while True:
            with lock:
                if done[0] >= n:
                    break
                done[0] += 1
                count = done[0]
                if count == n // 10:
                    rss_at["first"] = proc_status(pid)[1]
            kind = i % 6
            if kind == 0:
                st, _ = post(conn, "ping")
            elif kind == 1:
                st, _ = post(conn, "list_commands")
            elif kind == 2:
                st, _ = post(conn, "add_socket_printer",
                             {"name": "p%d" % (i % 50), "ip": "127.0.0.1", "port": 9100})
            elif kind == 3:
                st, _ = post(conn, "remove_socket_printer", {"name": "p%d" % (i % 50)})
            elif kind == 4:
                st, _ = post(conn, "set_printer_alias", {"alias": "a%d" % (i % 50), "printer": "bench"})
            else:
                st, body = post(conn, "escpos", {"printer": "bench", "content": receipt})
                if b'"output":"Sent"' not in body:
                    st = -1
            if st != 200:
                with lock:
                    errors[0] += 1
                    if errors[0] <= 3:
                        print("  failed:", ["ping", "list_commands", "add", "remove", "alias", "escpos"][kind], st)
            i += 8
        conn.close()

    t0 = time.time()
    threads = [threading.Thread(target=client, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    end_threads, end_rss = proc_status(pid)
    print(f"mixed  {n} requests in {time.time() - t0:.1f} s, failures {errors[0]}; "
          f"RSS after {n // 10}: {rss_at['first'] / 1024:.1f} MB, after {n}: {end_rss / 1024:.1f} MB, "
          f"ratio {end_rss / rss_at['first']:.3f}; threads at the end {end_threads}")


def stuck(peers, jobs, healthy_port):
    """One printer stalls; how the others and the abandoned jobs fare."""
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(256)
    stuck_port = srv.getsockname()[1]
    held, got = [], []
    reading = threading.Event()

    def serve():
        while True:
            try:
                c, _ = srv.accept()
            except OSError:
                return
            held.append(c)
            threading.Thread(target=drain, args=(c,), daemon=True).start()

    def drain(c):
        reading.wait()
        n = 0
        try:
            while True:
                b = c.recv(1 << 20)
                if not b:
                    break
                n += len(b)
        except OSError:
            pass
        got.append(n)

    threading.Thread(target=serve, daemon=True).start()
    conn = http.client.HTTPConnection("127.0.0.1", peers.hub_port, timeout=60)
    for name, port in (("stuck", stuck_port), ("healthy", healthy_port)):
        post(conn, "add_socket_printer", {"name": name, "ip": "127.0.0.1", "port": port})
    small = base64.b64encode(b"\x1b@" + b"Article 1          2 x 1.25\n" * 20 + b"\x1dV\x00").decode()

    def healthy(n):
        times = []
        for _ in range(n):
            t0 = time.time()
            st, body = post(conn, "escpos", {"printer": "healthy", "content": small})
            if st == 200 and b'"output":"Sent"' in body:
                times.append((time.time() - t0) * 1e3)
        return times

    before = healthy(200)
    raw = b"\x1b@" + os.urandom(4 << 20)  # a raster receipt
    large = base64.b64encode(raw).decode()
    answers = {}
    lock = threading.Lock()

    def caller():
        c = http.client.HTTPConnection("127.0.0.1", peers.hub_port, timeout=10)
        try:
            _, body = post(c, "escpos", {"printer": "stuck", "content": large})
            what = json.loads(body).get("error") or "Sent"
        except (OSError, http.client.HTTPException):
            what = "caller gave up"
        c.close()
        with lock:
            answers[what] = answers.get(what, 0) + 1

    callers = [threading.Thread(target=caller) for _ in range(jobs)]
    for t in callers:
        t.start()
    time.sleep(1)
    during = healthy(200)
    t0 = time.time()
    st, body = post(conn, "printer_status", {"name": "healthy"})
    status_ms = (time.time() - t0) * 1e3
    for t in callers:
        t.join()
    _, peak = proc_status(peers.hub.pid)
    with open("/proc/%d/status" % peers.hub.pid) as f:
        hwm = next(int(l.split()[1]) for l in f if l.startswith("VmHWM"))
    reading.set()
    time.sleep(45)  # the running stuck job's write deadline, and then some
    srv.close()
    b50, b99, d50, d99 = pct(before, .5), pct(before, .99), pct(during, .5), pct(during, .99)
    print(f"stuck  {jobs} jobs of {len(raw) / 1e6:.1f} MB to a printer that never reads, callers give up after 10 s")
    print(f"       healthy receipt p50 {b50:.2f} ms p99 {b99:.2f} ms before; p50 {d50:.2f} ms p99 {d99:.2f} ms "
          f"during ({len(during)}/200 sent); ratio p50 {d50 / b50:.2f}x p99 {d99 / b99:.2f}x")
    print(f"       printer_status of the healthy printer during: {status_ms:.1f} ms (status {st})")
    print(f"       stuck callers answered: {answers}")
    print(f"       connections the stuck printer saw: {len(held)}; whole jobs it received once "
          f"reading again: {sum(1 for n in got if n >= len(raw))} of {jobs}")
    print(f"       hub peak RSS {hwm / 1024:.1f} MB")
    conn.close()


def sink_printer():
    """A loopback printer that reads and forgets every job."""
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(256)

    def serve():
        while True:
            c, _ = srv.accept()
            threading.Thread(target=drain, args=(c,), daemon=True).start()

    def drain(c):
        while c.recv(1 << 16):
            pass
        c.close()

    threading.Thread(target=serve, daemon=True).start()
    return srv.getsockname()[1]


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    build, what = sys.argv[1], sys.argv[2]
    args = [int(a) for a in sys.argv[3:]]
    printer_port = sink_printer() if what in ("mixed", "stuck") else None
    printers = {"bench": {"ip": "127.0.0.1", "port": printer_port}} if printer_port else None
    peers = Peers(build, printers)
    try:
        if what == "hold":
            idle_n, slow_n, secs = (args + [1000, 200, 45][len(args):])[:3]
            h = hold(peers, peers.hub_port, "hub", idle_n, slow_n, secs, peers.hub.pid)
            n = hold(peers, peers.nginx_port, "nginx", idle_n, slow_n, secs)
            print(f"ratio hub/nginx ping p99 under the same load: {h / n:.2f}")
        elif what == "burst":
            count = args[0] if args else 3000
            burst(peers.hub_port, "hub", count)
            burst(peers.nginx_port, "nginx", count)
            th, rss = proc_status(peers.hub.pid)
            print(f"hub afterwards: threads {th}, RSS {rss / 1024:.1f} MB")
        elif what == "mixed":
            mixed(peers, args[0] if args else 100000, printer_port)
        elif what == "stuck":
            stuck(peers, args[0] if args else 64, printer_port)
        else:
            raise SystemExit(__doc__)
    finally:
        peers.close()


if __name__ == "__main__":
    main()
