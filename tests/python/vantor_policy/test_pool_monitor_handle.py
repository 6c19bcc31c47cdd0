"""PoolMonitorHandle on real pools (SQLite and PostgreSQL): a snapshot at once, an idempotent
shutdown, and the refused intervals and arguments."""

import math

import pytest

import verided as v
from pg_support import PG_URL

H = v.PoolMonitorHandle


@pytest.fixture(params=["sqlite", "postgres"])
def db(request, tmp_path):
    url = f"sqlite://{tmp_path}/monitor.db" if request.param == "sqlite" else PG_URL
    engine = v.Vantor(url)
    yield engine
    engine.close()


@pytest.mark.parametrize("interval", [5, 5.0, 0.0001])
def test_metrics_at_once_and_idempotent_shutdown(db, interval):
    handle = H.spawn(db, interval)
    metrics = handle.metrics()
    assert isinstance(metrics, v.PoolMetrics)
    assert metrics.max_connections >= 1 and metrics.active + metrics.idle >= 1
    assert 0.0 <= metrics.utilization_pct <= 100.0
    assert handle.shutdown() is None and handle.shutdown() is None
    with pytest.raises(RuntimeError, match="^monitor has been shut down$"):
        handle.metrics()


def test_the_snapshot_follows_the_pool_while_the_engine_works(db):
    handle = H.spawn(vantor=db, interval_secs=0.01)
    try:
        for _ in range(3):
            db.execute_raw_blocking("SELECT 1")
        assert handle.metrics().max_connections == db.pool_metrics().max_connections
    finally:
        handle.shutdown()


def test_a_handle_dropped_without_shutdown_ends_its_monitor(db):
    handle = H.spawn(db, 0.01)
    del handle
    assert H.spawn(db, 1).shutdown() is None


@pytest.mark.parametrize("interval, shown", [(-1, "-1"), (math.nan, "NaN"), (math.inf, "inf"), (0, "0"),
                                             (0.0, "0"), (2.0**64, "18446744073709552000")])
def test_refused_intervals(db, interval, shown):
    with pytest.raises(ValueError) as caught:
        H.spawn(db, interval)
    assert str(caught.value) == ("interval_secs must be a finite, non-negative duration value representable as a "
                                 f"Duration (got {shown})")


@pytest.mark.parametrize("args, name", [
    (("sqlite::memory:", 5), "vantor"),
    ((None, 5), "vantor"),
])
def test_refused_engine_arguments(args, name):
    with pytest.raises(TypeError) as caught:
        H.spawn(*args)
    assert caught.value.__notes__ == [f"while processing '{name}'"]


def test_an_express_object_is_not_a_vantor(tmp_path):
    express = v.VantorExpress(f"sqlite://{tmp_path}/express.db")
    try:
        with pytest.raises(TypeError) as caught:
            H.spawn(express, 5)
        assert caught.value.__notes__ == ["while processing 'vantor'"]
    finally:
        express.close()


def test_interval_must_convert_to_float(db):
    with pytest.raises(TypeError) as caught:
        H.spawn(db, "5")
    assert caught.value.__notes__ == ["while processing 'interval_secs'"]


def test_class_face():
    with pytest.raises(TypeError):
        H()
    assert H.spawn.__text_signature__ == "(vantor, interval_secs)"
    assert H.__doc__.startswith("Handle to a running background pool monitor.")
    assert H.shutdown.__doc__.endswith("Idempotent: calling after shutdown is a no-op.")
