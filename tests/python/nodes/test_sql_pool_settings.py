"""DatabaseConnectionNode's pool counts and time-outs through the Python face: a value that
is no count is refused naming its key when the workflow is built, never replaced by the
default; counts in range open real SQLite and PostgreSQL pools."""

import math
import os
import uuid

import pytest

import verided
from pg_support import PG_URL

POOL_KEYS = ["max_connections", "min_connections", "connect_timeout_ms", "idle_timeout_ms", "max_lifetime_ms"]
HOSTILE = [-1, -5, -(2**63), 10.0, -0.0, math.nan, math.inf, -math.inf, 1e308, "10", True, False, [1]]


def build(config):
    builder = verided.WorkflowBuilder()
    builder.add_node("DatabaseConnectionNode", "n", config)
    return builder.build(verided.NodeRegistry())


def causes(error):
    """The texts of the error and of every error beneath it."""
    texts = []
    while error is not None:
        texts.append(str(error))
        error = error.__cause__
    return texts


def run_one(runtime, registry, config, action):
    builder = verided.WorkflowBuilder()
    builder.add_node("DatabaseConnectionNode", "n", config)
    return runtime.execute(builder.build(registry), {"action": action})["results"]["n"]


@pytest.mark.parametrize("key", POOL_KEYS)
@pytest.mark.parametrize("given", HOSTILE, ids=repr)
def test_a_count_that_is_no_count_is_refused_naming_its_key(key, given, tmp_path):
    for url in [f"sqlite://{tmp_path / 'p.db'}?mode=rwc", PG_URL]:
        with pytest.raises(RuntimeError) as refused:
            build({"connection_string": url, key: given})
        assert any(text.startswith(f"invalid input '{key}': expected ") for text in causes(refused.value)), (
            url, causes(refused.value))


@pytest.mark.parametrize("key", POOL_KEYS)
@pytest.mark.parametrize("given", [2**63, 2**64], ids=["2**63", "2**64"])
def test_a_count_beyond_64_bits_is_refused_on_its_way_in(key, given):
    # No configuration value holds it, so the conversion refuses it before the node is built.
    with pytest.raises(OverflowError):
        build({"connection_string": "sqlite::memory:", key: given})


@pytest.mark.parametrize("key", ["max_connections", "min_connections"])
def test_a_connection_count_beyond_32_bits_is_refused(key):
    with pytest.raises(RuntimeError) as refused:
        build({"connection_string": "sqlite::memory:", key: 2**32})
    assert f"invalid input '{key}': expected an integer from 0 to 4294967295, got 4294967296" in causes(
        refused.value)


def pool_urls(tmp_path):
    return [("sqlite", f"sqlite://{tmp_path / 'ok.db'}?mode=rwc"), ("postgres", PG_URL)]


def test_counts_in_range_open_real_pools(tmp_path):
    registry = verided.NodeRegistry()
    runtime = verided.Runtime(registry)
    for driver, url in pool_urls(tmp_path):
        key = f"py_{os.getpid()}_{uuid.uuid4().hex[:8]}"
        # The largest time-outs a setting holds are bounds like any other, not a deadline
        # past the clock's end that fails every connect.
        for timeout in [10000, 2**63 - 1]:
            conn = {"connection_string": url, "pool_key": key, "max_connections": 2, "min_connections": 0,
                    "connect_timeout_ms": timeout, "idle_timeout_ms": 0, "max_lifetime_ms": timeout}
            connected = run_one(runtime, registry, conn, "connect")
            try:
                assert (connected["connected"], connected["driver"], connected["pool_size"]) == (True, driver, 2)
                assert run_one(runtime, registry, conn, "ping")["connected"] is True
            finally:
                assert run_one(runtime, registry, conn, "disconnect")["connected"] is False


def test_absent_or_null_counts_take_their_defaults(tmp_path):
    registry = verided.NodeRegistry()
    runtime = verided.Runtime(registry)
    key = f"py_{os.getpid()}_{uuid.uuid4().hex[:8]}"
    conn = {"connection_string": f"sqlite://{tmp_path / 'd.db'}?mode=rwc", "pool_key": key,
            "connect_timeout_ms": None, "idle_timeout_ms": None}
    connected = run_one(runtime, registry, conn, "connect")
    try:
        assert connected["connected"] is True and connected["pool_size"] == 5
    finally:
        run_one(runtime, registry, conn, "disconnect")


@pytest.mark.parametrize("given", [-1, -(2**63)])
def test_a_negative_row_limit_is_refused_not_read_as_every_row(given):
    builder = verided.WorkflowBuilder()
    builder.add_node("SQLQueryNode", "q", {"max_rows": given})
    with pytest.raises(RuntimeError) as refused:
        builder.build(verided.NodeRegistry())
    assert any(text.startswith("invalid input 'max_rows': expected a non-negative integer")
               for text in causes(refused.value)), causes(refused.value)


def test_a_row_limit_cuts_the_rows_on_real_databases(tmp_path):
    registry = verided.NodeRegistry()
    runtime = verided.Runtime(registry)
    five = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5) SELECT i FROM n"
    for _, url in pool_urls(tmp_path):
        key = f"py_{os.getpid()}_{uuid.uuid4().hex[:8]}"
        conn = {"connection_string": url, "pool_key": key, "max_connections": 1}
        run_one(runtime, registry, conn, "connect")
        try:
            for limit, count in [(2, 2), (0, 0)]:
                builder = verided.WorkflowBuilder()
                builder.add_node("SQLQueryNode", "q", {"max_rows": limit})
                out = runtime.execute(builder.build(registry), {"pool": key, "query": five})["results"]["q"]
                assert out["row_count"] == count, (url, limit)
        finally:
            run_one(runtime, registry, conn, "disconnect")
