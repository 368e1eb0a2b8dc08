"""Reads at the sizes where the worker pool takes over (256,000 samples and up):
default W against one worker (W=1) in the same run, each in fresh processes.

Each process opens a 4-channel DS1000Z capture and, per window from sample 0,
times three loops: "warm" reads channel 1 back to back, "cold" reads it after
20 ms of idleness each time, "all" reads every channel back to back. Each loop
gives the median read time and the process's CPU time per read (every thread's,
the workers' included). After the last read the process sleeps 0.5 s and
reports the CPU it used meanwhile. A figure is the best of --processes fresh
processes (idle CPU: the worst). Ratios are against W=1.

Usage: python bench/bench_threshold.py [--workers W,W,...] [--processes P] [--dir DIR]
       (run under `taskset -c 0,1` for two processors)
"""

import argparse
import json
import os
import statistics
import tempfile
import time
from pathlib import Path

import numpy as np

from bench_read import four_channel_capture, in_fresh_process

WINDOWS = [256_000, 300_000, 500_000, 1_000_000, 3_000_000]
MODES = {"warm": 300, "cold": 60, "all": 300}  # reads per loop
COLD_PAUSE = 0.020


def child(path):
    import trazel

    capture = trazel.Trazel(path)
    capture.get_all_channels()  # every page of the capture resident, the pool started
    # Importing NumPy starts BLAS threads that spin for a while on every processor.
    time.sleep(0.5)
    figures = {}
    for window in WINDOWS:
        one = lambda: capture.get_channel_data(1, 0, window)  # noqa: E731
        reads = {"warm": one, "cold": one, "all": lambda: capture.get_all_channels(0, window)}
        for mode, count in MODES.items():
            read = reads[mode]
            read()
            times = []
            cpu = time.process_time()  # the idle stretches of "cold" count: workers spin in them
            for _ in range(count):
                if mode == "cold":
                    time.sleep(COLD_PAUSE)
                begin = time.perf_counter()
                result = read()
                times.append(time.perf_counter() - begin)
                del result
            cpu = time.process_time() - cpu
            figures[f"{window}/{mode}"] = {"median": statistics.median(times), "cpu": cpu / count}
    idle = time.process_time()
    time.sleep(0.5)
    figures["idle"] = time.process_time() - idle
    print(json.dumps(figures))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", default="C,1,64", help="worker counts, each compared with W=1 "
                                                          "(C: the processors)")
    parser.add_argument("--processes", type=int, default=3, help="fresh processes per worker count")
    parser.add_argument("--dir", help="where to write the capture (default: a temporary directory)")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        return child(args.child)

    c = len(os.sched_getaffinity(0))
    counts = list(dict.fromkeys([c if w.strip() == "C" else int(w) for w in args.workers.split(",")] + [1]))
    print(f"NumPy {np.__version__}, C = {c} processors, W = {counts}; 4-channel DS1000Z, windows from sample 0; "
          f"best of {args.processes} fresh processes, each the median of {MODES['warm']} warm, {MODES['cold']} cold "
          f"(after {COLD_PAUSE * 1e3:g} ms idle) and {MODES['all']} all-channel reads")
    results = {w: [] for w in counts}
    with tempfile.TemporaryDirectory(dir=args.dir) as work:
        path = four_channel_capture(Path(work) / "threshold.wfm", max(WINDOWS), np.random.default_rng(1))
        for _ in range(args.processes):
            for w in counts:  # in turns, so that every W sees the same load
                env = dict(os.environ, TRAZEL_NUM_THREADS=str(w), OPENBLAS_NUM_THREADS="1")
                results[w].append(in_fresh_process(__file__, [path], env))

    def best(w, key, field):
        return min(r[key][field] for r in results[w])

    print(f"{'W':>4} {'window':>10} | {'warm us':>8} {'ratio':>6} | {'cold us':>8} {'ratio':>6} | "
          f"{'all us':>8} {'ratio':>6} | {'CPU/read us: warm':>17} {'cold':>6} {'all':>6}")
    for w in counts:
        for window in WINDOWS:
            cells = []
            for mode in MODES:
                t = best(w, f"{window}/{mode}", "median")
                cells.append(f"{t * 1e6:8.0f} {t / best(1, f'{window}/{mode}', 'median'):5.2f}x")
            cpu = [best(w, f"{window}/{mode}", "cpu") * 1e6 for mode in MODES]
            print(f"{w:>4} {window:>10,} | " + " | ".join(cells) + f" | {cpu[0]:17.0f} {cpu[1]:6.0f} {cpu[2]:6.0f}")
        print(f"{w:>4} idle: {max(r['idle'] for r in results[w]) * 1e3:.2f} ms of CPU in the 0.5 s after the last "
              f"read (worst process)")
    print("targets, 8 processors: warm <= 0.6x below 1,000,000 and <= 0.4x from there, cold <= 1.0x and <= 0.75x "
          "from 1,000,000, all <= 0.5x; 2 processors: warm <= 0.8x, cold <= 1.0x, all <= 0.7x; idle <= 5 ms")


if __name__ == "__main__":
    main()
