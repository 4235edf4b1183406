#!/usr/bin/env python3
"""Start-up time and idle memory of the headless hub, side by side with nginx.

Start-up time: from spawning the process to the first successful TCP
connect on its port (polled). Idle memory: resident set size (VmRSS) once it
accepts connections and has answered one request; for nginx the master and
its one worker together.

Usage: bench/startup.py BUILD_DIR [runs]
"""
import os, shutil, signal, socket, statistics, subprocess, sys, tempfile, time, urllib.request

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def wait_accepting(port, proc, limit=10.0):
    t_end = time.perf_counter() + limit
    while time.perf_counter() < t_end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return time.perf_counter()
        except OSError:
            if proc.poll() is not None: raise RuntimeError("exited early")
    raise RuntimeError("never accepted")

def rss_kib(pids):
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"): total += int(line.split()[1])
    return total

def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f: return [int(x) for x in f.read().split()]
    except OSError: return []

def run_hub(binary, home):
    port = free_port()
    env = {"HOME": home, "PATH": "/usr/bin:/bin", "HUB_TOKEN": "t", "HUB_ID": "h", "COMPANY_SLUG": "c"}
    t0 = time.perf_counter()
    p = subprocess.Popen([binary, "-show-gui=false", "-host", "127.0.0.1", "-port", str(port)],
                         env=env, stderr=subprocess.DEVNULL)
    t1 = wait_accepting(port, p)
    req = urllib.request.Request(f"http://127.0.0.1:{port}/commands/ping", data=b"{}",
                                 headers={"Authorization": "Bearer t"})
    urllib.request.urlopen(req).read()
    rss = rss_kib([p.pid])
    p.send_signal(signal.SIGTERM); p.wait()
    return (t1 - t0) * 1000, rss

def run_nginx(tmp):
    port = free_port()
    conf = os.path.join(tmp, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""worker_processes 1; error_log {tmp}/error.log; pid {tmp}/nginx.pid;
events {{ worker_connections 1024; }}
http {{ access_log off; client_body_temp_path {tmp}; proxy_temp_path {tmp};
  fastcgi_temp_path {tmp}; uwsgi_temp_path {tmp}; scgi_temp_path {tmp};
  server {{ listen 127.0.0.1:{port}; location / {{ return 200 "pong\\n"; }} }} }}
""")
    t0 = time.perf_counter()
    p = subprocess.Popen(["nginx", "-p", tmp, "-c", conf, "-g", "daemon off;"],
                         stderr=subprocess.DEVNULL)
    t1 = wait_accepting(port, p)
    urllib.request.urlopen(f"http://127.0.0.1:{port}/").read()
    rss = rss_kib([p.pid] + children(p.pid))
    p.send_signal(signal.SIGQUIT); p.wait()
    return (t1 - t0) * 1000, rss

def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    binary = os.path.join(build, "hub")
    results = {"hub": [], "nginx": []}
    with tempfile.TemporaryDirectory() as tmp:
        for _ in range(runs):
            results["hub"].append(run_hub(binary, tmp))
            results["nginx"].append(run_nginx(tmp))
    med = {k: (statistics.median(x[0] for x in v), statistics.median(x[1] for x in v))
           for k, v in results.items()}
    for k, (ms, kib) in med.items():
        print(f"{k:6s} start-to-accept median {ms:7.2f} ms   idle RSS median {kib/1024:6.2f} MiB")
    print(f"ratio hub/nginx: start {med['hub'][0]/med['nginx'][0]:.2f}x, "
          f"RSS {med['hub'][1]/med['nginx'][1]:.2f}x   ({runs} runs each, interleaved)")

if __name__ == "__main__":
    main()
