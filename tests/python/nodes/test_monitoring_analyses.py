"""The monitoring analyses through the Python face: the default registry offers them, and a
workflow aggregates metric samples and scores a time series with them."""

import math

import pytest

import verided

MONITORING_ANALYSES = [
    "MetricsCollectorNode",
    "PerformanceBenchmarkNode",
    "TransactionMonitorNode",
    "PerformanceAnomalyNode",
    "ConnectionDashboardNode",
]


def run_workflow(nodes, inputs):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    for node_type, node_id in nodes:
        builder.add_node(node_type, node_id, {})
    workflow = builder.build(registry)
    return verided.Runtime(registry).execute(workflow, inputs)["results"]


def test_default_registry_offers_the_monitoring_analyses():
    registry = verided.NodeRegistry()
    for name in MONITORING_ANALYSES:
        assert registry.has_type(name), name


def test_workflow_collects_metrics_and_scores_a_series():
    samples = [
        {"name": "requests", "type": "counter", "value": 2},
        {"name": "requests", "type": "counter", "value": 3},
        {"name": "latency", "type": "histogram", "value": 0.5},
        {"name": "latency", "type": "histogram", "value": 1.5},
        {"name": "temperature", "value": 21.5},
        "not a sample",
    ]
    history = [{"timestamp": 100 + i, "value": v} for i, v in enumerate([1, 1, 1, 1, 100])]
    results = run_workflow(
        [("MetricsCollectorNode", "collect"), ("PerformanceAnomalyNode", "detect")],
        {"metrics": samples, "metrics_history": history, "sensitivity": 1.9},
    )

    collected = results["collect"]
    assert collected["recorded"] == 5
    assert collected["prometheus_text"] == (
        "# TYPE requests counter\nrequests 5\n"
        "# TYPE temperature gauge\ntemperature 21.5\n"
        "# TYPE latency histogram\nlatency_sum 2\nlatency_count 2"
    )
    assert collected["metrics_snapshot"]["histograms"] == {"latency": [0.5, 1.5]}

    detected = results["detect"]
    assert detected["anomaly_count"] == 1
    assert [p["timestamp"] for p in detected["anomalies"] if p["is_anomaly"]] == [104]
    assert detected["baseline_mean"] == pytest.approx(20.8)
    assert detected["baseline_stddev"] == pytest.approx(39.6)


def test_a_nan_sample_is_written_as_nan_and_its_series_flags_nothing():
    results = run_workflow(
        [("MetricsCollectorNode", "collect"), ("PerformanceAnomalyNode", "detect")],
        {
            "metrics": [{"name": "g", "value": float("nan")}],
            "metrics_history": [{"value": float("nan")}, {"value": 1.0}],
            "detection_method": "iqr",
        },
    )
    assert results["collect"]["prometheus_text"] == "# TYPE g gauge\ng NaN"
    assert results["detect"]["anomaly_count"] == 0
    assert math.isnan(results["detect"]["baseline_mean"])


def test_a_missing_data_list_fails_the_run():
    with pytest.raises(Exception, match="missing required input: metrics_history"):
        run_workflow([("PerformanceAnomalyNode", "detect")], {})
    # A list under another name is refused with the name it was meant for, not taken as missing.
    with pytest.raises(Exception, match=r'\["metrics"\].*\(did you mean "metrics_history"\?\)'):
        run_workflow([("PerformanceAnomalyNode", "detect")], {"metrics": []})


SPIKE = [{"timestamp": 100 + i, "value": v} for i, v in enumerate([1, 1, 1, 1, 100])]


@pytest.mark.parametrize("method", ["zscore", "iqr", "moving_average"])
@pytest.mark.parametrize("sensitivity", [float("nan"), float("inf"), float("-inf"), -1.0, -0.0])
def test_a_sensitivity_that_cannot_be_compared_is_refused_naming_the_key(method, sensitivity):
    # Against NaN or +inf no point is ever flagged: the monitor would run and stay silent.
    with pytest.raises(Exception, match="sensitivity") as raised:
        run_workflow([("PerformanceAnomalyNode", "detect")],
                     {"metrics_history": SPIKE, "detection_method": method, "sensitivity": sensitivity})
    assert "finite number of at least 0" in str(raised.value)


@pytest.mark.parametrize("sensitivity, flagged", [(0.0, 5), (1.0, 1), (1, 1)])
def test_a_sound_sensitivity_is_used_and_an_integer_one_is_a_number(sensitivity, flagged):
    detected = run_workflow([("PerformanceAnomalyNode", "detect")],
                            {"metrics_history": SPIKE, "sensitivity": sensitivity})["detect"]
    assert detected["anomaly_count"] == flagged
