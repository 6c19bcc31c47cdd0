"""The race, deadlock and log analyses through the Python face: the default registry offers
them, and a workflow parses, counts, filters and mines access-log lines end to end."""

import verided

TYPES = ["LogProcessorNode", "DeadlockDetectorNode", "RaceConditionDetectorNode"]

ACCESS_LINES = [
    '203.0.113.7 - alice [10/Oct/2000:13:55:36 -0700] "GET /missing HTTP/1.1" 404 153 "-" "curl/8.0"',
    '10.0.0.1 - - [11/Oct/2000:08:01:02 +0000] "POST /api HTTP/2.0" 503 -',
    '::1 - - [12/Oct/2000:00:00:00 +0000] "GET / HTTP/1.0" 200 0',
    "not an access line",
    7,
]


def run_one(node_type, inputs, config=None):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "n", config or {})
    workflow = builder.build(registry)
    return verided.Runtime(registry).execute(workflow, inputs)["results"]["n"]


def test_default_registry_offers_the_three_types():
    registry = verided.NodeRegistry()
    for name in TYPES:
        assert registry.has_type(name), name


def test_workflow_processes_access_log_lines():
    out = run_one(
        "LogProcessorNode",
        {
            "log_lines": ACCESS_LINES,
            "format": "nginx",
            "filters": [{"field": "status", "operator": "gt", "value": 399}],
            "fields_to_extract": ["path", "body_bytes_sent"],
        },
    )
    assert out["error_count"] == 1
    assert out["warning_count"] == 1
    assert out["matched_count"] == 2
    first = out["parsed_entries"][0]
    assert first["status"] == 404 and first["level"] == "warning"
    assert first["remote_user"] == "alice" and first["timestamp"] == "10/Oct/2000:13:55:36 -0700"
    assert "body_bytes_sent" not in out["parsed_entries"][1]
    assert out["extracted_fields"] == {"path": ["/missing", "/api"], "body_bytes_sent": [153]}


def test_workflow_filters_json_lines_with_a_user_pattern():
    lines = ['{"level": "ERROR", "msg": "disk full"}', '{"level": "info", "msg": "ok"}', "[1]"]
    out = run_one("LogProcessorNode", {"log_lines": lines, "filters": [{"field": "msg", "operator": "regex", "value": "^disk"}]})
    assert out["error_count"] == 1
    assert out["parsed_entries"] == [{"level": "ERROR", "msg": "disk full"}]


def test_workflow_finds_a_deadlock_and_a_race():
    edges = [{"holder": "P1", "waiter": "P2"}, {"holder": "P2", "waiter": "P3"}, {"holder": "P3", "waiter": "P1"}]
    out = run_one("DeadlockDetectorNode", {"edges": edges})
    assert out["cycles"] == [["P1", "P3", "P2"]]
    assert out["involved_processes"] == ["P1", "P2", "P3"]

    trace = [
        {"thread_id": "A", "operation": "write", "resource": "x", "timestamp": 1},
        {"thread_id": "B", "operation": "read", "resource": "x", "timestamp": 2},
    ]
    out = run_one("RaceConditionDetectorNode", {"execution_trace": trace}, {"analysis_type": "Happens-Before"})
    assert out["races_detected"] is True
    assert out["race_conditions"] == [{"resource": "x", "thread1": "A", "thread2": "B", "timestamp1": 1, "timestamp2": 2}]
    assert out["confidence_score"] == 0.75
