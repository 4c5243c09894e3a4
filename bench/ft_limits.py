#!/usr/bin/env python3
"""Limits-file benchmark: what a measure step costs with its limits on its
line and with them from a limits file.

Usage: python3 bench/ft_limits.py BUILD_DIR [--steps N] [--repeats N]

Three sequences run on one simulated handset (`ft --run ... --simulate
--no-db`), in turn, --repeats times each: the set-up alone (identify, the RF
status), the same followed by --steps measures with LOW..HIGH on each line,
and the same measures taking their limits, unit and marginal band from a
limits file. The median wall time of each, less the set-up's, divided by
--steps is the cost of one measure step; the two should be within 10 %.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

SETUP = "identify\nkey 6\nkey K\n"
LIMITS = """version = "bench"
[variant.base]
tac = ["35891200"]
tx_power = { low = 0, high = 31, unit = "dB", marginal = 2 }
"""


def timed_run(ft, sequence):
    start = time.monotonic()
    done = subprocess.run([ft, "--run", sequence, "--simulate", "--no-db"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    elapsed = time.monotonic() - start
    if done.returncode != 0:
        sys.exit(f"ft --run {sequence} ended with status {done.returncode}: {done.stderr}")
    return elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--steps", type=int, default=2000)
    ap.add_argument("--repeats", type=int, default=7)
    args = ap.parse_args()
    ft = os.path.join(args.build, "ft")
    with tempfile.TemporaryDirectory() as work:
        files = {
            "set-up": SETUP,
            "inline": SETUP + 'measure tx_power "Transmit power: {}" 0..31 dB\n' * args.steps,
            "file": "limits limits.toml\n" + SETUP + 'measure tx_power "Transmit power: {}"\n' * args.steps,
        }
        with open(os.path.join(work, "limits.toml"), "w") as f:
            f.write(LIMITS)
        for name, text in files.items():
            with open(os.path.join(work, name + ".seq"), "w") as f:
                f.write(text)
        times = {name: [] for name in files}
        for _ in range(args.repeats):
            for name in files:
                times[name].append(timed_run(ft, os.path.join(work, name + ".seq")))
    median = {name: statistics.median(t) for name, t in times.items()}
    print(f"set-up alone: {median['set-up'] * 1e3:.1f} ms (median of {args.repeats})")
    per_step = {}
    for name in ("inline", "file"):
        per_step[name] = (median[name] - median["set-up"]) / args.steps
        print(f"{args.steps} measures, limits {'on the line' if name == 'inline' else 'from the file'}: "
              f"{median[name] * 1e3:.1f} ms, {per_step[name] * 1e6:.1f} us a step")
    print(f"file against line: {per_step['file'] / per_step['inline']:.2f}")


if __name__ == "__main__":
    main()
