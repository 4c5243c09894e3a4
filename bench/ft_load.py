#!/usr/bin/env python3
"""End-to-end benchmarks: ft against ft-sim over pseudo-terminals.

Usage: python3 bench/ft_load.py BUILD_DIR [RUN...] [options]

Runs (all of them when none is named):
  flood     ft-sim answers one DSP memory read (0x3B, 122 words: 250-byte
            frames) --frames times, back to back; ft decodes and displays each
            on its terminal, a pty that this script drains.
  files     ft-sim answers one MMI large record read (0x55, 4092 data bytes:
            4103-byte frames) --records times; ft saves each to a file, the
            name typed at each prompt.
  idle      ft --simulate left untouched for --idle-seconds: CPU of ft and of
            its ft-sim, each on its own.
  syscalls  strace on ft while --syscall-frames 250-byte frames arrive
            --gap-ms apart (so none are coalesced): system calls per frame.

The line rate it compares with is 115200 baud, 8N1: 11,520 bytes a second.
CPU times come from /proc/PID/schedstat (nanoseconds), peak memory from
VmHWM in /proc/PID/status, read at the end of the run while ft still runs.
(getrusage of the child is no use here: its maxrss carries over exec, so it
would show this script's own size from before the fork.)
"""

import argparse
import errno
import fcntl
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

LINE_RATE = 11520.0  # bytes a second at 115200 baud, 8N1
MIB = float(1 << 20)

PROMPT = b"Select command >> "
BLOCK_END = b"Command OK"
ERROR = b"ERROR"
FILE_PROMPT = b"Enter filename for data file: "

DSP_WORDS = 122
DSP_FRAME = 6 + 2 * DSP_WORDS  # header, direction, command, length, data, error, checksum
RECORD_DATA = 4092
RECORD_FRAME = 7 + 4 + RECORD_DATA  # two-byte length; record number and length first
TIMEOUT = [600.0]  # seconds a run may take (--timeout)
WRAP = []  # put in front of ft (--wrap), e.g. a profiler


