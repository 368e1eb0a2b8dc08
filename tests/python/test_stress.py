"""Heavy use of the module: many threads on one instance at once, thousands of
instances opened and dropped without growth in memory or open descriptors, and
a child forked after the worker pool exists reading a long channel."""

import gc
import os
import signal
import threading
import time
import warnings
import weakref

import numpy as np
import pytest

pytest.importorskip("trazel._core")

import builders  # noqa: E402
from concurrency import run_threads  # noqa: E402
from trazel import Trazel  # noqa: E402

LONG = 600_000  # above the parallel threshold, so reads go through the pool


def answers(t):
    """Everything an instance answers, as comparable Python values."""
    channels = [1, 2, 3, 4, 5]
    return {
        "model": t.model,
        "firmware": t.firmware,
        "enabled": t.enabled_channels,
        "x": (t.x_origin, t.x_increment, t.sample_rate),
        "metadata": [t.channel_metadata(c) for c in channels],
        "axis": None if t.get_time_axis(3, 50) is None else t.get_time_axis(3, 50).tolist(),
    }


def channel_or_error(t, channel, start=None, length=None):
    try:
        return t.get_channel_data(channel, start, length)
    except ValueError as e:
        return str(e)


def same(a, b):
    if isinstance(a, str) or isinstance(b, str):
        return a == b
    return a.dtype == b.dtype and np.array_equal(a, b)


# Each capture has long channels next to a disabled or missing one, so the
# threads mix pool reads, windowed reads and failing reads.
LONG_CAPTURES = {
    "ds1000z": lambda w: w(builders.ds1000z, {c: (np.arange(LONG) * c) % 256 for c in (1, 2, 4)}),
    "ds2000": lambda w: w(builders.ds2000, {1: np.arange(LONG) % 256, 2: (np.arange(LONG) * 3) % 256}),
    "keysight": lambda w: w(builders.keysight, [dict(samples=np.linspace(0, 1, LONG)),
                                                dict(samples=bytes(range(256)) * 100)]),
    "rohde_schwarz": lambda w: w(builders.rohde_schwarz, [np.linspace(-1, 1, LONG), np.linspace(1, -1, LONG)],
                                 sources=["CH1", "CH3"]),
}


@pytest.mark.parametrize("capture", sorted(LONG_CAPTURES))
def test_threads_mixing_every_query_on_one_instance_agree_with_a_lone_reader(write, capture):
    t = Trazel(LONG_CAPTURES[capture](write))
    expected_answers = answers(t)
    reads = [(c, s, n) for c in (1, 2, 3, 5) for s, n in ((None, None), (12_345, None), (7, 100_000), (10**12, 5))]
    expected_reads = {r: channel_or_error(t, *r) for r in reads}
    expected_all = t.get_all_channels()

    def reader(offset):
        def target():
            for i in range(len(reads)):
                r = reads[(i + offset) % len(reads)]
                assert same(channel_or_error(t, *r), expected_reads[r]), r
        return target

    def properties():
        for _ in range(200):
            assert answers(t) == expected_answers

    def all_channels():
        for _ in range(3):
            got = t.get_all_channels()
            assert len(got) == len(expected_all)
            for a, b in zip(got, expected_all):
                assert (a is None and b is None) or same(a, b)

    run_threads([reader(k) for k in range(6)] + [properties, properties, all_channels, all_channels])


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def mapped_files(directory):
    """Mappings of files under `directory`: each live instance holds one."""
    with open("/proc/self/maps") as f:
        return sum(str(directory) in line for line in f)


