"""Times one read of a long DS1000Z channel under worker counts from 1 to 64 times
the processors, each in a fresh process, with the voluntary context switches
that a read costs the whole process.

The worker pool is started by a warm-up read; then each read is timed on its
own and the best is kept. Context switches are the rise of the process's
ru_nvcsw (every thread's, workers included) over all timed reads, per read.

Usage: python bench/bench_pool.py [--samples N] [--repeat R] [--processes P] [--dir DIR]
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "python"))
import builders  # noqa: E402


def child(path, repeat):
    import trazel

    capture = trazel.Trazel(path)
    capture.get_channel_data(1)  # maps the file's pages and starts the pool
    best = float("inf")
    switches = resource.getrusage(resource.RUSAGE_SELF).ru_nvcsw
    for _ in range(repeat):
        begin = time.perf_counter()
        data = capture.get_channel_data(1)
        best = min(best, time.perf_counter() - begin)
        del data
    switches = resource.getrusage(resource.RUSAGE_SELF).ru_nvcsw - switches
    print(json.dumps({"best": best, "switches": switches / repeat}))


def measure(path, workers, repeat, processes):
    """Best time and median switches per read over `processes` fresh processes."""
    env = dict(os.environ, TRAZEL_NUM_THREADS=str(workers))
    runs = []
    for _ in range(processes):
        out = subprocess.run([sys.executable, __file__, "--child", str(path), "--repeat", str(repeat)], env=env,
                             check=True, capture_output=True, text=True).stdout
        runs.append(json.loads(out))
    return min(r["best"] for r in runs), sorted(r["switches"] for r in runs)[len(runs) // 2]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", type=int, default=8_000_000)
    parser.add_argument("--repeat", type=int, default=20, help="timed reads per process")
    parser.add_argument("--processes", type=int, default=3, help="fresh processes per worker count")
    parser.add_argument("--dir", help="where to write the capture (default: a temporary directory)")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        return child(args.child, args.repeat)

    c = len(os.sched_getaffinity(0))
    counts = sorted({1, 2, c, 4 * c, 16 * c, 64 * c})
    print(f"{args.samples:,} samples of one DS1000Z channel, C = {c} processors, best of {args.repeat} reads "
          f"in each of {args.processes} processes per W; load average {os.getloadavg()[0]:.2f}")
    with tempfile.TemporaryDirectory(dir=args.dir) as work:
        raw = np.random.default_rng(1).integers(0, 256, args.samples, dtype=np.uint8)
        path = builders.ds1000z(Path(work) / "long.wfm", {1: raw})
        del raw
        results = {w: measure(path, w, args.repeat, args.processes) for w in counts}
    print(f"{'W':>6} {'':>6} {'best read':>11} {'vs W=C':>8} {'switches/read':>14}")
    for w, (best, switches) in results.items():
        label = {c: "C", 4 * c: "4C", 16 * c: "16C", 64 * c: "64C"}.get(w, "")
        print(f"{w:>6} {label:>6} {best * 1e3:8.2f} ms {best / results[c][0]:7.2f}x {switches:14.1f}")
    print("targets: 4C <= 1.5x, 16C <= 2x, 64C <= 4x; switches per read at most linear in W")


if __name__ == "__main__":
    main()
