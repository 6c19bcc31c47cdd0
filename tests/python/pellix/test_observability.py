"""Spans, the bounded log with trace correlation, per-agent metrics and the manager's
indented JSON exports."""

import json
import re
import threading
import time

import pytest

from verided._verided import LogAggregator, MetricsCollector, ObservabilityManager, SpanContext, TracingManager

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def test_span_contexts():
    root = SpanContext.root("request")
    assert UUID4.match(root.trace_id) and UUID4.match(root.span_id) and root.trace_id != root.span_id
    assert (root.parent_span_id, root.name) == (None, "request")
    assert repr(root) == f"SpanContext(trace_id={root.trace_id}, span_id={root.span_id}, root)"
    child = root.child(name="step")
    assert (child.trace_id, child.parent_span_id, child.name) == (root.trace_id, root.span_id, "step")
    assert child.span_id != root.span_id
    assert repr(child) == f"SpanContext(trace_id={root.trace_id}, span_id={child.span_id}, parent={root.span_id})"
    with pytest.raises(TypeError):
        SpanContext()


def test_the_log_ring_keeps_the_newest():
    keep_one = LogAggregator(0)
    for message in "abc":
        keep_one.log("info", "agent", message)
    assert [e["message"] for e in keep_one.get_logs()] == ["c"]
    assert repr(keep_one) == "LogAggregator(entries=1)"
    two = LogAggregator(max_entries=2)
    for message in "ABC":
        two.log("info", "agent", message)
    assert [e["message"] for e in two.get_logs()] == ["B", "C"]
    with pytest.raises(OverflowError):
        LogAggregator(-1)


def test_log_entries_and_filters():
    logs = LogAggregator(10)
    ctx = SpanContext.root("op")
    before = int(time.time() * 1000)
    logs.log("WARNING", "planner", "slow", metadata={"k": "v"}, span_context=ctx)
    logs.log("Error", "planner", "broke")
    logs.log("info", "Planner", "other", metadata={})
    entries = logs.get_logs(level="Warn")
    assert len(entries) == 1
    entry = entries[0]
    assert list(entry) == ["timestamp", "level", "agent_name", "message", "metadata", "span_context"]
    assert before <= entry["timestamp"] <= int(time.time() * 1000)
    assert (entry["level"], entry["agent_name"], entry["metadata"]) == ("warn", "planner", {"k": "v"})
    assert entry["span_context"] == {"trace_id": ctx.trace_id, "span_id": ctx.span_id, "parent_span_id": None,
                                     "name": "op"}
    assert [e["message"] for e in logs.get_logs(level="info")] == ["other"]
    assert logs.get_logs(level="info")[0]["metadata"] == {}
    assert logs.get_logs(level="error")[0]["metadata"] is None
    assert logs.get_logs(level="error")[0]["span_context"] is None
    assert [e["message"] for e in logs.get_logs(agent_name="planner")] == ["slow", "broke"]


def test_refused_log_arguments():
    logs = LogAggregator(10)
    with pytest.raises(ValueError) as raised:
        logs.log("TRACE", "a", "m")
    assert str(raised.value) == 'unknown log level: "trace"; valid levels: debug, info, warn, error'
    with pytest.raises(ValueError):
        logs.get_logs(level="verbose")
    with pytest.raises(TypeError, match="metadata"):
        logs.log("info", "a", "m", metadata={"k": 1})
    with pytest.raises(TypeError, match="span_context"):
        logs.log("info", "a", "m", span_context="ctx")
    assert logs.get_logs() == []


