import datetime as dt
import multiprocessing
import threading

import pytest

from verided import _verided as v

T = "2026-01-15T10:30:00Z"
I64_MAX = 2 ** 63 - 1


@pytest.fixture(params=["memory", "sqlite", "postgres"])
def engine(request, tmp_path):
    if request.param == "memory":
        return v.MeteringEngine()
    if request.param == "sqlite":
        return v.DurableMeteringEngine(f"sqlite://{tmp_path}/dedup.db")
    return v.DurableMeteringEngine(request.getfixturevalue("pg_url"), max_connections=4)


def test_counts_each_event_once_and_rolls_up(engine):
    assert engine.record("acme", "evt-1", "llm.tokens", 1500, "tokens", T) == "counted"
    assert engine.record("acme", "evt-1", "llm.tokens", 1500, "tokens", T) == "duplicate"
    # The key covers the whole event: another quantity, unit, time or metadata is another event.
    assert engine.record("acme", "evt-1", "llm.tokens", 1, "tokens", T) == "counted"
    assert engine.record("acme", "evt-1", "llm.tokens", 1, "k-tokens", T) == "counted"
    assert engine.record("acme", "evt-1", "llm.tokens", 1, "tokens", T, {"region": "eu"}) == "counted"
    assert engine.record("acme", "evt-1", "llm.tokens", 1, "tokens", "2026-01-15T10:30:00.0000001Z") == "duplicate"
    assert engine.record("acme", "evt-2", "api.calls", -2, "calls", "2026-01-15T12:30:00+02:00") == "counted"
    assert engine.record("acme-2", "evt-1", "llm.tokens", 7, "tokens", T) == "counted"

    rows = engine.rollup("acme", "2026-01-15T10:05:00Z")
    assert rows == [
        {"meter": "api.calls", "quantity": -2, "unit": "calls"},
        {"meter": "llm.tokens", "quantity": 1503, "unit": "tokens"},  # first counted unit sticks
    ]
    assert list(rows[0]) == ["meter", "quantity", "unit"]
    assert engine.rollup("acme", "2026-01-15T11:00:00Z") == []
    assert engine.rollup("acme", T, "DAY") == []  # bucketed by hour: the day window is another key
    assert engine.rollup("nobody", T) == []


def test_windows_and_saturation():
    day = v.MeteringEngine("DAY")
    assert day.granularity == "day" and repr(day) == "MeteringEngine(granularity='day')"
    day.record("t", "a", "m", I64_MAX, "u", "2026-01-15T10:59:59.999Z")
    day.record("t", "b", "m", 1, "u", "2026-01-15T11:00:00Z")
    day.record("t", "c", "n", -(2 ** 63), "u", T)
    day.record("t", "d", "n", -1, "u", T)
    assert day.rollup("t", "2026-01-15T23:59:59Z") == [
        {"meter": "m", "quantity": I64_MAX, "unit": "u"},
        {"meter": "n", "quantity": -(2 ** 63), "unit": "u"},
    ]
    hour = v.MeteringEngine()
    hour.record("t", "a", "m", 1, "u", "2026-01-15T10:59:59Z")
    hour.record("t", "b", "m", 1, "u", "2026-01-15T11:00:00Z")
    assert hour.rollup("t", "2026-01-15T10:00:00Z")[0]["quantity"] == 1
    assert hour.rollup("t", "2026-01-15T00:00:00Z", granularity="day") == []


def test_timestamps_from_python_objects():
    e = v.MeteringEngine()
    naive = dt.datetime(2026, 1, 15, 10, 30)
    aware = dt.datetime(2026, 1, 15, 12, 30, tzinfo=dt.timezone(dt.timedelta(hours=2)))
    assert e.record("t", "x", "m", 1, "u", naive) == "counted"
    assert e.record("t", "x", "m", 1, "u", aware) == "duplicate"  # the same instant
    assert e.record("t", "x", "m", 1, "u", dt.datetime(2026, 1, 15, 10, 30, 0, 5)) == "counted"

    class Five:
        def isoformat(self):
            return 5

    class Broken:
        def isoformat(self):
            raise KeyError("x")

    cases = [
        ("2026-01-15T10:30:00", "timestamp is not a valid RFC 3339 datetime: "),
        ("yesterday", "timestamp is not a valid RFC 3339 datetime: "),
        (Five(), "timestamp.isoformat() did not return a string; pass a datetime or an RFC 3339 str"),
        (Broken(), "timestamp must be a datetime or an RFC 3339 string"),
        (42, "timestamp must be a datetime or an RFC 3339 string"),
        (dt.date(2026, 1, 15), 'datetime.isoformat() "2026-01-15" is not a parseable timestamp'),
        # Instants beyond the years 0000 to 9999 once the offset is taken off are refused.
        ("9999-12-31T23:59:59-01:00", "timestamp is not a valid RFC 3339 datetime: instant is outside the supported "
                                      "range 0000-01-01T00:00:00Z to 9999-12-31T23:59:59.999999999Z"),
        (dt.datetime(9999, 12, 31, 23, 30, tzinfo=dt.timezone(-dt.timedelta(hours=1))),
         "timestamp is not supported: instant is outside the supported range 0000-01-01T00:00:00Z"),
    ]
    for ts, text in cases:
        with pytest.raises(ValueError) as info:
            e.record("t", "y", "m", 1, "u", ts)
        assert str(info.value).startswith(text)