def cpu_seconds(pid):
    """CPU time (user + system) of a process so far."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


class Terminal:
    """A program on a pseudo-terminal of its own (80x24); counts markers in its output."""

    def __init__(self, argv, markers, cwd=None):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        pid = os.fork()
        if pid == 0:  # the child: the pty becomes its controlling terminal
            try:
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(slave, fd)
                os.closerange(3, 1 << 16)  # nothing of ours is left open in it
                if cwd:
                    os.chdir(cwd)
                os.execv(argv[0], argv)
            finally:
                os._exit(127)
        os.close(slave)
        os.set_blocking(master, False)
        self.pid = pid
        self.fd = master
        self.counts = {m: 0 for m in markers}
        self.keep = max(len(m) for m in markers) - 1
        self.tail = b""
        self.recent = b""
        self.screen_bytes = 0
        self.closed = False
        self.rusage = None
        self.status = None

    def type(self, keys):
        os.write(self.fd, keys)

    def pump(self, timeout):
        """Reads what the program wrote, waiting up to `timeout` seconds for the first bytes."""
        if self.closed:
            time.sleep(timeout)
            return
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return
        while True:
            try:
                chunk = os.read(self.fd, 1 << 16)
            except BlockingIOError:
                return
            except OSError as e:
                if e.errno == errno.EIO:  # the program has closed its terminal
                    self.closed = True
                    return
                raise
            if not chunk:
                self.closed = True
                return
            self.take(chunk)

    def take(self, chunk):
        self.screen_bytes += len(chunk)
        data = self.tail + chunk
        for m in self.counts:
            self.counts[m] += data.count(m) - self.tail.count(m)
        self.tail = data[-self.keep:] if self.keep > 0 else b""
        self.recent = (self.recent + chunk)[-4096:]

    def wait_count(self, marker, n, timeout=30.0, on_pump=None):
        deadline = time.monotonic() + timeout
        while self.counts[marker] < n:
            if time.monotonic() > deadline or self.closed:
                raise RuntimeError(
                    f"waited for {n} x {marker!r}, saw {self.counts[marker]}; screen ends:\n"
                    + self.recent.decode("latin-1")
                )
            self.pump(0.05)
            if on_pump is not None:
                on_pump()

    def wait_exit(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pid, status, rusage = os.wait4(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = os.waitstatus_to_exitcode(status)
                self.rusage = rusage
                return self.status
            self.pump(0.02)
        os.kill(self.pid, signal.SIGKILL)
        _, status, self.rusage = os.wait4(self.pid, 0)
        self.status = os.waitstatus_to_exitcode(status)
        raise RuntimeError("the program did not end; killed")

    def close(self):
        """Ends the program if it still runs, and closes its terminal."""
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGTERM)
                os.wait4(self.pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
        os.close(self.fd)


class Simulator:
    """ft-sim on a new pty; `path` is the device for ft to open."""

    def __init__(self, build, args):
        self.proc = subprocess.Popen([os.path.join(build, "ft-sim")] + args, stdout=subprocess.PIPE)
        self.path = self.proc.stdout.readline().decode().strip()
        if not self.path:
            raise RuntimeError("ft-sim printed no device path")
        self.pid = self.proc.pid

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait(10)


def ft_on_simulator(build, sim, markers, cwd=None):
    ft = Terminal(WRAP + [os.path.join(build, "ft"), "--device", sim.path, "-b115200"], markers, cwd)
    try:
        ft.wait_count(PROMPT, 1)
    except Exception:
        ft.close()
        raise
    return ft


def report(title, rows):
    print(f"\n== {title}")
    width = max(len(name) for name, _ in rows)
    for name, value in rows:
        print(f"  {name:<{width}}  {value}")


def verdict(ok):
    return "met" if ok else "MISSED"


def flood_figures(frames, frame_bytes, wall, ft_cpu, sim_cpu, driver_cpu, hwm_kib, screen_bytes):
    received = frames * frame_bytes
    rate = received / wall
    per_mib = ft_cpu / (received / MIB)
    return [
        ("frames", f"{frames} of {frame_bytes} bytes ({received / MIB:.2f} MiB)"),
        ("wall time", f"{wall:.3f} s"),
        ("frames per second", f"{frames / wall:,.0f}"),
        ("bytes per second", f"{rate:,.0f} = {rate / LINE_RATE:.1f} x the 115200-baud line"),
        ("ft CPU", f"{ft_cpu:.3f} s = {per_mib:.4f} CPU s per MiB received ({ft_cpu / wall:.0%} of one core)"),
        ("ft-sim CPU", f"{sim_cpu:.3f} s"),
        ("this script's CPU", f"{driver_cpu:.3f} s (draining {screen_bytes / MIB:.1f} MiB of screen)"),
        ("ft peak memory", f"VmHWM {hwm_kib / 1024:.2f} MiB"),
    ]


def measured_run(ft, sim, keys, blocks, on_pump=None):
    """Types the keys that start a flood, waits for `blocks` downlink blocks
    and ends ft. Returns wall time, the CPU of ft, of ft-sim and of this
    script, ft's VmHWM (KiB), the errors shown and the screen bytes drained."""
    errors0 = ft.counts[ERROR]
    screen0 = ft.screen_bytes
    ft_cpu0, sim_cpu0, me0 = cpu_seconds(ft.pid), cpu_seconds(sim.pid), time.process_time()
    t0 = time.monotonic()
    ft.type(keys)
    ft.wait_count(BLOCK_END, blocks, timeout=TIMEOUT[0], on_pump=on_pump)
    wall = time.monotonic() - t0
    ft_cpu, sim_cpu = cpu_seconds(ft.pid) - ft_cpu0, cpu_seconds(sim.pid) - sim_cpu0
    driver_cpu = time.process_time() - me0
    hwm = status_kib(ft.pid, "VmHWM")
    ft.pump(0.2)
    errors = ft.counts[ERROR] - errors0
    ft.type(b"00")
    ft.wait_exit()
    return wall, ft_cpu, sim_cpu, driver_cpu, hwm, errors, ft.screen_bytes - screen0


def run_flood(build, frames):
    sim = Simulator(build, ["--no-noise", "--rate", "115200", "--flood", f"3B={frames}"])
    try:
        ft = ft_on_simulator(build, sim, [PROMPT, BLOCK_END, ERROR, b"number of words: "])
    except Exception:
        sim.stop()
        raise
    try:
        ft.type(b"6")
        ft.wait_count(PROMPT, 2)
        ft.type(b"L")
        ft.wait_count(b"number of words: ", 1)
        wall, ft_cpu, sim_cpu, driver_cpu, hwm, errors, screen = measured_run(
            ft, sim, f"0 {DSP_WORDS}\r".encode(), frames)
    finally:
        sim.stop()
        ft.close()
    if errors:
        raise RuntimeError(f"ft reported {errors} errors during the flood")
    rows = flood_figures(frames, DSP_FRAME, wall, ft_cpu, sim_cpu, driver_cpu, hwm, screen)
    rate = frames * DSP_FRAME / wall
    rows.append(("target: >= 100 x line", verdict(rate >= 100 * LINE_RATE)))
    rows.append(("target: peak < 8 MiB", verdict(hwm < 8 * 1024)))
    report(f"flood: {frames} DSP memory dumps (0x3B) decoded and displayed", rows)
    return rate >= 100 * LINE_RATE and hwm < 8 * 1024