def test_instances_opened_and_dropped_in_a_loop_leave_no_memory_or_descriptors_behind(write, tmp_path):
    paths = [write(builders.ds1000z, {1: np.arange(50_000) % 256, 2: np.arange(50_000) % 7}),
             write(builders.rohde_schwarz, [np.zeros(20_000), np.ones(20_000)]),
             write(builders.dho), write(builders.isf), write(builders.lecroy), write(builders.siglent)]
    bad = tmp_path / "bad.bin"
    bad.write_bytes(b"\x01\x02\x03")  # too small: the open fails after mapping
    missing = str(tmp_path / "missing.bin")

    def round_trip():
        for path in paths:
            t = Trazel(path)
            data = t.get_all_channels()
            _ = (t.model, t.enabled_channels, t.get_time_axis(), channel_or_error(t, 4))
            del t  # the arrays outlive their instance ...
            assert mapped_files(tmp_path) == 0
            arrays = [weakref.ref(d) for d in data if d is not None]
            assert any(a().size > 0 for a in arrays)
            del data  # ... and go with their last reference
            assert all(a() is None for a in arrays)
        for path in (str(bad), missing):
            with pytest.raises(OSError):
                Trazel(path)

    for _ in range(30):  # warm-up: allocator pools, the worker pool, NumPy's caches
        round_trip()
    gc.collect()
    rss, fds = resident_bytes(), open_descriptors()
    for _ in range(600):
        round_trip()
    gc.collect()
    # 600 rounds read about 330 MB of samples: leaked buffers would show.
    assert resident_bytes() - rss < 32 * 2**20
    assert open_descriptors() == fds


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_child_forked_after_the_pool_exists_reads_a_long_channel(write):
    raw = {c: (np.arange(LONG) * c + 3) % 256 for c in (1, 2, 3, 4)}
    path = write(builders.ds1000z, raw)
    t = Trazel(path)
    expected = {c: t.get_channel_data(c) for c in raw}  # the pool now has its workers

    # A reader thread keeps the parent's pool busy while the fork happens.
    stop = threading.Event()

    def keep_busy():
        while not stop.is_set():
            t.get_all_channels()

    busy = threading.Thread(target=keep_busy)
    busy.start()
    try:
        time.sleep(0.05)
        with warnings.catch_warnings():
            # Python 3.12+ warns about forking a process with threads: that
            # the pool survives it is what this test is about.
            warnings.simplefilter("ignore", DeprecationWarning)
            pid = os.fork()
        if pid == 0:  # the child: no pytest past this point, only an exit code
            code = 1
            try:
                got = t.get_channel_data(2)
                slots = t.get_all_channels(100, None)
                fresh = Trazel(path).get_channel_data(4, 5, 200_000)
                if (np.array_equal(got, expected[2]) and all(np.array_equal(s, expected[c][100:])
                                                            for c, s in zip(raw, slots))
                        and np.array_equal(fresh, expected[4][5:200_005])):
                    code = 0
            finally:
                os._exit(code)
    finally:
        stop.set()
        busy.join()

    deadline = time.monotonic() + 120
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            pytest.fail("the forked child hung reading on the pool")
        time.sleep(0.05)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    np.testing.assert_array_equal(t.get_channel_data(2), expected[2])  # the parent's pool still works


SUSTAINED_READS = """
import random, threading
import trazel
t = trazel.Trazel({path!r})
n = {n}

def kib(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(key + ":"))

t.get_all_channels()  # the pool started, the file's pages resident
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from here
start = kib("VmRSS")

def reader(k):
    rng = random.Random(k)
    for _ in range({reads}):
        length = rng.randint(256_000, n)
        first = rng.randint(0, n - length)
        what = rng.randrange(3)
        result = (t.get_channel_data(rng.randrange(1, 5), first, length) if what == 0 else
                  t.get_all_channels(first, length) if what == 1 else t.get_all_channels())
        del result

threads = [threading.Thread(target=reader, args=(k,)) for k in range({threads})]
for th in threads:
    th.start()
for th in threads:
    th.join()
print(kib("VmHWM") - start, kib("VmRSS") - start)
"""


def test_sustained_reads_on_many_workers_hold_about_the_live_arrays(run_python, write):
    # Readers on 8 threads drop each result before the next, so at most 8 reads
    # of all four channels are alive at once; the pool's 64 workers allocate
    # the all-channel results. Memory must follow that, not the worker count
    # or the number of reads.
    n, threads = 1_000_000, 8
    path = write(builders.ds1000z, {c: (np.arange(n) * c) % 256 for c in range(1, 5)})
    live_kib = threads * 4 * n * 4 // 1024
    kept_kib = 64 * 1024  # freed blocks kept for reuse
    peak, after = map(int, run_python(SUSTAINED_READS.format(path=str(path), n=n, reads=60, threads=threads),
                                      TRAZEL_NUM_THREADS="64").split())
    assert peak <= live_kib + 32 * 1024, f"peak {peak} KiB above the start, {live_kib} KiB of arrays alive at most"
    assert after <= kept_kib + 16 * 1024, f"{after} KiB still resident once every array was dropped"
