"""Running test bodies on several threads at once and collecting their failures."""

import threading


def run_threads(targets):
    """Starts one thread per target together and fails if any target raised."""
    failures = []
    start = threading.Barrier(len(targets))

    def guard(target):
        try:
            start.wait()
            target()
        except BaseException as e:  # noqa: BLE001 - reported to the test thread
            failures.append(e)

    threads = [threading.Thread(target=guard, args=(t,)) for t in targets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
