"""Count and limit settings of the node library through the Python face: a retry count, a
pause, a batch size, a concurrency, a lifetime or a health target's own limit that is not a
count in range is refused naming its key, at build or at run time; it never becomes the
default nor passes. Absent or None keeps the default."""

import math
import socket

import pytest

import verided
from error_support import chain_text

# Every hostile form of a number compared to a limit that reaches a node as a value. 2^63 and
# 2^64 never reach it: the conversion of a Python int refuses them first.
HOSTILE = [
    ("nan", math.nan), ("inf", math.inf), ("-inf", -math.inf), ("-0.0", -0.0), ("negative", -1),
    ("1e308", 1e308), ("float", 2.5), ("text", "3"), ("bool", True),
]

# (node type, key, expected text of the refusal)
CONFIG_COUNTS = [
    ("LLMNode", "max_retries", "expected an integer from 0 to 4294967295"),
    ("LLMNode", "retry_backoff_ms", "expected a non-negative integer"),
    ("HTTPRequestNode", "max_retries", "'max_retries': expected"),
    ("HTTPRequestNode", "retry_backoff_ms", "'retry_backoff_ms': expected"),
    ("BatchProcessorNode", "batch_size", "expected an integer from 1 to 2305843009213693951"),
    ("BatchProcessorNode", "concurrency", "expected an integer from 1 to 2305843009213693951"),
    ("BatchProcessorNode", "retry_attempts", "expected an integer from 0 to 2305843009213693951"),
    ("TransactionContextNode", "timeout_seconds", "expected a non-negative integer"),
    ("TwoPhaseCommitCoordinatorNode", "timeout_seconds", "expected a non-negative integer"),
    ("DistributedTransactionManagerNode", "timeout_seconds", "expected a non-negative integer"),
    ("DirectoryReaderNode", "max_depth", "expected a non-negative integer"),
    ("FileReaderNode", "max_size_bytes", "expected a non-negative integer"),
    ("HTTPBatchNode", "max_concurrent", "expected an integer from 1 to 2305843009213693951"),
    ("SlackAlertNode", "max_retries", "expected an integer from 0 to 4294967295"),
    ("AlertNode", "max_retries", "expected an integer from 0 to 4294967295"),
    ("EmailAlertNode", "max_retries", "expected a non-negative integer"),
    ("RateLimitedAPINode", "burst_size", "expected an integer from 0 to 4294967295"),
    ("RateLimitedAPINode", "max_wait_ms", "expected a non-negative integer"),
    ("VectorSearchNode", "top_k", "expected a non-negative integer"),
    ("RAGPipelineNode", "top_k", "expected a non-negative integer"),
    ("RAGPipelineNode", "max_context_tokens", "expected a non-negative integer"),
    ("ContextAssemblerNode", "max_tokens", "expected a non-negative integer"),
    ("TextSplitterNode", "chunk_size", "expected a non-negative integer"),
    ("StreamProducerNode", "batch_size", "expected an integer of 1 or more"),
    ("EdgeWarmingNode", "concurrency", "expected an integer from 1 to 2305843009213693951"),
]

# A negative lifetime has passed at once (the record is held as timed out), so it is no
# refusal for the transaction lifetimes.
HELD_NEGATIVE = {"timeout_seconds"}


def build(node_type, config):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "n", config)
    return registry, builder.build(registry)


@pytest.mark.parametrize("node_type,key,expected", CONFIG_COUNTS, ids=lambda v: str(v))
@pytest.mark.parametrize("form,value", HOSTILE, ids=[form for form, _ in HOSTILE])
def test_a_configured_count_out_of_kind_or_range_fails_the_build(node_type, key, expected, form, value):
    if form == "negative" and key in HELD_NEGATIVE:
        build(node_type, {key: value})  # held: every record it makes has timed out at once
        return
    with pytest.raises(RuntimeError) as raised:
        build(node_type, {key: value})
    text = chain_text(raised.value)
    assert f"invalid input '{key}'" in text and expected in text


@pytest.mark.parametrize("node_type,key,expected", CONFIG_COUNTS, ids=lambda v: str(v))
@pytest.mark.parametrize("unset", [None, "absent"])
def test_an_unset_count_keeps_the_default(node_type, key, expected, unset):
    build(node_type, {} if unset == "absent" else {key: unset})


def run(node_type, inputs, config=None):
    registry, workflow = build(node_type, config or {})
    return verided.Runtime(registry).execute(workflow, inputs)["results"]["n"]


