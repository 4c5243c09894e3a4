#!/usr/bin/env python3
"""Run-mode benchmark: one smoke run on 1 and on 32 simulated handsets.

Usage: python3 bench/ft_run.py BUILD_DIR [--repeats N] [--handsets N] [--wait-seconds S]

1. Wall time of `ft --run examples/smoke.seq --simulate 1` and of the same
   with --simulate 32 (ft-sim start-up, the children, the summary, all of
   it), the median of --repeats runs each, and their ratio. The sequences run
   at once on every handset, so the ratio should stay near 1 (at most 1.5).
   It is timed with ft-sim answering at once (--delay 0: the run is nothing
   but process start-up, which 32 handsets pay 32 times) and answering after
   20 ms (--delay 20, still far quicker than a real handset at 19200 baud,
   where a 250-byte answer alone takes 130 ms on the wire).
2. ft's CPU while a run waits: the smoke sequence followed by a `wait` step
   of --wait-seconds, on 1 and on 32 handsets. During the wait the CPU time of
   the ft that was started (utime + stime of /proc/PID/stat, in clock ticks,
   and the nanoseconds of /proc/PID/schedstat) and of its child ft processes
   is read twice, a second apart after the smoke steps are done: every wait
   is a poll() with a time-out, so none of them should use any.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SMOKE = os.path.join(HERE, "..", "examples", "smoke.seq")


def stat_ticks(pid):
    """utime + stime of a process, in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def sched_ns(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def children(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return found


def is_ft(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip() == "ft"
    except OSError:
        return False


def sim_env(delay_ms):
    env = dict(os.environ)
    env["FT_SIM_OPTIONS"] = f"--delay {delay_ms}" if delay_ms else ""
    return env


def timed_run(ft, handsets, work, delay_ms):
    start = time.monotonic()
    r = subprocess.run([ft, "--run", SMOKE, "--simulate", str(handsets), "--report", work + "/"],
                       cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=sim_env(delay_ms))
    wall = time.monotonic() - start
    if r.returncode != 0:
        sys.exit(f"ft --run on {handsets} handsets ended with status {r.returncode}: {r.stderr.decode()}")
    return wall


def waiting_cpu(ft, handsets, wait_seconds, work):
    seq = os.path.join(work, "smoke-wait.seq")
    with open(SMOKE) as f, open(seq, "w") as out:
        out.write(f.read() + f"\nwait {wait_seconds}s\n")
    p = subprocess.Popen([ft, "--run", seq, "--simulate", str(handsets), "--report", work + "/"],
                         cwd=work, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    # The smoke steps take well under a second even on 32 handsets; then all wait.
    time.sleep(min(2.0, wait_seconds / 3))
    kids = [c for c in children(p.pid) if is_ft(c)]
    pids = [p.pid] + kids
    before = {pid: (stat_ticks(pid), sched_ns(pid)) for pid in pids}
    time.sleep(1.0)
    after = {pid: (stat_ticks(pid), sched_ns(pid)) for pid in pids}
    p.stdout.read()
    status = p.wait()
    if status != 0:
        sys.exit(f"ft --run with a wait on {handsets} handsets ended with status {status}")
    parent = (after[p.pid][0] - before[p.pid][0], after[p.pid][1] - before[p.pid][1])
    kid_ticks = sum(after[k][0] - before[k][0] for k in kids)
    kid_ns = sum(after[k][1] - before[k][1] for k in kids)
    return parent, (kid_ticks, kid_ns), len(kids)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--handsets", type=int, default=32)
    ap.add_argument("--wait-seconds", type=int, default=5)
    ap.add_argument("--answer-delays", default="0,20",
                    help="ft-sim --delay values (ms before every answer) to time the runs with")
    a = ap.parse_args()
    ft = os.path.abspath(os.path.join(a.build, "ft"))
    with tempfile.TemporaryDirectory(prefix="ft-run-bench-") as work:
        for delay in [int(d) for d in a.answer_delays.split(",")]:
            single = [timed_run(ft, 1, work, delay) for _ in range(a.repeats)]
            many = [timed_run(ft, a.handsets, work, delay) for _ in range(a.repeats)]
            s, m = statistics.median(single), statistics.median(many)
            print(f"handset answers after {delay} ms:")
            print(f"  smoke run, 1 handset:   median {s * 1000:7.1f} ms (min {min(single) * 1000:.1f}, "
                  f"max {max(single) * 1000:.1f}) over {a.repeats} runs")
            print(f"  smoke run, {a.handsets} handsets: median {m * 1000:7.1f} ms (min {min(many) * 1000:.1f}, "
                  f"max {max(many) * 1000:.1f}) over {a.repeats} runs")
            print(f"  ratio {a.handsets} : 1 = {m / s:.2f} (at most 1.5 wanted)")
        for n in (1, a.handsets):
            (pt, pns), (kt, kns), kids = waiting_cpu(ft, n, a.wait_seconds, work)
            print(f"CPU during one second of `wait`, {n} handset(s): ft {pt} ticks ({pns} ns)"
                  + (f", its {kids} child ft processes {kt} ticks ({kns} ns) in all" if kids else ""))


if __name__ == "__main__":
    main()
