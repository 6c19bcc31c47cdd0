"""BudgetTracker and BudgetSnapshot: reservations and records, refusals that leave the state
unchanged, the one-shot threshold callback and snapshots."""

import threading

import pytest

from verided._verided import BudgetSnapshot, BudgetTracker


def state(t):
    return (t.allocated_microdollars, t.reserved_microdollars, t.committed_microdollars, t.remaining_microdollars())


def test_reserve_record_and_refusals():
    t = BudgetTracker(10)
    t.reserve(10)
    with pytest.raises(RuntimeError) as info:
        t.reserve(1)
    assert str(info.value) == ("budget exceeded: cannot reserve 1 microdollars (allocated=10, reserved=10, "
                               "committed=0, remaining=0)")
    assert state(t) == (10, 10, 0, 0)
    t.record(10, 4)
    assert state(t) == (10, 0, 4, 6)
    assert repr(t) == "BudgetTracker(allocated=10, reserved=0, committed=4, remaining=6)"
    t.reserve(3)
    t.record(5, 0)  # releasing more than reserved stops at 0
    assert state(t) == (10, 0, 4, 6)
    assert t.try_reserve(2**64 - 1) is False  # overflow is a refusal
    t.record(0, 100)  # records never check the allocation
    assert state(t) == (10, 0, 104, 0) and t.try_reserve(0) is False


def test_zero_allocation_and_argument_range():
    t = BudgetTracker(0)
    fired = []
    t.set_threshold_callback(0.5, fired.append)
    assert t.try_reserve(0) is True and t.try_reserve(1) is False and fired == []
    with pytest.raises(OverflowError):
        t.reserve(-1)
    with pytest.raises(TypeError):
        t.reserve("1")


def test_threshold_fires_once_with_the_crossing_snapshot():
    t = BudgetTracker(10_000_000)
    fired = []
    t.set_threshold_callback(0.8, fired.append)
    t.reserve(8_000_000)
    t.record(8_000_000, 9_000_000)
    t.try_reserve(500_000)
    assert [(s.allocated, s.reserved, s.committed) for s in fired] == [(10_000_000, 8_000_000, 0)]
    with pytest.raises(RuntimeError) as info:
        t.set_threshold_callback(0.5, fired.append)
    assert str(info.value) == "threshold callback already registered on this BudgetTracker"


def test_callback_registered_late_fires_on_the_next_success_even_of_zero():
    t = BudgetTracker(10)
    t.reserve(9)
    fired = []
    t.set_threshold_callback(0.5, fired.append)
    assert fired == []
    t.try_reserve(0)
    assert len(fired) == 1


def test_raising_callback_is_suppressed_and_never_fires_again():
    t = BudgetTracker(10)
    calls = []

    def boom(snapshot):
        calls.append(snapshot)
        raise ValueError("boom")

    t.set_threshold_callback(1.0, boom)
    t.reserve(9)
    assert calls == []
    t.reserve(1)  # returns normally
    t.record(10, 10)
    assert len(calls) == 1


@pytest.mark.parametrize("pct, text", [(0.0, "0"), (-0.5, "-0.5"), (1.5, "1.5"), (float("nan"), "NaN"),
                                       (float("inf"), "inf")])
def test_invalid_thresholds(pct, text):
    with pytest.raises(ValueError) as info:
        BudgetTracker(10).set_threshold_callback(pct, print)
    assert str(info.value) == f"invalid threshold_pct {text}: must be finite and in (0.0, 1.0]"


def test_snapshots_round_trip():
    s = BudgetTracker.from_snapshot(BudgetSnapshot(10, 4, 3))
    assert state(s) == (10, 4, 3, 3)
    assert state(BudgetTracker.from_snapshot(BudgetSnapshot(1, 5, 9)))[3] == 0
    snap = s.snapshot()
    assert repr(snap) == "BudgetSnapshot(allocated=10, reserved=4, committed=3)"
    with pytest.raises(TypeError):
        BudgetTracker.from_snapshot((10, 4, 3))


def test_threads_never_overspend_and_fire_once():
    t = BudgetTracker(80_000)
    fired = []
    t.set_threshold_callback(0.5, fired.append)

    def work():
        for _ in range(2_000):
            if t.try_reserve(7):
                t.record(7, 5)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    # Reservations stop once fewer than 7 remain: 15,999 settled calls of 5.
    assert t.reserved_microdollars == 0 and t.committed_microdollars == 79_995
    assert len(fired) == 1