def run_files(build, records, directory):
    made = directory is None
    if made:
        directory = tempfile.mkdtemp(prefix="ft-load-", dir=os.path.abspath(build))
    sim = Simulator(build, ["--no-noise", "--rate", "115200", "--flood", f"55={records}"])
    markers = [PROMPT, BLOCK_END, ERROR, FILE_PROMPT, b"Enter record number: ", b"Enter data length (bytes): "]
    try:
        ft = ft_on_simulator(build, sim, markers, cwd=directory)
    except Exception:
        sim.stop()
        raise
    answered = [0]

    def answer_prompts():
        while answered[0] < ft.counts[FILE_PROMPT]:
            answered[0] += 1
            ft.type(f"record-{answered[0]:06d}.txt\r".encode())

    try:
        ft.type(b"8")
        ft.wait_count(PROMPT, 2)
        ft.type(b"P")
        ft.wait_count(b"Enter record number: ", 1)
        ft.type(b"2\r")
        ft.wait_count(b"Enter data length (bytes): ", 1)
        wall, ft_cpu, sim_cpu, driver_cpu, hwm, errors, screen = measured_run(
            ft, sim, f"{RECORD_DATA}\r".encode(), records, answer_prompts)
    finally:
        sim.stop()
        ft.close()
    saved = sorted(n for n in os.listdir(directory) if n.startswith("record-"))
    sizes = {os.path.getsize(os.path.join(directory, n)) for n in saved}
    if made:
        shutil.rmtree(directory)
    if errors or len(saved) != records or len(sizes) != 1:
        raise RuntimeError(f"{errors} errors, {len(saved)} files of {records}, sizes {sorted(sizes)}")
    rows = flood_figures(records, RECORD_FRAME, wall, ft_cpu, sim_cpu, driver_cpu, hwm, screen)
    rows.insert(1, ("files", f"{len(saved)} of {sizes.pop()} bytes each, in {'a temporary folder of' if made else ''} "
                             f"{os.path.abspath(build) if made else directory}"))
    rate = records * RECORD_FRAME / wall
    rows.append(("target: peak < 8 MiB", verdict(hwm < 8 * 1024)))
    report(f"files: {records} MMI large records (0x55) saved, one file each", rows)
    return hwm < 8 * 1024 and rate > 0


def run_idle(build, seconds):
    ft = Terminal([os.path.join(build, "ft"), "--simulate"], [PROMPT])
    try:
        ft.wait_count(PROMPT, 1)
        ft.pump(1.0)  # let both settle
        sims = children(ft.pid)
        if len(sims) != 1:
            raise RuntimeError(f"expected one ft-sim under ft, found {sims}")
        sim = sims[0]
        ft_cpu0, sim_cpu0 = cpu_seconds(ft.pid), cpu_seconds(sim)
        time.sleep(seconds)
        ft_cpu, sim_cpu = cpu_seconds(ft.pid) - ft_cpu0, cpu_seconds(sim) - sim_cpu0
        ft.type(b"0")
        ft.wait_exit()
    finally:
        ft.close()
    report(f"idle: ft --simulate untouched for {seconds:g} s", [
        ("ft CPU", f"{ft_cpu:.6f} s"),
        ("ft-sim CPU", f"{sim_cpu:.6f} s"),
        ("target: ft < 0.01 s in 10 s", verdict(ft_cpu * 10.0 / seconds < 0.01)),
    ])
    return ft_cpu * 10.0 / seconds < 0.01


CALL = re.compile(r"^(?:\d+ +)?(\w+)\((\d*)")


def strace_table(path):
    """{syscall: (calls, errors)} from a full strace log, with read split by
    descriptor: "read (fd N)". Resumed halves of a call are not counted twice."""
    table = {}
    with open(path) as f:
        for line in f:
            if "resumed>" in line:
                continue
            m = CALL.match(line)
            if not m:
                continue
            name = m.group(1)
            if name == "read":
                name = f"read (fd {m.group(2)})"
            calls, errors = table.get(name, (0, 0))
            failed = re.search(r"= -1 [A-Z]", line) is not None
            table[name] = (calls + 1, errors + (1 if failed else 0))
    return table


