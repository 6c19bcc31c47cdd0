"""MlEngine through Python: the evaluation dictionaries (shape, key order, None for what is
absent or not finite), their argument conversions and texts, the tracker's fail-closed run
id, and the directory-backed registry."""

import math

import numpy as np
import pytest

import verided.ml as vml


def arr(*values):
    return np.array(values, dtype=np.float64)


def test_new_engine_in_memory_and_on_disk(tmp_path):
    engine = vml.MlEngine()
    assert repr(engine) == "MlEngine(model_dir=None, models=0, runs=0)" and engine.model_dir() is None
    target = tmp_path / "a" / "b"
    on_disk = vml.MlEngine(str(target))
    assert on_disk.model_dir() == str(target) and target.is_dir()
    assert repr(on_disk) == f'MlEngine(model_dir=Some("{target}"), models=0, runs=0)'
    with pytest.raises(TypeError) as err:
        vml.MlEngine(3)
    assert "while processing 'model_dir'" in err.value.__notes__[0]


def test_classification_dictionary():
    engine = vml.MlEngine()
    result = engine.evaluate_classification(arr(0, 1, 1), arr(0, 1, 0), [0, 1])
    assert list(result) == ["auc", "classification_report", "confusion_matrix", "feature_importance", "roc_curve"]
    assert result["auc"] is None and result["feature_importance"] is None and result["roc_curve"] is None
    assert result["confusion_matrix"] == {"labels": [0.0, 1.0], "matrix": {"data": [1, 0, 1, 1], "dim": [2, 2], "v": 1}}
    report = result["classification_report"]
    assert list(report) == sorted(report)
    first, second = report["classes"]
    assert list(first) == ["f1_score", "label", "precision", "recall", "support"]
    assert (first["label"], first["precision"], first["recall"], first["support"]) == (0.0, 0.5, 1.0, 1)
    assert (second["label"], second["precision"], second["recall"], second["support"]) == (1.0, 1.0, 0.5, 2)
    assert first["f1_score"] == pytest.approx(2 / 3) and report["macro_f1"] == pytest.approx(2 / 3)
    assert report["macro_precision"] == pytest.approx(0.75) and report["weighted_precision"] == pytest.approx(2.5 / 3)
    assert report["accuracy"] == pytest.approx(2 / 3) and report["total_support"] == 3

    scored = engine.evaluate_classification(arr(0, 1, 1), arr(0, 1, 0), [0, 1], y_scores=arr(0.1, 0.8, 0.4))
    assert scored["roc_curve"]["thresholds"] == {"data": [None, 0.8, 0.4, 0.1], "dim": [4], "v": 1}
    assert scored["roc_curve"]["fpr"]["data"] == [0.0, 0.0, 0.0, 1.0]
    assert scored["roc_curve"]["tpr"]["data"] == [0.0, 0.5, 1.0, 1.0]
    assert scored["auc"] == 1.0
    one_class = engine.evaluate_classification(arr(0, 0), arr(0, 0), [0], y_scores=arr(0.1, 0.2))
    assert one_class["roc_curve"] is None and one_class["auc"] is None

    ranked = engine.evaluate_classification(arr(0, 1), arr(0, 1), [0, 1], feature_importances=([0.2, 0.5], ["a", "b"]))
    assert ranked["feature_importance"] == [
        {"importance": 0.5, "name": "b", "rank": 1},
        {"importance": 0.2, "name": "a", "rank": 2},
    ]


@pytest.mark.parametrize(
    "kwargs, exc, text, note",
    [
        ({"labels": "01"}, TypeError, "Can't extract `str` to `Vec`", "labels"),
        ({"feature_importances": [[1.0], ["a"]]}, TypeError, "'list' object is not an instance of 'tuple'", "feature_importances"),
        ({"feature_importances": ([1.0], ["a"], 3)}, ValueError, "expected tuple of length 2, but got tuple of length 3", "feature_importances"),
        ({"feature_importances": ([1.0], ["a", "b"])}, RuntimeError, "dimension mismatch: expected 1 importances, got 2 feature names", None),
        ({"labels": []}, RuntimeError, "invalid input: labels array is empty", None),
        ({"tracker_run_id": "run-9"}, RuntimeError, "invalid input: run 'run-9' not found", None),
        ({"y_pred": arr(0, 1)}, RuntimeError, "dimension mismatch: expected y_true has 3 elements, got y_pred has 2 elements", None),
    ],
)
def test_classification_failures(kwargs, exc, text, note):
    args = {"y_true": arr(0, 1, 1), "y_pred": arr(0, 1, 0), "labels": [0, 1], **kwargs}
    with pytest.raises(exc) as err:
        vml.MlEngine().evaluate_classification(**args)
    assert str(err.value) == text
    if note:
        assert err.value.__notes__ == [f"while processing '{note}'"]


def test_regression_dictionary():
    engine = vml.MlEngine()
    result = engine.evaluate_regression(arr(1, 2, 3), arr(0, 1, 2))
    assert list(result) == ["feature_importance", "prediction_scatter", "residual_distribution"]
    scatter = result["prediction_scatter"]
    assert list(scatter) == ["r_squared", "rmse", "y_pred", "y_true"]
    assert scatter["y_true"] == {"data": [1.0, 2.0, 3.0], "dim": [3], "v": 1} and scatter["rmse"] == pytest.approx(1.0)
    dist = result["residual_distribution"]
    assert list(dist) == ["bins", "max", "mean", "min", "std_dev"]
    assert dist["bins"] == [{"count": 3, "left": 1.0, "right": 1.0}]
    with pytest.raises(RuntimeError, match="^invalid input: n_bins must be > 0$"):
        engine.evaluate_regression(arr(1, 2), arr(1, 2), n_bins=0)
    with pytest.raises(RuntimeError, match="^invalid input: input arrays are empty$"):
        engine.evaluate_regression(arr(), arr())
    nan = engine.evaluate_regression(arr(math.nan, 2, 3), arr(1, 2, 4), n_bins=2)
    assert nan["prediction_scatter"]["r_squared"] is None and nan["prediction_scatter"]["y_true"]["data"][0] is None
    assert nan["residual_distribution"]["mean"] is None and nan["residual_distribution"]["min"] is not None
