"""ShutdownToken and EventLoopWatchdog: states, attributes, text forms, start/stop rules."""

import gc
import threading
import time

import pytest

import verided


def test_shutdown_token():
    token = verided.ShutdownToken()
    assert not token.is_cancelled() and repr(token) == str(token) == "ShutdownToken(cancelled=false)"
    seen = []
    worker = threading.Thread(target=lambda: seen.append(_wait(token)))
    worker.start()
    token.cancel()
    token.cancel()
    worker.join(120)  # only a hang reaches this limit
    assert seen == [True] and token.is_cancelled() and repr(token) == "ShutdownToken(cancelled=true)"


def _wait(token):
    deadline = time.monotonic() + 60  # only a hang reaches this limit
    while not token.is_cancelled() and time.monotonic() < deadline:
        time.sleep(0.001)
    return token.is_cancelled()


def test_watchdog_attributes_and_arguments():
    w = verided.EventLoopWatchdog()
    assert (w.check_interval_ms, w.warn_threshold_ms, w.error_threshold_ms, w.startup_grace_ms) == (100, 500, 2000, 30000)
    assert repr(w) == "EventLoopWatchdog(check=100ms, warn=500ms, error=2000ms, grace=30000ms)"
    assert repr(verided.EventLoopWatchdog(0, 900, 10, 0)) == "EventLoopWatchdog(check=0ms, warn=900ms, error=10ms, grace=0ms)"
    for args, error in [((None,), TypeError), ((-1,), OverflowError), ((1, 2, 3, 2**64), OverflowError)]:
        with pytest.raises(error):
            verided.EventLoopWatchdog(*args)


def test_watchdog_start_stop():
    w = verided.EventLoopWatchdog()
    assert w.stop() is None and not w.is_running()
    assert w.start() is None and w.is_running()
    w.start()
    assert w.is_running()
    w.stop()
    assert not w.is_running()
    w.start()
    assert w.is_running()
    w.stop()

    racing = verided.EventLoopWatchdog()
    threads = [threading.Thread(target=racing.start) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert racing.is_running()
    racing.stop()


def test_zero_interval_does_not_spin():
    # A zero check interval would re-arm the timer without pause and burn a worker of the
    # runtime it watches; the watchdog sleeps at least a millisecond between checks.
    w = verided.EventLoopWatchdog(check_interval_ms=0, startup_grace_ms=0)
    w.start()
    try:
        cpu_before, wall_before = time.process_time(), time.monotonic()
        time.sleep(1.0)
        cpu = time.process_time() - cpu_before
        wall = time.monotonic() - wall_before
        assert cpu < 0.5 * wall
        queue = verided.InProcessTaskQueue()  # the shared runtime still serves operations
        queue.submit(verided.WorkflowTask("t", "h"))
        assert queue.claim("w").task_id == "t"
    finally:
        w.stop()


def test_released_watchdog_ends_its_task():
    w = verided.EventLoopWatchdog(check_interval_ms=0, startup_grace_ms=0)
    w.start()
    del w
    gc.collect()
    cpu_before = time.process_time()
    time.sleep(0.5)
    assert time.process_time() - cpu_before < 0.3
