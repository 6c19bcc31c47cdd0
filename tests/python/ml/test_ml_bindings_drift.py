"""DriftMonitor from Python: the config dict, checks against the reference, the bounded
history, the prediction reference, the snapshot and the engine's texts."""

import numpy as np
import pytest

import verided.ml as vml

RNG = np.random.default_rng(21)
REF = RNG.normal(size=(200, 3))
NAMES = ["a", "b", "c"]
DEFAULTS = {"psi_threshold": 0.2, "ks_threshold": 0.05, "num_bins": 10, "window_size": 100}


class Sub(dict):
    pass


@pytest.mark.parametrize("config", [None, {}, {"num_bins": None}, Sub()])
def test_config_defaults(config):
    mon = vml.DriftMonitor(REF, NAMES, config)
    assert mon.config() == DEFAULTS and list(mon.config()) == list(DEFAULTS)
    assert repr(mon) == "DriftMonitor(features=3, history=0)"
    assert mon.feature_names() == NAMES and mon.history() == []


@pytest.mark.parametrize(
    "config, exc, text",
    [
        ([("num_bins", 3)], TypeError, "config must be a dict"),
        ({"num_bins": 5.0}, TypeError, None),
        ({"num_bins": -1}, ValueError, None),
        ({"psi_threshold": "x"}, TypeError, None),
    ],
)
def test_config_refusals(config, exc, text):
    with pytest.raises(exc) as info:
        vml.DriftMonitor(REF, NAMES, config)
    if text:
        assert str(info.value) == text
    assert not getattr(info.value, "__notes__", None)


@pytest.mark.parametrize(
    "ref, names, config, text",
    [
        (np.zeros((0, 2)), ["a"], None, "invalid input: reference data must have at least one row"),
        (REF, ["a", "b"], None, "dimension mismatch: expected 3 features, got 2 feature names"),
        (REF, NAMES, {"num_bins": 0}, "invalid input: num_bins must be at least 1"),
        (REF, NAMES, {"psi_threshold": 0.0}, "invalid input: psi_threshold must be a finite positive number"),
        (REF, NAMES, {"ks_threshold": 1.0}, "invalid input: ks_threshold must be in the range (0, 1)"),
    ],
)
def test_constructor_engine_errors(ref, names, config, text):
    with pytest.raises(RuntimeError) as info:
        vml.DriftMonitor(ref, names, config)
    assert str(info.value) == text


def test_check_the_reference_itself_and_a_shifted_sample():
    mon = vml.DriftMonitor(REF, NAMES)
    same = mon.check(REF)
    assert list(same) == ["features", "prediction_drift", "overall_drifted"]
    assert same["prediction_drift"] is None and same["overall_drifted"] is False
    for name in NAMES:
        f = same["features"][name]
        assert list(f) == ["feature_name", "psi", "ks_statistic", "ks_p_value", "drifted"]
        assert (f["feature_name"], f["psi"], f["ks_statistic"], f["ks_p_value"], f["drifted"]) == (name, 0.0, 0.0, 1.0, False)
    shifted = REF + np.array([3.0, 0.0, 0.0])
    report = mon.check(shifted)
    assert report["overall_drifted"] is True and report["features"]["a"]["drifted"] is True
    assert report["features"]["b"]["drifted"] is False
    assert len(mon.history()) == 2 and mon.history()[1] == report


def test_history_window_and_check_errors():
    mon = vml.DriftMonitor(REF, NAMES, {"window_size": 2})
    for shift in (0.0, 1.0, 2.0):
        mon.check(REF + shift)
    assert repr(mon) == "DriftMonitor(features=3, history=2)"
    assert [h["features"]["a"]["psi"] > 0 for h in mon.history()] == [True, True]
    with pytest.raises(RuntimeError, match="^invalid input: current data must have at least one row$"):
        mon.check(np.zeros((0, 3)))
    with pytest.raises(RuntimeError, match="^dimension mismatch: expected 3 columns, got 2 columns$"):
        mon.check(np.zeros((4, 2)))
    with pytest.raises(TypeError) as info:
        mon.check(REF.astype(np.complex128))
    assert info.value.__notes__ == ["while processing 'current'"]


def test_predictions_and_reset():
    mon = vml.DriftMonitor(REF, NAMES)
    with pytest.raises(RuntimeError, match="^invalid input: predictions array must not be empty$"):
        mon.check_predictions(np.zeros(0))
    with pytest.raises(RuntimeError) as info:
        mon.check_predictions(np.ones(3))
    assert str(info.value) == (
        "invalid input: no reference prediction distribution set \u2014 call set_prediction_reference first")
    with pytest.raises(RuntimeError, match="^invalid input: prediction reference must have at least one value$"):
        mon.set_prediction_reference(np.zeros(0))
    preds = RNG.normal(size=100)
    assert mon.set_prediction_reference(preds) is None
    drift = mon.check_predictions(preds)
    assert drift["feature_name"] == "predictions" and drift["drifted"] is False
    assert mon.history() == []  # prediction checks are not kept
    snap = mon.reference_snapshot()
    assert list(snap) == ["feature_distributions", "prediction_distribution", "sample_count"]
    assert snap["sample_count"] == 200
    dist = snap["prediction_distribution"]
    assert list(dist) == ["bins", "counts", "mean", "std_dev", "min", "max"]
    assert len(dist["bins"]) == 11 and sum(dist["counts"]) == 100 and all(type(c) is int for c in dist["counts"])
    mon.check(REF)
    mon.reset_reference(REF[:50])
    assert mon.history() == [] and mon.reference_snapshot()["prediction_distribution"] is None
    assert mon.reference_snapshot()["sample_count"] == 50
    with pytest.raises(RuntimeError, match="no reference prediction distribution set"):
        mon.check_predictions(preds)
    assert mon.config() == DEFAULTS and mon.feature_names() == NAMES


def test_constant_column_and_repeated_names():
    ref = np.column_stack([np.full(10, 2.0), np.arange(10.0), np.arange(10.0) * 2])
    mon = vml.DriftMonitor(ref, ["k", "x", "x"], {"num_bins": 4})
    snap = mon.reference_snapshot()["feature_distributions"]
    assert sorted(snap) == ["k", "x"]
    assert snap["k"]["bins"] == [1.0, 1.5, 2.0, 2.5, 3.0]
    assert snap["x"]["max"] == 18.0  # the last column bearing the name
    assert sorted(mon.check(ref)["features"]) == ["k", "x"]
