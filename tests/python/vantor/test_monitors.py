import gc
import math
import struct

import pytest

from verided import _verided as v


def note_of(excinfo):
    return getattr(excinfo.value, "__notes__", [])


def test_query_engine_counts_totals_and_averages_per_text():
    engine = v.QueryEngine(100)
    assert repr(engine) == "QueryEngine(threshold=100.0ms, queries=0)"
    engine.record_query("SELECT 1", 50.0)
    engine.record_query("SELECT 1", 60.0)
    engine.record_query("SELECT 2", 5.0)
    (query, stats), (other, _) = engine.stats()
    assert (query, other) == ("SELECT 1", "SELECT 2")
    assert stats.execution_count == 2
    assert stats.total_duration_ms == pytest.approx(110.0)
    assert stats.avg_duration_ms == pytest.approx(55.0)
    assert repr(stats) == "QueryStats(count=2, avg=55.00ms)"
    assert stats.last_executed.endswith("+00:00")
    assert engine.query_count() == 2
    assert repr(engine) == "QueryEngine(threshold=100.0ms, queries=2)"
    engine.clear_stats()
    assert engine.stats() == [] and engine.query_count() == 0


def test_slow_queries_are_strictly_above_the_threshold_slowest_first():
    engine = v.QueryEngine(100.0)
    engine.record_query("exact", 100.0)
    engine.record_query("slow", 100.5)
    engine.record_query("slowest", 300.0)
    assert [q for q, _ in engine.slow_queries()] == ["slowest", "slow"]
    assert v.QueryEngine(0.0).slow_queries() == []


def test_query_engine_tracks_at_most_4096_texts():
    engine = v.QueryEngine(1.0)
    for i in range(4096):
        engine.record_query(f"q{i}", 1.0)
    engine.record_query("one too many", 1.0)
    engine.record_query("q0", 3.0)
    assert engine.query_count() == 4096
    assert dict(engine.stats())["q0"].execution_count == 2
    assert "one too many" not in dict(engine.stats())


@pytest.mark.parametrize("make, name, shown", [
    (lambda: v.QueryEngine(-5), "slow_threshold_ms", "-5"),
    (lambda: v.QueryEngine(float("nan")), "slow_threshold_ms", "NaN"),
    (lambda: v.QueryEngine(1.0).record_query("q", -1.0), "duration_ms", "-0.001"),
    (lambda: v.QueryEngine(1.0).record_query("q", float("inf")), "duration_ms", "inf"),
    (lambda: v.LeakDetector(-0.5), "threshold_secs", "-0.5"),
])
def test_durations_follow_one_rule(make, name, shown):
    with pytest.raises(ValueError) as e:
        make()
    assert str(e.value) == (f"{name} must be a finite, non-negative duration value representable as a "
                            f"Duration (got {shown})")


def test_zero_durations_are_accepted_and_bad_types_name_the_argument():
    engine = v.QueryEngine(1.0)
    engine.record_query("q", 0.0)
    engine.record_query("q", -0.0)
    with pytest.raises(TypeError) as e:
        engine.record_query(1, 1.0)
    assert "while processing 'query'" in note_of(e)
    assert v.QueryEngine.__text_signature__ == "(slow_threshold_ms)"
    assert v.QueryEngine.record_query.__text_signature__ == "($self, query, duration_ms)"


def test_leak_detector_ids_leaks_and_checkin():
    detector = v.LeakDetector(0.0)
    assert detector.checkout("first") == 1
    assert detector.checkout('say "hi"') == 2
    assert detector.active_count() == 2
    leaks = sorted(detector.check_leaks(), key=lambda r: r.id)
    assert [(r.id, r.location) for r in leaks] == [(1, "first"), (2, 'say "hi"')]
    assert leaks[1].age_secs >= 0.0
    assert repr(leaks[1]).startswith('LeakRecord(id=2, location="say "hi"", age_secs=')
    detector.checkin(99)
    detector.checkin(1)
    detector.checkin(1)
    assert detector.active_count() == 1 and detector.checkout("x") == 3
    assert v.LeakDetector(3600.0).check_leaks() == []


def test_checkout_guard_checks_in_exactly_once():
    detector = v.LeakDetector(30.0)
    with pytest.raises(KeyError):
        with v.CheckoutGuard(detector, "job") as guard:
            assert detector.active_count() == 1
            raise KeyError("boom")
    assert detector.active_count() == 0
    assert guard.__exit__() is False
    other = detector.checkout("other")
    del guard
    gc.collect()
    assert detector.active_count() == 1
    detector.checkin(other)

    v.CheckoutGuard(detector, "dropped")  # never entered: released at once
    assert detector.active_count() == 0
    kept = v.CheckoutGuard(detector, "outlives")
    del detector
    gc.collect()
    assert kept.__exit__(None, None, None) is False


def test_checkout_guard_argument_errors():
    with pytest.raises(TypeError) as e:
        v.CheckoutGuard("not a detector", "x")
    assert "while processing 'detector'" in note_of(e)
    assert str(e.value) == "'str' object is not an instance of 'LeakDetector'"
    with pytest.raises(TypeError) as e:
        v.CheckoutGuard(v.LeakDetector(1.0), 5)
    assert "while processing 'location'" in note_of(e)
    assert v.CheckoutGuard.__exit__.__text_signature__ == "($self, _exc_type=None, _exc_val=None, _exc_tb=None)"


def test_cache_stats_holds_what_it_was_given():
    stats = v.CacheStats(90, 10, 0, 42, 0.9)
    assert repr(stats) == "CacheStats(hits=90, misses=10, evictions=0, entries=42, hit_rate=0.90)"
    assert (stats.hits, stats.misses, stats.evictions, stats.entries) == (90, 10, 0, 42)
    assert math.isnan(v.CacheStats(0, 0, 0, 0, float("nan")).hit_rate)
    assert v.CacheStats(0, 0, 0, 0, 1.5).hit_rate == 1.5
    with pytest.raises(OverflowError) as e:
        v.CacheStats(-1, 0, 0, 0, 0.0)
    assert "while processing 'hits'" in note_of(e)
    with pytest.raises(TypeError):
        v.CacheStats(1.0, 0, 0, 0, 0.0)
