"""Peak memory of sustained reads: trazel next to a plain NumPy reading of the same
bytes, each in fresh processes, at 1 and 16 reader threads and at W = C and 8 x C
workers for C processors, plus one run three times as long.

Each reader thread keeps reading windows of random length (256,000 samples up to
the whole record) from one 4-channel DS1000Z capture, mixing one-channel reads,
windowed all-channel reads and whole all-channel reads, and drops each result
before the next. The NumPy program does the same with np.frombuffer over the
mapped file, a strided view, astype(np.float32), *= scale and += offset. Peak is
the process's VmHWM; the ratio is trazel's peak over NumPy's for the same row.

Usage: python bench/bench_memory.py [--samples N] [--seconds S] [--dir DIR]
"""

import argparse
import json
import mmap
import os
import random
import tempfile
import threading
import time
from pathlib import Path

import numpy as np

from bench_read import FOUR_CHANNEL_RULES, HEADER, four_channel_capture, in_fresh_process, kib

MIN_WINDOW = 256_000


def child(path, kind, threads, seconds, samples):
    import trazel

    capture = trazel.Trazel(path)
    with open(path, "rb") as f:
        mapped = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    raw = np.frombuffer(mapped, dtype=np.uint8, count=4 * samples, offset=HEADER)
    settings = FOUR_CHANNEL_RULES
    raw.sum()  # every page of the file resident in both programs

    def numpy_channel(channel, start, length):
        scale, offset = settings[channel]
        out = raw[4 * start + channel:4 * (start + length):4].astype(np.float32)
        out *= scale
        out += offset
        return out

    def numpy_all(start, length):
        return [numpy_channel(c, start, length) for c in range(4)]

    if kind == "trazel":
        one = lambda c, s, n: capture.get_channel_data(c + 1, s, n)  # noqa: E731
        every = lambda s, n: capture.get_all_channels(s, n)  # noqa: E731
        whole = lambda: capture.get_all_channels()  # noqa: E731
    else:
        one, every, whole = numpy_channel, numpy_all, lambda: numpy_all(0, samples)

    deadline = time.monotonic() + seconds
    reads = [0] * threads
    middle = {}

    def reader(k):
        rng = random.Random(k)
        while time.monotonic() < deadline:
            length = rng.randint(MIN_WINDOW, samples)
            start = rng.randint(0, samples - length)
            what = rng.randrange(3)
            result = one(rng.randrange(4), start, length) if what == 0 else every(start, length) if what == 1 \
                else whole()
            del result
            reads[k] += 1
            if k == 0 and "kib" not in middle and time.monotonic() > deadline - seconds / 2:
                middle["kib"] = kib("VmHWM")

    workers = [threading.Thread(target=reader, args=(k,)) for k in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    print(json.dumps({"peak": kib("VmHWM"), "half": middle.get("kib", 0), "reads": sum(reads)}))


def run(path, kind, threads, workers, seconds, samples):
    env = dict(os.environ, TRAZEL_NUM_THREADS=str(workers))
    return in_fresh_process(__file__, [path, kind, threads, seconds, samples], env)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", type=int, default=3_000_000, help="samples per channel")
    parser.add_argument("--seconds", type=float, default=10.0, help="length of a run; the long run is 3x")
    parser.add_argument("--dir", help="where to write the capture (default: a temporary directory)")
    parser.add_argument("--child", nargs=5, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        path, kind, threads, seconds, samples = args.child
        child(path, kind, int(threads), float(seconds), int(samples))
        return

    processors = len(os.sched_getaffinity(0))
    rows = [(1, processors, 1), (1, 8 * processors, 1), (16, processors, 1), (16, 8 * processors, 1),
            (16, 8 * processors, 3)]
    print(f"NumPy {np.__version__}, {processors} processors, {args.samples:,} samples x 4 channels, "
          f"runs of {args.seconds:g} s; peak = VmHWM of the whole process")
    rng = np.random.default_rng(1)
    with tempfile.TemporaryDirectory(dir=args.dir) as work:
        path = four_channel_capture(Path(work) / "ds1000z_4ch.wfm", args.samples, rng)
        print(f"{'threads':>7} {'workers':>7} {'time':>6} {'trazel peak':>12} {'at half':>9} {'reads':>6} "
              f"{'NumPy peak':>11} {'reads':>6} {'ratio':>6}")
        for threads, workers, length in rows:
            seconds = args.seconds * length
            ours = run(path, "trazel", threads, workers, seconds, args.samples)
            theirs = run(path, "numpy", threads, workers, seconds, args.samples)
            print(f"{threads:>7} {workers:>7} {seconds:>5g}s {ours['peak'] / 1024:>9.0f} MiB "
                  f"{ours['half'] / 1024:>5.0f} MiB {ours['reads']:>6} {theirs['peak'] / 1024:>7.0f} MiB "
                  f"{theirs['reads']:>6} {ours['peak'] / theirs['peak']:>5.2f}x", flush=True)
    print("target: trazel's peak <= 1.3 x NumPy's in every row; 'at half' is trazel's peak halfway through "
          "(growth with time shows as a rise from there)")


if __name__ == "__main__":
    main()