@pytest.mark.parametrize("key", ["batch_size", "concurrency", "retry_attempts"])
@pytest.mark.parametrize("form,value", HOSTILE, ids=[form for form, _ in HOSTILE])
def test_a_batch_count_given_at_run_time_is_refused_not_clamped(key, form, value):
    with pytest.raises(RuntimeError) as raised:
        run("BatchProcessorNode", {"items": [1, 2], key: value})
    assert f"invalid input '{key}'" in chain_text(raised.value)


def test_a_batch_runs_with_its_counts_and_with_none_as_unset():
    out = run("BatchProcessorNode", {"items": [1, 2, 3], "batch_size": 2, "concurrency": None})
    assert out["processed"] == 3


@pytest.mark.parametrize("node_type,key,inputs", [
    ("VectorQueryNode", "top_k", {"query_vector": [1.0]}),
    ("WebScrapingNode", "limit", {"html": "<p>a</p><p>b</p>", "selector": "p"}),
    ("StreamProducerNode", "batch_size", {"data": [1, 2, 3]}),
    ("EdgeWarmingNode", "requests", {"operation": "warm", "url": "http://example.invalid/"}),
    ("LoopNode", "max_iterations", {"items": [1, 2, 3]}),
], ids=lambda v: v if isinstance(v, str) else "")
@pytest.mark.parametrize("form,value", HOSTILE, ids=[form for form, _ in HOSTILE])
def test_a_count_given_at_run_time_is_refused(node_type, key, inputs, form, value):
    with pytest.raises(RuntimeError) as raised:
        run(node_type, dict(inputs, **{key: value}))
    assert f"invalid input '{key}': expected" in chain_text(raised.value)


@pytest.mark.parametrize("form,value", [h for h in HOSTILE if h[0] not in ("float", "1e308")],
                         ids=[h[0] for h in HOSTILE if h[0] not in ("float", "1e308")])
def test_a_rate_that_cannot_be_measured_is_refused(form, value):
    # A rate may be fractional and as large as the user likes; NaN, an infinity (no limit at
    # all), a negative (negative zero included), a text or a Boolean is refused.
    with pytest.raises(RuntimeError) as raised:
        build("RateLimitedAPINode", {"requests_per_second": value})
    assert "invalid input 'requests_per_second': expected a finite number" in chain_text(raised.value)


@pytest.mark.parametrize("rate", [0.5, 2, 1e308, None])
def test_a_measurable_rate_is_taken(rate):
    build("RateLimitedAPINode", {"requests_per_second": rate})


@pytest.mark.parametrize("form,value", [h for h in HOSTILE if h[0] != "negative"], ids=[h[0] for h in HOSTILE if h[0] != "negative"])
def test_a_lifetime_given_at_run_time_is_refused(form, value):
    with pytest.raises(RuntimeError) as raised:
        run("TransactionContextNode", {"operation": "create", "timeout_seconds": value})
    assert "invalid input 'timeout_seconds': expected a non-negative integer" in chain_text(raised.value)


def _closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.mark.parametrize("form,value", HOSTILE, ids=[form for form, _ in HOSTILE])
def test_a_health_target_limit_that_is_not_a_count_is_refused_naming_the_target(form, value):
    address = f"127.0.0.1:{_closed_port()}"
    targets = [{"url": address, "type": "tcp"}, {"url": address, "type": "tcp", "timeout_ms": value}]
    with pytest.raises(RuntimeError) as raised:
        run("HealthCheckNode", {"targets": targets, "parallel": False}, {"default_timeout_ms": 500})
    assert "invalid input 'targets[1].timeout_ms': expected a non-negative integer" in chain_text(raised.value)


def test_a_health_target_without_a_limit_of_its_own_takes_the_default():
    address = f"127.0.0.1:{_closed_port()}"
    targets = [{"url": address, "type": "tcp"}, {"url": address, "type": "tcp", "timeout_ms": None}]
    out = run("HealthCheckNode", {"targets": targets, "parallel": False}, {"default_timeout_ms": 500})
    assert [entry["status"] for entry in out["results"]] == ["unhealthy", "unhealthy"]


@pytest.mark.parametrize("big", [2**63, 2**64])
def test_integers_past_the_signed_range_never_reach_a_node(big):
    with pytest.raises(OverflowError):
        build("BatchProcessorNode", {"batch_size": big})
