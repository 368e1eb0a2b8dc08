"""Times trazel's reads of large DS1000Z captures next to a plain NumPy reading of
the same bytes, and the peak memory of each, in one run.

The NumPy reading is what a user would write without trazel: np.frombuffer over
the mapped file, a strided view of the channel's bytes, astype(np.float32), then
in-place *= scale and += offset (the same float32 operations, so the values are
identical). Peak memory is the rise of the peak resident set over the resident
set before the call, with the file's pages already resident.

Usage: python bench/bench_read.py [--samples N] [--repeat R] [--dir DIR]
"""

import argparse
import gc
import json
import mmap
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "python"))
import builders  # noqa: E402
import trazel  # noqa: E402

HEADER = 264  # the DS1000Z sample area starts right after the headers


def kib(key):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


def in_fresh_process(script, args, env=None):
    """What `script --child ARGS` prints as JSON, run in a fresh interpreter."""
    out = subprocess.run([sys.executable, script, "--child", *map(str, args)], env=env, check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def measure(call, repeat):
    """Best time and largest peak-memory rise (MiB) over `repeat` calls; the last result."""
    best, peak, result = float("inf"), 0.0, None
    for _ in range(repeat):
        result = None
        gc.collect()
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")  # resets the peak resident set to the current one
        before = kib("VmRSS")
        begin = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - begin)
        peak = max(peak, (kib("VmHWM") - before) / 1024)
    return best, peak, result


def numpy_reading(mapped, depth, stride, phase, scale, offset):
    raw = np.frombuffer(mapped, dtype=np.uint8, count=depth, offset=HEADER)
    out = raw[phase::stride].astype(np.float32)
    out *= scale
    out += offset
    return out


def scale_offset(volts_per_division, shift):
    # The DS1000Z rule in float32: q = sc / -20, scale = -q, offset = q * 127 - (shift - sc).
    sc, shift = np.float32(volts_per_division), np.float32(shift)
    q = sc / np.float32(-20)
    return -q, q * np.float32(127) - (shift - sc)


# The four channels of the captures written by four_channel_capture, as the
# float32 (scale, offset) each decodes with.
FOUR_CHANNEL_RULES = [scale_offset(1.0 + c, 0.25 * c) for c in range(4)]


def four_channel_capture(path, samples, rng):
    """A DS1000Z capture of four channels of random bytes, read with FOUR_CHANNEL_RULES."""
    blocks = {c: rng.integers(0, 256, samples, dtype=np.uint8) for c in range(1, 5)}
    channels = [builders.ds1000z_channel(scale=1.0 + i, shift=0.25 * i) for i in range(4)]
    return builders.ds1000z(path, blocks, channels=channels)


def row(label, seconds, peak, output_bytes, reference=None):
    ratio = f"{reference / seconds:6.2f}x" if reference else "       "
    mib = output_bytes / 2**20
    print(f"  {label:<44} {seconds * 1e3:9.1f} ms {ratio}   peak {peak:8.1f} MiB"
          f"  (output {mib:7.1f} MiB, {100 * (peak / mib - 1) if mib else 0:+5.1f}%)")


def bench_file(path, channels, n, repeat):
    capture = trazel.Trazel(path)
    settings = [scale_offset(1.0 + c, 0.25 * c) for c in range(len(channels))]
    stride = len(channels)
    phases = {1: [0], 2: [1, 0]}[stride]
    with open(path, "rb") as f:
        mapped = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    depth = n * stride
    # Warm-up: every page of both mappings resident, the worker pool started.
    np.frombuffer(mapped, dtype=np.uint8).sum()
    capture.get_all_channels()

    print(f"{Path(path).name}: {stride} channel(s) of {n:,} samples, {os.path.getsize(path) / 2**20:.0f} MiB")
    out_bytes = 4 * n
    t_np, m_np, reference = measure(lambda: numpy_reading(mapped, depth, stride, phases[0], *settings[0]), repeat)
    row("NumPy reading of channel 1", t_np, m_np, out_bytes)
    t, m, data = measure(lambda: capture.get_channel_data(1), repeat)
    row("get_channel_data(1)", t, m, out_bytes, t_np)
    identical = np.array_equal(data, reference)
    del data, reference

    if stride == 2:
        def numpy_both():
            return [numpy_reading(mapped, depth, stride, phases[i], *settings[i]) for i in range(2)]

        t_np2, m_np2, _ = measure(numpy_both, repeat)
        row("NumPy reading of channels 1 and 2", t_np2, m_np2, 2 * out_bytes)
        t2, m2, _ = measure(capture.get_all_channels, repeat)
        row("get_all_channels()", t2, m2, 2 * out_bytes, t_np2)

    x0, dx = capture.x_origin, capture.x_increment
    t_np3, m_np3, _ = measure(lambda: np.arange(n, dtype=np.float64) * dx + x0, repeat)
    row("NumPy arange(n) * x_increment + x_origin", t_np3, m_np3, 8 * n)
    t3, m3, _ = measure(capture.get_time_axis, repeat)
    row("get_time_axis()", t3, m3, 8 * n, t_np3)
    print(f"  channel 1 identical to the NumPy reading: {identical}")
    mapped.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", type=int, default=50_000_000, help="samples per channel")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--dir", help="where to write the captures (default: a temporary directory)")
    args = parser.parse_args()

    print(f"trazel {trazel.__version__}, NumPy {np.__version__}, nproc {len(os.sched_getaffinity(0))}, "
          f"best of {args.repeat}; ratio = NumPy time / trazel time")
    rng = np.random.default_rng(1)
    with tempfile.TemporaryDirectory(dir=args.dir) as work:
        for count in (2, 1):
            blocks = {c: rng.integers(0, 256, args.samples, dtype=np.uint8) for c in range(1, count + 1)}
            channels = [builders.ds1000z_channel(enabled=int(i < count), scale=1.0 + i, shift=0.25 * i)
                        for i in range(4)]
            path = builders.ds1000z(Path(work) / f"ds1000z_{count}ch.wfm", blocks, channels=channels)
            del blocks
            bench_file(path, list(range(1, count + 1)), args.samples, args.repeat)
            os.remove(path)


if __name__ == "__main__":
    main()
