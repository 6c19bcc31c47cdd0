"""AlertConfig and DataExplorer from Python: thresholds, representations, the profile dict,
alerts at the configured thresholds and drift between two profiles."""

import numpy as np
import pytest

import verided.ml as vml

DEFAULT_REPR = ("AlertConfig(high_correlation_threshold=0.9, high_null_pct_threshold=0.05, constant_threshold=1, "
                "high_cardinality_ratio=0.9, skewness_threshold=2, zero_pct_threshold=0.5, "
                "imbalance_ratio_threshold=0.1, duplicate_pct_threshold=0)")
COLUMN_KEYS = ["name", "count", "null_count", "null_pct", "unique_count", "cardinality_ratio", "mean", "std", "min",
               "max", "median", "q25", "q75", "skewness", "kurtosis", "dtype"]


def test_alert_config():
    c = vml.AlertConfig()
    assert repr(c) == DEFAULT_REPR
    assert (c.high_correlation_threshold, c.constant_threshold, c.duplicate_pct_threshold) == (0.9, 1, 0.0)
    assert type(c.constant_threshold) is int
    with pytest.raises(AttributeError):
        c.zero_pct_threshold = 0.1
    for kw, name in (({"skewness_threshold": None}, "skewness_threshold"), ({"constant_threshold": 2.5}, "constant_threshold")):
        with pytest.raises(TypeError) as info:
            vml.AlertConfig(**kw)
        assert info.value.__notes__ == [f"while processing '{name}'"]
    assert repr(vml.DataExplorer()) == "DataExplorer(alert_config=AlertConfig(high_corr=0.9, high_null=0.05, ...))"
    assert repr(vml.DataExplorer(vml.AlertConfig(high_correlation_threshold=0.5))) == (
        "DataExplorer(alert_config=AlertConfig(high_corr=0.5, high_null=0.05, ...))")
    with pytest.raises(TypeError) as info:
        vml.DataExplorer(3)
    assert info.value.__notes__ == ["while processing 'alert_config'"]


def test_profile_dict():
    rng = np.random.default_rng(2)
    x = np.column_stack([rng.normal(size=30), np.tile([0.0, 1.0], 15), rng.integers(1, 4, size=30).astype(float),
                         np.full(30, np.nan)])
    x[5] = x[4]
    p = vml.DataExplorer().profile(x)
    assert list(p) == ["n_rows", "n_columns", "duplicate_rows", "duplicate_pct", "memory_bytes", "columns",
                       "correlations", "alerts"]
    assert (p["n_rows"], p["n_columns"], p["memory_bytes"]) == (30, 4, 30 * 4 * 8)
    assert p["duplicate_rows"] >= 1
    cols = p["columns"]
    assert [c["name"] for c in cols] == ["col_0", "col_1", "col_2", "col_3"] and list(cols[0]) == COLUMN_KEYS
    assert [c["dtype"] for c in cols] == ["numeric", "boolean", "categorical", "numeric"]
    empty = cols[3]
    assert (empty["count"], empty["null_pct"], empty["unique_count"], empty["cardinality_ratio"]) == (0, 1.0, 0, 0.0)
    assert all(empty[k] is None for k in COLUMN_KEYS[6:15])
    assert p["correlations"].shape == (4, 4) and p["correlations"].dtype == np.float64
    alerts = p["alerts"]
    assert all(list(a) == ["column", "type", "severity", "message"] for a in alerts)
    assert {"column": "col_3", "type": "high_nulls", "severity": "critical"}.items() <= next(
        a for a in alerts if a["column"] == "col_3" and a["type"] == "high_nulls").items()
    dup = [a for a in alerts if a["type"] == "duplicates"]
    assert len(dup) == 1 and dup[0]["column"] == "" and dup[0]["severity"] == "info"


def test_thresholds_and_small_shapes():
    x = np.random.default_rng(3).normal(size=(20, 2))
    x[:, 1] = x[:, 0] * 0.8 + 0.1 * x[:, 1]
    strict = vml.DataExplorer(vml.AlertConfig(high_correlation_threshold=0.5))
    loose = vml.DataExplorer(vml.AlertConfig(high_correlation_threshold=0.999))
    assert any(a["type"] == "high_correlation" and a["column"] == "col_0, col_1" for a in strict.profile(x)["alerts"])
    assert not any(a["type"] == "high_correlation" for a in loose.profile(x)["alerts"])
    a = vml.DataExplorer(vml.AlertConfig(constant_threshold=1)).profile(x)["alerts"]
    b = vml.DataExplorer(vml.AlertConfig(constant_threshold=7)).profile(x)["alerts"]
    assert a == b
    assert "correlations" not in vml.DataExplorer().profile(np.ones((1, 3)))
    assert "correlations" not in vml.DataExplorer().profile(np.ones((5, 1)))


def test_profile_errors():
    with pytest.raises(RuntimeError, match="^invalid input: cannot profile an empty array$"):
        vml.DataExplorer().profile(np.zeros((0, 2)))
    with pytest.raises(RuntimeError, match="^dimension mismatch: expected 3 columns, got 2 names$"):
        vml.DataExplorer().profile(np.zeros((2, 3)), ["a", "b"])
    with pytest.raises(TypeError) as info:
        vml.DataExplorer().profile(np.zeros((2, 3)), "abc")
    assert info.value.__notes__ == ["while processing 'feature_names'"]


def test_detect_drift():
    x = np.random.default_rng(4).normal(size=(40, 2))
    e = vml.DataExplorer()
    assert e.detect_drift(x, x) == []
    alerts = e.detect_drift(x, x, ["a", "b"], ["a", "c"])
    assert [(a["column"], a["type"], a["severity"]) for a in alerts] == [
        ("b", "constant", "critical"), ("c", "constant", "warning")]
    with pytest.raises(RuntimeError, match="^invalid input: cannot profile an empty array$"):
        e.detect_drift(x, np.zeros((0, 2)))
