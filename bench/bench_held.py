"""Memory and time of reads whose results are all kept, as in a program that loads
captures into a list: trazel one channel, trazel all channels and a plain NumPy
reading of the same bytes, per size, each in fresh processes.

Each process reads a 4-channel DS1000Z capture again and again and keeps every
array until it holds about --hold MB. The NumPy program takes a strided view of
the channel's bytes, astype(np.float32), then *= scale and += offset. Memory is
the growth of the anonymous resident set (RssAnon: the capture's file pages do
not count) over the bytes held; time is per array, against NumPy's per array.
Each figure is the best of --runs processes (memory: the worst).

Usage: python bench/bench_held.py [--hold MB] [--runs R] [--sizes N,N,...] [--dir DIR]
"""

import argparse
import json
import mmap
import os
import tempfile
import time
from pathlib import Path

import numpy as np

from bench_read import FOUR_CHANNEL_RULES, HEADER, four_channel_capture, in_fresh_process, kib

# Samples per channel: just below and above 128 KiB, 1 MiB, 2 MiB and 4 MiB per
# array, and everyday captures (300,000 is a 4-channel DS1000Z at 1.2 Mpts).
SIZES = [32_767, 32_769, 200_000, 261_120, 262_143, 262_145, 300_000, 400_000, 524_287, 524_289,
         1_048_575, 1_048_577, 1_200_000, 3_000_000, 6_000_000]
KINDS = ("one", "all", "numpy")


def child(path, kind, samples, count):
    import trazel

    capture = trazel.Trazel(path)
    with open(path, "rb") as f:
        mapped = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    raw = np.frombuffer(mapped, dtype=np.uint8, count=4 * samples, offset=HEADER)
    settings = FOUR_CHANNEL_RULES

    def numpy_channel(channel):
        scale, offset = settings[channel]
        out = raw[channel::4].astype(np.float32)
        out *= scale
        out += offset
        return out

    # A short read starts the worker pool without leaving freed buffers behind;
    # the pause lets the BLAS threads that importing NumPy starts stop spinning,
    # which they do for a while on every processor.
    capture.get_all_channels(0, 1000)
    time.sleep(0.5)
    held = []
    before = kib("RssAnon")
    begin = time.perf_counter()
    if kind == "one":
        for i in range(count):
            held.append(capture.get_channel_data(i % 4 + 1))
    elif kind == "all":
        for _ in range(count // 4):
            held.extend(capture.get_all_channels())
    else:
        for i in range(count):
            held.append(numpy_channel(i % 4))
    seconds = time.perf_counter() - begin
    growth = (kib("RssAnon") - before) * 1024
    print(json.dumps({"seconds": seconds, "arrays": len(held), "held": sum(a.nbytes for a in held),
                      "growth": growth}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--hold", type=float, default=600, help="MB of arrays each process keeps")
    parser.add_argument("--runs", type=int, default=2, help="fresh processes per figure")
    parser.add_argument("--sizes", help="samples per channel, comma-separated (default: the built-in list)")
    parser.add_argument("--dir", help="where to write the captures (default: a temporary directory)")
    parser.add_argument("--child", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        path, kind, samples, count = args.child
        child(path, kind, int(samples), int(count))
        return

    sizes = [int(s) for s in args.sizes.split(",")] if args.sizes else SIZES
    print(f"NumPy {np.__version__}, {len(os.sched_getaffinity(0))} processors, about {args.hold:g} MB held per "
          f"process, best of {args.runs}; memory = RssAnon growth / bytes held, time = per array / NumPy's")
    print(f"{'samples':>10} {'MiB':>6} {'arrays':>6} | {'memory one':>10} {'all':>6} {'NumPy':>6} | "
          f"{'NumPy ms':>8} {'one':>6} {'all':>6}")
    rng = np.random.default_rng(1)
    with tempfile.TemporaryDirectory(dir=args.dir) as work:
        for samples in sizes:
            path = four_channel_capture(Path(work) / f"held_{samples}.wfm", samples, rng)
            count = max(4, round(args.hold * 1e6 / (4 * samples) / 4) * 4)
            memory, per_array = {}, {}
            for _ in range(args.runs):
                for kind in KINDS:  # in turns, so that every kind sees the same load
                    r = in_fresh_process(__file__, [path, kind, samples, count])
                    memory[kind] = max(memory.get(kind, 0.0), r["growth"] / r["held"])
                    per_array[kind] = min(per_array.get(kind, float("inf")), r["seconds"] / r["arrays"])
            os.remove(path)
            print(f"{samples:>10,} {4 * samples / 2**20:>6.2f} {count:>6} | {memory['one']:>9.2f}x "
                  f"{memory['all']:>5.2f}x {memory['numpy']:>5.2f}x | {per_array['numpy'] * 1e3:>8.3f} "
                  f"{per_array['one'] / per_array['numpy']:>6.2f} {per_array['all'] / per_array['numpy']:>6.2f}",
                  flush=True)
    print("targets: memory <= 1.05x at every size; from 1 MiB per array, time <= 0.8 x NumPy's for both reads")


if __name__ == "__main__":
    main()
