"""BudgetWindow, BudgetClock and WindowSnapshot: roll-over on a manual clock, the two deny
paths, the calendar units and the construction refusals."""

import pytest

from verided._verided import BudgetClock, BudgetWindow, BudgetWindowExceeded, WindowSnapshot

DAY = 86_400


def test_a_rolling_window_resets_at_rollover():
    clock = BudgetClock(0)
    window = BudgetWindow.rolling(5_000_000, 3600, clock=clock)
    window.try_reserve(5_000_000)
    with pytest.raises(BudgetWindowExceeded) as denied:
        window.try_reserve(1)
    assert str(denied.value) == ("budget window reservation denied: cannot reserve 1 microdollars "
                                 "(window cap=5000000, used=5000000, remaining=0)")
    clock.advance_secs(3601)
    window.try_reserve(5_000_000)
    clock.advance_secs(7300 - 3601)
    snap = window.snapshot()
    assert isinstance(snap, WindowSnapshot)
    assert snap.window_start_unix_micros == 7_200_000_000
    assert (snap.cap, snap.reserved, snap.committed, snap.remaining) == (5_000_000, 0, 0, 5_000_000)
    assert repr(snap) == "WindowSnapshot(cap=5000000, reserved=0, committed=0, remaining=5000000)"
    assert repr(window) == "BudgetWindow(cap=5000000, reserved=0, committed=0, remaining=5000000)"


def test_a_zero_duration_rolls_every_second():
    clock = BudgetClock(10)
    window = BudgetWindow.rolling(1, 0, clock=clock)
    window.try_reserve(1)
    with pytest.raises(BudgetWindowExceeded):
        window.try_reserve(1)
    clock.advance_secs(1)
    window.try_reserve(1)


def test_a_reservation_forgotten_at_rollover_commits_in_the_new_window():
    clock = BudgetClock(0)
    window = BudgetWindow.rolling(100, 60, clock=clock)
    window.try_reserve(40)
    clock.advance_secs(60)
    window.record(40, 30)
    snap = window.snapshot()
    assert (snap.reserved, snap.committed, snap.remaining) == (0, 30, 70)
    window.record(0, 500)  # beyond the cap: recorded all the same
    assert window.remaining_microdollars() == 0


@pytest.mark.parametrize("unit, at, start_secs, next_secs", [
    ("day", 90_061, DAY, 2 * DAY),
    ("Weekly", 3 * DAY + 3600, -3 * DAY, 4 * DAY),  # 1970-01-04 was a Sunday
    ("MONTHLY", 40 * DAY, 31 * DAY, 59 * DAY),
])
def test_calendar_windows_align_to_utc_periods(unit, at, start_secs, next_secs):
    clock = BudgetClock(at)
    window = BudgetWindow.calendar(10, unit, clock=clock)
    window.try_reserve(10)
    assert window.snapshot().window_start_unix_micros == start_secs * 1_000_000
    clock.set_epoch_secs(next_secs)
    assert window.snapshot().window_start_unix_micros == next_secs * 1_000_000
    assert window.remaining_microdollars() == 10


def test_the_active_span_is_half_open_and_tested_first():
    clock = BudgetClock(1000)
    window = BudgetWindow.rolling(0, 60, clock=clock, active_from_epoch_secs=900, active_until_epoch_secs=1000)
    with pytest.raises(BudgetWindowExceeded) as denied:
        window.try_reserve(5)
    assert str(denied.value) == ("budget window reservation denied: now (1000000000us) is outside the active "
                                 "window span (from=Some(900000000), until=Some(1000000000))")
    window.record(0, 7)
    assert window.snapshot().committed == 7


@pytest.mark.parametrize("make, error, text", [
    (lambda: BudgetWindow.calendar(1, "fortnight"), ValueError,
     'unknown calendar unit "fortnight"; use "day", "week", or "month"'),
    (lambda: BudgetWindow.rolling(1, 1, active_from_epoch_secs=10**15), ValueError,
     "active_from_epoch_secs 1000000000000000 is out of representable UTC range"),
    (lambda: BudgetWindow.rolling(1, 1, clock=object()), TypeError, "clock"),
    (lambda: BudgetWindow.calendar(1, 7), TypeError, "unit"),
    (lambda: BudgetWindow.rolling(-1, 1), OverflowError, None),
    (lambda: BudgetWindow(), TypeError, None),
])
def test_construction_refusals(make, error, text):
    with pytest.raises(error) as raised:
        make()
    if text is not None:
        assert text in " ".join([str(raised.value)] + getattr(raised.value, "__notes__", []))


def test_the_clock():
    assert BudgetClock(10**15).now_epoch_secs() == 0
    clock = BudgetClock()
    clock.set_epoch_secs(-86_400)
    assert clock.now_epoch_secs() == -86_400
    assert repr(clock) == "BudgetClock(now_epoch_secs=-86400)"
    with pytest.raises(OverflowError):
        clock.advance_secs(-1)
    clock.set_epoch_secs(9_000_000_000)
    with pytest.raises(OverflowError, match="`DateTime \\+ TimeDelta` overflowed"):
        clock.advance_secs(10**12)
    assert clock.now_epoch_secs() == 9_000_000_000
    assert BudgetClock.__text_signature__ == "(epoch_secs=0)"
    assert BudgetWindow.rolling.__text_signature__ == (
        "(cap_microdollars, duration_secs, clock=None, active_from_epoch_secs=None, active_until_epoch_secs=None)")