UTC = dt.timezone.utc


# Datetimes across the years the clock type once refused, up to the last microsecond of 9999.
@pytest.mark.parametrize("when", [
    dt.datetime(1, 1, 1, tzinfo=UTC),
    dt.datetime(2262, 4, 11, 23, 47, 16, 854775, tzinfo=UTC),
    dt.datetime(2262, 4, 11, 23, 47, 17, tzinfo=UTC),
    dt.datetime(2999, 1, 1, tzinfo=UTC),
    dt.datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=UTC),
])
def test_far_datetimes_are_counted_in_their_own_window(engine, when):
    assert engine.record("t", "far", "m", 3, "u", when) == "counted"
    assert engine.record("t", "far", "m", 3, "u", when.isoformat()) == "duplicate"  # the same instant as text
    assert engine.record("t", "far", "m", 3, "u", when.replace(tzinfo=None)) == "duplicate"  # naive is UTC
    assert engine.rollup("t", when) == [{"meter": "m", "quantity": 3, "unit": "u"}]
    assert engine.rollup("t", T) == []


def test_refusals():
    e = v.MeteringEngine()
    cases = [
        (("  ", "e", "m", 1, "u", T), ValueError,
         "usage event rejected: tenant_id must be a non-empty, non-whitespace value"),
        (("a:b", "e", "m", 1, " \u3000", T), ValueError,
         "usage event rejected: unit must be a non-empty, non-whitespace value"),
        (("t", "e", "llm:tokens", 1, "u", T), ValueError,
         "usage event rejected: meter must not contain ':' or control characters"),
        (("t", "e\t1", "m", 1, "u", T), ValueError,
         "usage event rejected: event_id must not contain ':' or control characters"),
        (("t", "e\u00851", "m", 1, "u", T), ValueError, "usage event rejected: event_id must not contain"),
        (("t", "e", "m", 1, "u", T, {"k": 1}), ValueError, 'metering metadata value for key "k" must be a string'),
        (("t", "e", "m", 1, "u", T, {1: "v"}), ValueError, "metering metadata keys must be strings"),
        (("t", "e", "m", 1, "u", T, ["k"]), TypeError, ""),
        (("t", "e", "m", 1.5, "u", T), TypeError, ""),
        (("t", "e", "m", 2 ** 63, "u", T), OverflowError, ""),
    ]
    for args, exc, text in cases:
        with pytest.raises(exc) as info:
            e.record(*args)
        assert str(info.value).startswith(text)
    assert e.rollup("t", T) == []
    with pytest.raises(ValueError, match="invalid metering granularity \"week\": expected 'hour' or 'day'"):
        v.MeteringEngine("Week")
    with pytest.raises(ValueError, match="invalid metering granularity"):
        e.rollup("t", T, "week")
    with pytest.raises(TypeError):
        v.AttestedRollup()


# A quantity is summed into a bill: a flag passed where it belongs must not count as 1 unit.
@pytest.mark.parametrize("quantity, error", [
    (True, TypeError), (False, TypeError), (1.0, TypeError), (-0.0, TypeError), (float("nan"), TypeError),
    (float("inf"), TypeError), (1e308, TypeError), ("5", TypeError), (None, TypeError),
    (2 ** 63, OverflowError), (2 ** 64, OverflowError),
], ids=repr)
def test_a_quantity_that_is_no_integer_is_refused_and_counts_nothing(engine, quantity, error):
    with pytest.raises(error) as info:
        engine.record("t", "e", "m", quantity, "u", T)
    assert info.value.__notes__ == ["while processing 'quantity'"]
    assert engine.rollup("t", T) == []


@pytest.mark.parametrize("given, error", [(True, TypeError), (1.0, TypeError), ("4", TypeError),
                                          (-1, OverflowError), (2 ** 32, OverflowError)], ids=repr)
