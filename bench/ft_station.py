#!/usr/bin/env python3
"""Station benchmark: what a station costs while its positions wait.

Usage: python3 bench/ft_station.py BUILD_DIR [--seconds S] [--positions N]

`ft --station` is started on a pseudo-terminal of its own (TERM=xterm, 80 x 24)
with N positions (4 by default) and no handset in any of them, twice:

1. fixed lines: each position a pseudo-terminal that this script holds the
   far end of and never answers, as a line whose handset is not placed yet.
   The station asks each the verify command every 500 ms at the run's rate.
   Over S seconds (5 by default) after a second to settle, it reports the CPU
   of the station (utime + stime of /proc/PID/stat in clock ticks, and the
   nanoseconds of /proc/PID/schedstat) and the verify frames that reached
   each line per second, from the time between the first and the last
   (target: at most 2);
2. devices not there: each position a path that leads nowhere (a USB adapter
   not plugged in); the station tries to open each every 500 ms. The same
   CPU figures.

The target of both is 0 clock ticks over the S seconds: between two tries the
station sleeps in poll() with the keyboard. A clock tick (10 ms) is charged
to the process that runs when it falls, so a station that uses about 1 ms of
CPU in 5 s (the tries themselves) is charged one now and then; the
nanoseconds of schedstat are the measure of what it uses.
"""

import argparse
import fcntl
import os
import pty
import select
import struct
import subprocess
import sys
import tempfile
import termios
import time

from ft_run import sched_ns, stat_ticks  # the CPU of a process, as the run benchmark reads it

VERIFY = bytes([0x02, 0x0F, 0x01, 0x01, 0xEC])


def raw_line():
    """A pty pair as a serial line: this end kept, the far end's path."""
    master, slave = os.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[0] = attrs[1] = attrs[3] = 0
    attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    os.set_blocking(master, False)
    return master, slave, os.ttyname(slave)


def drain(fd):
    got = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except (BlockingIOError, OSError):
            return got
        if not chunk:
            return got
        got += chunk


def start_station(ft, sequence, devices):
    pid, terminal = pty.fork()
    if pid == 0:
        args = [ft, "--station", sequence, "--no-db"]
        for d in devices:
            args += ["--device", d]
        env = dict(os.environ, TERM="xterm")
        os.execve(ft, args, env)
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    os.set_blocking(terminal, False)
    return pid, terminal


def measure(ft, sequence, devices, masters, seconds):
    pid, terminal = start_station(ft, sequence, devices)
    try:
        deadline = time.monotonic() + 1.0  # settle: the screen drawn, the lines opened
        while time.monotonic() < deadline:
            drain(terminal)
            for m in masters:
                drain(m)
            time.sleep(0.05)
        ticks, ns = stat_ticks(pid), sched_ns(pid)
        arrivals = [[] for _ in masters]  # when each verify frame came, per line
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            ready, _, _ = select.select(masters + [terminal], [], [], max(deadline - time.monotonic(), 0))
            now = time.monotonic()
            for fd in ready:
                got = drain(fd)
                if fd != terminal:
                    arrivals[masters.index(fd)] += [now] * got.count(VERIFY)
        ticks, ns = stat_ticks(pid) - ticks, sched_ns(pid) - ns
        # Frames per second from the time between the first and the last.
        rates = [(len(t) - 1) / (t[-1] - t[0]) if len(t) > 1 and t[-1] > t[0] else 0.0 for t in arrivals]
        return ticks, ns, rates
    finally:
        os.write(terminal, b"qy")
        time.sleep(0.3)
        try:
            os.kill(pid, 15)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)
        os.close(terminal)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--positions", type=int, default=4)
    a = parser.parse_args()
    ft = os.path.join(os.path.abspath(a.build), "ft")
    with tempfile.TemporaryDirectory() as tmp:
        sequence = os.path.join(tmp, "s.seq")
        with open(sequence, "w") as f:
            f.write("identify\nkey 1\nexpect ok\n")

        lines = [raw_line() for _ in range(a.positions)]
        ticks, ns, rates = measure(ft, sequence, [p for _, _, p in lines], [m for m, _, _ in lines], a.seconds)
        for m, s, _ in lines:
            os.close(m)
            os.close(s)
        shown = ", ".join(f"{r:.2f}" for r in rates)
        print(f"fixed lines, {a.positions} positions waiting, {a.seconds:g} s: "
              f"station {ticks} clock ticks, {ns / 1e6:.3f} ms CPU; verify frames per second per position: {shown}")

        absent = [os.path.join(tmp, f"ttyUSB{i}") for i in range(a.positions)]
        ticks, ns, _ = measure(ft, sequence, absent, [], a.seconds)
        print(f"devices not there, {a.positions} positions waiting, {a.seconds:g} s: "
              f"station {ticks} clock ticks, {ns / 1e6:.3f} ms CPU")
        # By construction two asks are at least 500 ms apart; reading them here adds a little jitter.
        return 0 if max(rates, default=0) <= 2.02 else 1


if __name__ == "__main__":
    sys.exit(main())
