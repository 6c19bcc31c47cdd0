"""Area runtimes, objects owning a runtime through GuardedRuntime, and its deferred
release: no thread outlives what it served."""

import os
import threading
import time

import pytest

import _frametest as ft
from _frametest import Owner, Pool

AREAS = ["core", "durability", "task-queue", "distributed-lock", "infra", "durable-metering", "scheduler"]


def thread_count():
    return len(os.listdir("/proc/self/task"))


def thread_names():
    names = []
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as comm:
                names.append(comm.read().strip())
        except (FileNotFoundError, ProcessLookupError):
            pass  # the thread ended between the listing and the read
    return names


def area_workers():
    return sum(1 for name in thread_names() if name.startswith("verided-rt-") and name != "verided-rt-drop")


def wait_until(predicate, seconds=10):
    deadline = time.monotonic() + seconds
    while not predicate():
        assert time.monotonic() < deadline, "condition not reached in time"
        time.sleep(0.005)


def test_each_area_builds_one_runtime_with_two_workers_on_first_use():
    before = area_workers()
    first = ft.area_runtime("scheduler")
    wait_until(lambda: area_workers() == before + 2)  # workers name themselves as they start
    assert ft.area_runtime("scheduler") == first
    assert ft.area_runtime_workers("scheduler") == 2
    assert area_workers() == before + 2


def test_racing_first_uses_of_an_area_share_one_runtime_and_release_the_others():
    barrier = threading.Barrier(6)
    seen = []

    def first_use():
        barrier.wait()
        seen.append(ft.area_runtime("infra"))

    before = area_workers()
    threads_before = thread_count()
    threads = [threading.Thread(target=first_use) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(10)
    assert len(set(seen)) == 1
    # The losers' runtimes are shut down by the threads that built them.
    wait_until(lambda: area_workers() == before + 2)
    wait_until(lambda: thread_count() == threads_before + 2)  # joined threads leave /proc shortly after


def test_every_area_has_its_own_runtime_and_reuses_it():
    first = {area: ft.area_runtime(area) for area in AREAS}
    assert len(set(first.values())) == len(AREAS)
    # Counted per area runtime: other tests' runtimes (also named "verided-rt-*") may still
    # be starting or winding down, so the process's thread names prove nothing here.
    wait_until(lambda: all(ft.area_runtime_workers(area) == 2 for area in AREAS))
    for _ in range(200):
        for area in AREAS:
            assert ft.area_runtime(area) == first[area]
    assert all(ft.area_runtime_workers(area) == 2 for area in AREAS)
    with pytest.raises(ValueError):
        ft.area_runtime("nowhere")


def test_creating_and_releasing_owners_leaks_no_thread():
    Owner(2).sleep_ms(1)  # warm-up: lazily created interpreter state
    before = thread_count()
    for _ in range(100):
        owner = Owner(2)
        other = owner.share()
        owner.sleep_ms(0)
        del owner
        other.sleep_ms(0)
        del other
    # Threads of earlier tests may still be finishing, so the count can only be bounded.
    wait_until(lambda: thread_count() <= before)


def test_the_runtime_lives_as_long_as_its_last_owner():
    owner = Owner(1)
    shared = owner.share()
    owner.release()
    shared.sleep_ms(1)  # still running
    with pytest.raises(BaseException) as info:
        owner.sleep_ms(1)
    assert type(info.value).__name__ == "PanicException"
    assert str(info.value) == "GuardedRuntime dereferenced after its Drop took the runtime"


def test_release_inside_another_runtime_is_deferred_to_a_release_thread():
    pool = Pool(1)
    baseline = thread_count()
    names_seen = set()
    stop = threading.Event()

    def watch():
        while not stop.is_set():
            names_seen.update(thread_names())
            time.sleep(0.005)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        owner = Owner(2)
        owner.occupy_worker(2000)  # the shutdown has to wait for this worker
        time.sleep(0.02)
        owner.release_inside(pool)
        # The task did not wait for the shutdown: the thread it handed the release to is still
        # waiting for the held worker. That thread names itself once it runs, which a loaded
        # machine may delay a little, but well within the worker's two seconds.
        wait_until(lambda: "verided-rt-drop" in thread_names(), seconds=1.5)
        # The release thread ends once the worker is free, and with it the runtime's threads:
        # by name first, as threads other tests left may end meanwhile and mask a count.
        wait_until(lambda: "verided-rt-drop" not in thread_names())
        wait_until(lambda: thread_count() <= baseline + 1)  # the watcher is the one extra thread
    finally:
        stop.set()
        watcher.join()
    assert "verided-rt-drop" in names_seen


def test_release_with_the_lock_held_does_not_deadlock_against_a_waiting_task():
    calls = []

    def body():
        for _ in range(20):
            owner = Owner(1)
            owner.spawn_lock_waiter(lambda: calls.append(1))
            spin_until = time.monotonic() + 0.01
            while time.monotonic() < spin_until:  # hold the lock while the task wants it
                pass
            del owner  # shuts the runtime down; the task gets the lock meanwhile

    worker = threading.Thread(target=body, daemon=True)
    worker.start()
    worker.join(30)
    assert not worker.is_alive(), "deadlock while releasing a runtime"