def test_a_durable_pool_size_that_is_no_count_is_refused(tmp_path, given, error):
    with pytest.raises(error) as info:
        v.DurableMeteringEngine(f"sqlite://{tmp_path}/dedup.db", max_connections=given)
    assert info.value.__notes__ == ["while processing 'max_connections'"]


def test_durable_set_survives_a_restart(tmp_path):
    path = tmp_path / "new" / "dedup.db"
    path.parent.mkdir()
    url = f"sqlite://{path}"
    first = v.DurableMeteringEngine(url, granularity="hour")
    assert path.exists()  # a missing file is created
    assert first.record("t", "e", "m", 5, "u", T) == "counted"
    second = v.DurableMeteringEngine(url)
    assert repr(second) == "DurableMeteringEngine(granularity='hour')"
    assert second.record("t", "e", "m", 5, "u", T) == "duplicate"
    assert second.rollup("t", T) == []  # totals are per process, in memory
    with pytest.raises(ValueError, match="invalid metering granularity"):
        v.DurableMeteringEngine(f"sqlite://{tmp_path}/never.db", "week")
    assert not (tmp_path / "never.db").exists()
    with pytest.raises(RuntimeError) as info:
        v.DurableMeteringEngine("postgres://bob:hunter2@127.0.0.1:1/db")
    assert "hunter2" not in str(info.value) and "bob" not in str(info.value)
    for too_many in (2 ** 32, 2 ** 64):
        with pytest.raises(OverflowError) as info:
            v.DurableMeteringEngine(url, max_connections=too_many)
        assert info.value.__notes__ == ["while processing 'max_connections'"]


def test_durable_record_lets_other_threads_run(pg_url):
    engine = v.DurableMeteringEngine(pg_url, max_connections=4)
    results = []

    def work(i):
        for j in range(25):
            results.append(engine.record("t", f"e{j}", "m", 1, "u", T))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results.count("counted") == 25 and results.count("duplicate") == 75
    assert engine.rollup("t", T) == [{"meter": "m", "quantity": 25, "unit": "u"}]


def _record_same_event(url, barrier, out):
    from verided import _verided as vv
    engine = vv.DurableMeteringEngine(url)
    barrier.wait()
    out.put([engine.record("t", f"evt-{i}", "m", 1, "u", T) for i in range(30)])


def test_exactly_one_counted_across_processes(pg_url):
    ctx = multiprocessing.get_context("spawn")
    out = ctx.Queue()
    barrier = ctx.Barrier(4)
    procs = [ctx.Process(target=_record_same_event, args=(pg_url, barrier, out)) for _ in range(4)]
    for p in procs:
        p.start()
    for p in procs:
        p.join(timeout=120)
        assert p.exitcode == 0
    results = [out.get(timeout=5) for _ in procs]
    for i in range(30):
        assert sorted(r[i] for r in results) == ["counted", "duplicate", "duplicate", "duplicate"]


def test_attested_rollup_round_trip():
    engine = v.MeteringEngine()
    engine.record("acme", "e1", "llm.tokens", 120, "tokens", "2026-01-15T10:15:00Z")
    engine.record("acme", "e2", "api.calls", 3, "calls", "2026-01-15T10:45:00Z")
    engine.record("acme-2", "e3", "llm.tokens", 7, "tokens", "2026-01-15T10:15:00Z")
    keypair = v.VrixKeyPair.generate()
    attested = engine.attest_rollup("acme", "2026-01-15T10:30:00Z", keypair, "billing-key-1")
    assert (attested.tenant, attested.period, attested.key_id) == ("acme", "2026-01-15T10", "billing-key-1")
    assert attested.totals() == [{"meter": "api.calls", "quantity": 3, "unit": "calls"},
                                 {"meter": "llm.tokens", "quantity": 120, "unit": "tokens"}]
    assert len(attested.canonical_hash) == 64 and attested.canonical_hash == attested.canonical_hash.lower()
    assert attested.verify(keypair.public_key_hex())
    assert not attested.verify(v.VrixKeyPair.generate().public_key_hex())
    with pytest.raises(ValueError, match="^invalid public key hex: "):
        attested.verify("a" * 63)
    with pytest.raises(ValueError, match="^public key must be 32 bytes, got 31$"):
        attested.verify("a" * 62)
    again = engine.attest_rollup("acme", "2026-01-15T10:00:00Z", keypair, "billing-key-1", "HOUR")
    assert again.canonical_hash == attested.canonical_hash
    empty = engine.attest_rollup("nobody", "2026-01-15T10:00:00Z", keypair, "k")
    assert empty.totals() == [] and empty.verify(keypair.public_key_hex())
    with pytest.raises(TypeError):
        engine.attest_rollup("acme", "2026-01-15T10:00:00Z", "not a key", "k")
