#!/usr/bin/env python3
"""The p99 of a small static GET while big requests are in flight on the same server.

    under_load.py PORT DOCS SECONDS

Load, repeated until the measurement ends: ten GETs of different ~5 MB text documents
with Accept-Encoding gzip (each file's time is moved first, so no cache holds its
compressed form), a 60 MB POST sent at full speed to a static document, and a 60 MB PUT
streamed slowly (2 MB every 100 ms). Meanwhile wrk, one connection, asks for the 1 KB
document; its latency percentiles are printed as "p50_ms p99_ms requests".
"""
import http.client
import os
import re
import socket
import subprocess
import sys
import threading
import time

port, docs, seconds = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
stop = threading.Event()
body = os.urandom(2 * 1024 * 1024) * 30  # 60 MB


def big_gets(i):
    path = os.path.join(docs, f"big{i}.txt")
    while not stop.is_set():
        os.utime(path)
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        c.request("GET", f"/big{i}.txt", headers={"Accept-Encoding": "gzip"})
        c.getresponse().read()
        c.close()


def upload(method, target, pause):
    while not stop.is_set():
        s = socket.create_connection(("127.0.0.1", port), timeout=60)
        s.sendall(f"{method} {target} HTTP/1.1\r\nHost: b\r\nConnection: close\r\n"
                  f"Content-Length: {len(body)}\r\n\r\n".encode())
        try:
            for at in range(0, len(body), 2 * 1024 * 1024):
                if stop.is_set():
                    break
                s.sendall(body[at:at + 2 * 1024 * 1024])
                if pause:
                    time.sleep(pause)
            while s.recv(65536):
                pass
        except OSError:
            pass  # refused early and closed: the next round starts
        s.close()


threads = [threading.Thread(target=big_gets, args=(i,), daemon=True) for i in range(10)]
threads.append(threading.Thread(target=upload, args=("POST", "/1k.bin", 0), daemon=True))
threads.append(threading.Thread(target=upload, args=("PUT", "/incoming/up.bin", 0.1), daemon=True))
for t in threads:
    t.start()
time.sleep(0.5)  # the load is under way
out = subprocess.run(["wrk", "-t1", "-c1", f"-d{seconds}s", "--latency", f"http://127.0.0.1:{port}/1k.bin"],
                     capture_output=True, text=True).stdout
stop.set()


def ms(v):
    n, unit = re.match(r"([\d.]+)(\w+)", v).groups()
    return float(n) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


p50 = next(ms(l.split()[1]) for l in out.splitlines() if l.strip().startswith("50%"))
p99 = next(ms(l.split()[1]) for l in out.splitlines() if l.strip().startswith("99%"))
requests = next(l.split()[0] for l in out.splitlines() if "requests in" in l)
print(f"{p50:.3f} {p99:.3f} {requests}")
