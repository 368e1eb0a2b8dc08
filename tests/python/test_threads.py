"""Several Python threads on one instance: channel reads release the interpreter
lock, so readers decode at once and a thread reading properties keeps running."""

import sys
import threading
import time

import numpy as np

import builders
from concurrency import run_threads
from trazel import Trazel


def test_threads_reading_long_channels_get_their_own_arrays(write):
    n = 600_000  # above the parallel threshold: every read also runs on the pool
    raw = {c: (np.arange(n) * c + 7 * c) % 256 for c in range(1, 5)}
    t = Trazel(write(builders.ds1000z, raw))
    expected = {c: (raw[c] - 127).astype(np.float32) for c in raw}

    def read(channel, start):
        def target():
            for _ in range(3):
                data = t.get_channel_data(channel, start)
                np.testing.assert_array_equal(data, expected[channel][start:])
        return target

    def read_all():
        for _ in range(2):
            for channel, data in enumerate(t.get_all_channels(), start=1):
                np.testing.assert_array_equal(data, expected[channel])

    run_threads([read(c, start) for c in raw for start in (0, 12345)] + [read_all])


def test_property_reads_run_while_another_thread_decodes(write):
    t = Trazel(write(builders.ds1000z, {1: np.arange(20_000_000) % 256}))
    stamps, stop = [], threading.Event()

    def poll():
        while not stop.is_set():
            assert t.model == "DS1104Z" and t.enabled_channels == [1]
            stamps.append(time.perf_counter())

    calls = []
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)  # keeps the poller's slices short outside the reads
    poller = threading.Thread(target=poll)
    poller.start()
    try:
        for read in (lambda: t.get_channel_data(1), t.get_all_channels) * 2:
            begin = time.perf_counter()
            read()
            calls.append((begin, time.perf_counter()))
    finally:
        stop.set()
        poller.join()
        sys.setswitchinterval(previous)

    # With the lock held for a whole read the poller could not stamp anything in
    # the middle half of it.
    stamps = np.asarray(stamps)
    inside = [np.count_nonzero((stamps > b + (e - b) / 4) & (stamps < e - (e - b) / 4)) for b, e in calls]
    assert max(inside) > 0, (calls, len(stamps))
