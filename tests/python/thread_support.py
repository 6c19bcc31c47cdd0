"""Running one piece of work on several threads at once."""

import threading


def run_on_threads(work, count):
    """Runs `work()` on `count` threads started together and waits for them all; returns
    what they raised, so that a failed assertion on a thread fails the test."""
    raised = []

    def guarded():
        try:
            work()
        except BaseException as error:  # noqa: BLE001 - handed back to the test
            raised.append(error)

    threads = [threading.Thread(target=guarded) for _ in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return raised
