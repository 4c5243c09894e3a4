#!/usr/bin/env python3
"""Line view benchmark: the server time of each page of ft-line over an
archive, for the last 8 hours and for the whole archive, and 50 clients at
once.

Usage: python3 bench/ft_line.py BUILD_DIR --db PATH|URI [--requests N]
                                [--clients N] [--seconds S] [--simulated]
                                [--no-wrk] [--no-cache] [--periods Q,Q,...]

The archive is one that exists (bench/ has its generator; any archive of
schema version 4 or later will do). ft-line is started on it twice, on a free
loopback port: with --no-cache, so that every answer is made anew (the cold
figures), and as it runs by default, where a page asked for again within a
second, the archive unchanged, is the one made the first time (the shared
figures). Each page is asked for --requests times in turn, one at a time;
the server's own time of each answer is read from its Server-Timing header,
and the median and the 95th percentile are printed, with the size of the
answer. Then wrk (Debian's wrk) runs --clients connections for --seconds
against the line page and the runs page of the last 8 hours: requests a
second, the latency percentiles, and every error (socket errors, answers
other than 2xx).

The pages: the line (/), the runs (/runs), one measurement
(/measurement/NAME: the first the line names), one handset (/handset/ID: the
newest run's), each with period=8h and period=all; --simulated adds
simulated=1 (an archive of simulated handsets).
"""

import argparse
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(line, db, extra):
    port = free_port()
    p = subprocess.Popen([line, "--db", db, "--listen", f"127.0.0.1:{port}", "--threads", "16"] + extra,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    first = p.stdout.readline()
    if "http://" not in first:
        p.kill()
        sys.exit(f"ft-line did not start: {first!r}")
    return p, f"http://127.0.0.1:{port}"


def fetch(url):
    with urllib.request.urlopen(url, timeout=60) as r:
        body = r.read()
        timing = r.headers.get("Server-Timing", "")
    m = re.search(r"dur=([0-9.]+)", timing)
    return (float(m.group(1)) if m else float("nan")), len(body)


def percentile(values, p):
    v = sorted(values)
    k = max(0, min(len(v) - 1, int(round(p / 100.0 * len(v) + 0.5)) - 1))
    return v[k]


def pages(base, simulated, periods):
    extra = "&simulated=1" if simulated else ""
    line = json.loads(urllib.request.urlopen(base + "/api/line?period=all" + extra, timeout=120).read())
    name = line["measurements"][0] if line["measurements"] else "tx_power"
    handset = None
    for r in line["latest"]:
        handset = r.get("imei") or r.get("serial")
        if handset:
            break
    out = []
    for period in periods:
        q = f"?{period}{extra}"
        out += [("line", "/" + q), ("runs", "/runs" + q), ("measurement", f"/measurement/{name}" + q)]
        if handset:
            out.append(("handset", f"/handset/{urllib.request.quote(handset)}" + q))
    return out


def server_times(base, todo, requests):
    print(f"{'page':<40} {'median ms':>10} {'p95 ms':>10} {'bytes':>10}")
    for label, path in todo:
        times, size = [], 0
        for _ in range(requests):
            t, size = fetch(base + path)
            times.append(t)
        print(f"{path:<40} {statistics.median(times):>10.1f} {percentile(times, 95):>10.1f} {size:>10}")
        sys.stdout.flush()


def wrk(base, path, clients, seconds):
    done = subprocess.run(["wrk", "-t", "4", "-c", str(clients), "-d", f"{seconds}s", "--latency", "--timeout", "10s",
                           base + path], capture_output=True, text=True)
    print(f"wrk {clients} clients {seconds} s {path}")
    for line in done.stdout.splitlines():
        if re.search(r"Latency|50%|90%|99%|Requests/sec|requests in|Socket errors|Non-2xx", line):
            print("   " + line.strip())
    if "Non-2xx" not in done.stdout and "Socket errors" not in done.stdout:
        print("   errors: none")
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build")
    ap.add_argument("--db", required=True)
    ap.add_argument("--requests", type=int, default=30)
    ap.add_argument("--clients", type=int, default=50)
    ap.add_argument("--seconds", type=int, default=30)
    ap.add_argument("--simulated", action="store_true")
    ap.add_argument("--no-wrk", action="store_true")
    ap.add_argument("--no-cache", action="store_true", help="the cold figures only")
    ap.add_argument("--periods", default="period=8h,period=all",
                    help="the periods, as URL queries separated by commas (period=today, from=...&to=...)")
    a = ap.parse_args()
    line = os.path.join(a.build, "src", "line", "ft-line")
    runs = [("cold (--no-cache: every answer made anew)", ["--no-cache"]),
            ("shared (the default: one answer a second for each address)", [])]
    for label, extra in runs[:1] if a.no_cache else runs:
        p, base = start(line, a.db, extra)
        try:
            print(f"== {label}: {a.db}")
            todo = pages(base, a.simulated, a.periods.split(","))
            server_times(base, todo, a.requests)
            if not a.no_wrk:
                q = "?period=8h" + ("&simulated=1" if a.simulated else "")
                for path in ("/" + q, "/runs" + q):
                    wrk(base, path, a.clients, a.seconds)
        finally:
            p.terminate()
            p.wait(10)


if __name__ == "__main__":
    main()
