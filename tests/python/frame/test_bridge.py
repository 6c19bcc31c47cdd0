"""The blocking bridge seen from Python: the interpreter lock is released, callbacks on
worker threads may call blocking methods, references dropped off the lock are applied."""

import threading
import time
import weakref

import pytest

import _frametest as ft
from _frametest import Pool


def run_with_deadline(function, seconds=20):
    """Runs function in a thread; a hang becomes a test failure instead of a stuck run."""
    result = {}

    def target():
        try:
            result["value"] = function()
        except BaseException as exc:  # noqa: BLE001 - handed back to the test
            result["error"] = exc

    thread = threading.Thread(target=target, daemon=True)
    thread.start()
    thread.join(seconds)
    assert not thread.is_alive(), "deadlock: the call did not return"
    if "error" in result:
        raise result["error"]
    return result["value"]


def test_blocking_call_releases_the_interpreter_lock():
    pool = Pool(1)
    progress = 0
    stop = False

    def spin():
        nonlocal progress
        while not stop:
            progress += 1

    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        time.sleep(0.02)
        before = progress
        started = time.monotonic()
        pool.sleep_ms(200)
        elapsed = time.monotonic() - started
        during = progress - before
    finally:
        stop = True
        spinner.join()
    assert elapsed >= 0.19
    # With the lock held for the whole call the spinner could not have run at all.
    assert during > 50_000


def test_callback_on_the_only_worker_can_call_a_blocking_method():
    pool = Pool(1)

    def callback():
        pool.sleep_ms(20)  # needs a worker: the only one is running this callback
        return "nested ok"

    assert run_with_deadline(lambda: pool.call_on_worker(callback)) == "nested ok"
    # The worker that blocked retires once a replacement has taken over.
    deadline = time.monotonic() + 60  # only a hang reaches this limit
    while pool.live_threads != 1 and time.monotonic() < deadline:
        time.sleep(0.01)
    assert pool.live_threads == 1


@pytest.mark.parametrize("same_runtime", [False, True])
def test_blocking_inside_a_single_threaded_runtime_is_offloaded(same_runtime):
    single = Pool(single_threaded=True)
    owning = single if same_runtime else Pool(2)

    def callback():
        owning.sleep_ms(10)
        return threading.current_thread() is not threading.main_thread()

    assert run_with_deadline(lambda: single.call_on_worker(callback)) is True


def test_python_error_in_a_worker_callback_comes_back_as_an_error():
    pool = Pool(1)
    with pytest.raises(RuntimeError, match="ZeroDivisionError: division by zero"):
        pool.call_on_worker(lambda: 1 / 0)


def test_references_dropped_on_a_worker_are_released_later():
    class Callback:
        def __call__(self):
            return 1

    pool = Pool(1)
    callback = Callback()
    gone = weakref.ref(callback)
    assert pool.call_on_worker(callback) == 1
    del callback
    ft.take_i64(0)  # any entry into binding code applies pending releases
    assert gone() is None


def test_concurrent_blocking_calls_from_many_threads():
    # Sixteen blocking calls on a runtime of two workers are all in flight at once: none
    # holds the interpreter lock or a worker while it waits.
    pool = Pool(2)
    threads = [threading.Thread(target=pool.meet, args=(16,), daemon=True) for _ in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert not any(t.is_alive() for t in threads), "the calls were not all in flight together"
