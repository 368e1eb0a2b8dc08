"""Several Python threads on one instance: channel reads release the interpreter
lock, so readers decode at once and a thread reading properties keeps running."""

import sys
import threading
import time

import numpy as np
import pytest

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


# Many more interpreter threads than processors, each reading long windows and
# all channels back to back, against a pool of the default size and one of
# more workers than processors: every thread gets its own correct arrays.
MANY_READERS = """
    import numpy as np
    from concurrency import run_threads
    from trazel import Trazel

    t = Trazel({path!r})
    expected = [t.get_channel_data(c) for c in (1, 2, 3, 4)]

    def reader(k):
        def target():
            for r in range(12):
                if (k + r) % 3:
                    c = (k + r) % 4
                    np.testing.assert_array_equal(t.get_channel_data(c + 1, k), expected[c][k:])
                else:
                    for got, want in zip(t.get_all_channels(k), expected):
                        np.testing.assert_array_equal(got, want[k:])
        return target

    run_threads([reader(k) for k in range({threads})])
"""


@pytest.mark.parametrize("workers", [None, "64"])
def test_many_threads_reading_at_once_get_their_own_arrays(run_python, write, workers):
    n = 300_000  # above the parallel threshold: every read runs on the pool
    path = write(builders.ds1000z, {c: (np.arange(n) * c + 5 * c) % 256 for c in range(1, 5)})
    env = {"TRAZEL_NUM_THREADS": workers} if workers else {}
    run_python(MANY_READERS.format(path=str(path), threads=32), **env)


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


# A program whose threads are still reading when it ends. Daemon threads that
# come back from a read after finalisation began are ended by CPython (3.10 to
# 3.13 through pthread_exit); the program must still exit with its own status.
# The slow finaliser keeps the interpreter finalising until every read in
# flight has come back, so each run meets that moment.
ENDING_PROGRAM = """
    import atexit, sys, threading, time
    import numpy as np
    from trazel import Trazel

    t = Trazel({path!r})
    read = {read}
    expected = (np.arange({n}) % 256 - 127).astype(np.float32)
    started = threading.Barrier({threads} + 1)
    finished = []

    def loop():
        first = read()
        assert np.array_equal(first if isinstance(first, np.ndarray) else first[0], expected)
        started.wait()
        for _ in range({reads}):
            read()
        finished.append(True)

    for _ in range({threads}):
        threading.Thread(target=loop, daemon={daemon}).start()
    started.wait()

    class SlowFinaliser:
        def __del__(self, sleep=time.sleep):
            sleep(0.3)

    # Finalisation empties sys.modules early, and then runs this.
    sys.modules["slow finaliser"] = SlowFinaliser()
    atexit.register(lambda: print(len(finished)))  # after the interpreter joined non-daemon threads
    print("started")
"""


@pytest.fixture(scope="module")
def four_long_channels(tmp_path_factory):
    n = 2_000_000
    raw = {c: (np.arange(n) * c) % 256 for c in range(1, 5)}
    return n, builders.ds1000z(tmp_path_factory.mktemp("ending") / "long.wfm", raw)


@pytest.mark.parametrize("threads, read, daemon, reads", [
    (1, "lambda: t.get_channel_data(1)", True, 10**9),
    (4, "lambda: t.get_channel_data(1)", True, 10**9),
    (1, "t.get_all_channels", True, 10**9),
    (4, "t.get_all_channels", True, 10**9),
    # threads the interpreter waits for: every read ends and is kept
    (4, "t.get_all_channels", False, 3),
])
def test_program_ending_while_threads_read_exits_with_its_status(run_python, four_long_channels, threads, read,
                                                                 daemon, reads):
    n, path = four_long_channels
    script = ENDING_PROGRAM.format(path=path, read=read, n=n, threads=threads, daemon=daemon, reads=reads)
    for _ in range(3):
        assert run_python(script) == f"started\n{0 if daemon else threads}\n"