def test_spans_of_a_trace():
    tracing = TracingManager()
    root = tracing.start_span("request")
    child = tracing.start_span("step", parent=root)
    tracing.add_span_attribute(child, "k", "v1")
    tracing.add_span_attribute(child, key="k", value="v2")
    tracing.end_span(child)
    first_end = tracing.get_trace(root.trace_id)["spans"][1]["end_time"]
    time.sleep(0.01)
    tracing.end_span(child)
    tracing.add_span_attribute(child, "late", "yes")
    trace = tracing.get_trace(trace_id=root.trace_id)
    assert trace["trace_id"] == root.trace_id
    spans = trace["spans"]
    assert [s["name"] for s in spans] == ["request", "step"]
    assert list(spans[0]) == ["span_id", "parent_span_id", "name", "start_time", "end_time", "attributes"]
    assert spans[0]["end_time"] is None and spans[0]["parent_span_id"] is None
    assert spans[1]["parent_span_id"] == root.span_id
    assert spans[1]["end_time"] > first_end
    assert spans[1]["attributes"] == {"k": "v2", "late": "yes"}
    assert tracing.get_trace("missing") is None
    stranger = SpanContext.root("elsewhere")
    tracing.end_span(stranger)
    tracing.add_span_attribute(stranger, "k", "v")
    assert tracing.get_trace(stranger.trace_id) is None
    adopted = tracing.start_span("adopted", stranger)
    assert [s["parent_span_id"] for s in tracing.get_trace(stranger.trace_id)["spans"]] == [stranger.span_id]
    assert adopted.trace_id == stranger.trace_id
    assert repr(tracing) == "TracingManager()"


def test_metrics():
    metrics = MetricsCollector()
    assert metrics.get_metrics() == {} and repr(metrics) == "MetricsCollector(agents=0)"
    metrics.record_tokens("tok", 10, 5)
    metrics.record_latency("lat", 250)
    metrics.record_latency("lat", duration_ms=100)
    metrics.record_error("lat", "Timeout")
    metrics.record_tool_call("lat", "search", 7)
    snapshot = metrics.get_metrics()
    assert snapshot["tok"]["total_calls"] == 0 and snapshot["tok"]["avg_latency_ms"] == 0.0
    assert list(snapshot["lat"]) == ["total_calls", "total_latency_ms", "avg_latency_ms", "total_input_tokens",
                                     "total_output_tokens", "error_count", "tool_calls"]
    assert snapshot["lat"] == {"total_calls": 2, "total_latency_ms": 350, "avg_latency_ms": 175.0,
                               "total_input_tokens": 0, "total_output_tokens": 0, "error_count": 1, "tool_calls": 1}
    with pytest.raises(TypeError):
        metrics.record_latency("lat", 1.5)
    with pytest.raises(OverflowError):
        metrics.record_latency("lat", -1)
    metrics.record_tokens("wrap", 2**64 - 1, 0)
    metrics.record_tokens("wrap", 2, 0)
    assert metrics.get_metrics()["wrap"]["total_input_tokens"] == 1
    metrics.reset()
    assert metrics.get_metrics() == {}


def test_concurrent_recording_loses_nothing():
    metrics = MetricsCollector()

    def work():
        for _ in range(500):
            metrics.record_latency("shared", 1)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert metrics.get_metrics()["shared"]["total_calls"] == 2000


def test_the_manager_shares_its_collectors():
    manager = ObservabilityManager()
    a, b = manager.metrics, manager.metrics
    assert a is not b
    a.record_latency("agent", 250)
    assert repr(b) == "MetricsCollector(agents=1)"
    assert manager.export_metrics_json() == (
        '{\n  "agent": {\n    "total_calls": 1,\n    "total_latency_ms": 250,\n    "avg_latency_ms": 250.0,\n'
        '    "total_input_tokens": 0,\n    "total_output_tokens": 0,\n    "error_count": 0,\n'
        '    "tool_calls": 0\n  }\n}')
    root = manager.tracing.start_span("réquest")
    manager.tracing.add_span_attribute(root, "k", "v")
    text = manager.export_trace_json(root.trace_id)
    assert json.loads(text) == manager.tracing.get_trace(root.trace_id)
    assert '"name": "réquest"' in text and '\n      "attributes": {\n        "k": "v"\n      }' in text
    assert '"end_time": null' in text
    with pytest.raises(ValueError) as raised:
        manager.export_trace_json("nope")
    assert str(raised.value) == "trace not found: nope"
    manager.metrics.reset()
    assert manager.export_metrics_json() == "{}"
    for i in range(10001):
        manager.logging.log("debug", "a", str(i))
    assert repr(manager.logging) == "LogAggregator(entries=10000)"
    assert repr(manager) == "ObservabilityManager()"