def run_syscalls(build, frames, gap_ms):
    if shutil.which("strace") is None:
        print("\n== syscalls: skipped (strace is not installed: apt-get install strace)")
        return True
    sim = Simulator(build, ["--no-noise", "--rate", "115200", "--flood", f"3B={frames}", "--flood-gap", str(gap_ms)])
    try:
        ft = ft_on_simulator(build, sim, [PROMPT, BLOCK_END, b"number of words: "])
    except Exception:
        sim.stop()
        raise
    out = tempfile.NamedTemporaryFile(prefix="ft-strace-", suffix=".txt", delete=False)
    out.close()
    tracer = None
    try:
        ft.type(b"6")
        ft.wait_count(PROMPT, 2)
        ft.type(b"L")
        ft.wait_count(b"number of words: ", 1)
        tracer = subprocess.Popen(["strace", "-f", "-p", str(ft.pid), "-o", out.name],
                                  stderr=subprocess.PIPE)
        tracer.stderr.readline()  # "strace: Process N attached"
        ft.type(f"0 {DSP_WORDS}\r".encode())
        ft.wait_count(BLOCK_END, frames, timeout=TIMEOUT[0])
        tracer.send_signal(signal.SIGINT)
        tracer.wait(10)
        tracer = None
        ft.type(b"00")
        ft.wait_exit()
    finally:
        if tracer is not None:
            tracer.kill()
        sim.stop()
        ft.close()
    table = strace_table(out.name)
    os.unlink(out.name)
    rows = [("frames", f"{frames} of {DSP_FRAME} bytes, {gap_ms} ms apart")]
    for name in sorted(table, key=lambda n: -table[n][0]):
        calls, errors = table[name]
        extra = f" ({errors / frames:.2f} failed)" if errors else ""
        rows.append((name, f"{calls / frames:.2f} per frame{extra}"))
    # The device is the descriptor read most; the terminal's reads are the
    # typed request, not per frame.
    device_reads = max((calls for name, (calls, _) in table.items() if name.startswith("read (fd ")), default=0)
    reads = device_reads / frames
    rows.append(("target: <= 2 device reads a frame", verdict(reads <= 2.0)))
    report("syscalls: strace -f on ft, one frame at a time", rows)
    return reads <= 2.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", help="the build directory (holds ft and ft-sim)")
    parser.add_argument("runs", nargs="*", metavar="RUN", help="flood, files, idle, syscalls (default: all)")
    parser.add_argument("--frames", type=int, default=20000, help="DSP memory dumps in the flood (20000)")
    parser.add_argument("--records", type=int, default=500, help="large records in the file run (500)")
    parser.add_argument("--dir", help="where the file run saves (default: a temporary folder in BUILD_DIR)")
    parser.add_argument("--idle-seconds", type=float, default=10.0)
    parser.add_argument("--syscall-frames", type=int, default=1000)
    parser.add_argument("--gap-ms", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=600.0, help="seconds a run may take (600)")
    parser.add_argument("--wrap", default="", help="a command put in front of ft, such as "
                        "'/usr/bin/perf record -g -o ft.perf' (its figures are then the wrapper's)")
    a = parser.parse_args()
    a.build = os.path.abspath(a.build)
    # ft keeps the lines typed at its prompts; the runs keep theirs in the build tree.
    os.environ.setdefault("XDG_STATE_HOME", os.path.join(a.build, "bench-state"))
    TIMEOUT[0] = a.timeout
    WRAP[:] = a.wrap.split()
    for program in ("ft", "ft-sim"):
        if not os.access(os.path.join(a.build, program), os.X_OK):
            parser.error(f"no {program} in {a.build}: build first")
    known = ["flood", "files", "idle", "syscalls"]
    for run in a.runs:
        if run not in known:
            parser.error(f"unknown run '{run}' (choose from {', '.join(known)})")
    runs = a.runs or known
    print(f"machine: {os.cpu_count()} cores, {cpu_model()}")
    ok = True
    for run in runs:
        if run == "flood":
            ok &= run_flood(a.build, a.frames)
        elif run == "files":
            ok &= run_files(a.build, a.records, a.dir)
        elif run == "idle":
            ok &= run_idle(a.build, a.idle_seconds)
        elif run == "syscalls":
            ok &= run_syscalls(a.build, a.syscall_frames, a.gap_ms)
    print("\nall targets met" if ok else "\nsome targets MISSED")
    return 0


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


if __name__ == "__main__":
    sys.exit(main())
