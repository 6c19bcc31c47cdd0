"""ModelVisualizer through Python: the six static methods against scikit-learn and the known
layouts (ROC points and area, duplicated labels, single-bin histograms), and their texts."""

import math

import numpy as np
import pytest
from sklearn.metrics import confusion_matrix as sk_confusion_matrix
from sklearn.metrics import precision_recall_fscore_support, roc_auc_score

from verided import _verided
import verided.ml as vml

MV = vml.ModelVisualizer


def arr(values):
    return np.array(values, dtype=np.float64)


def test_class_shape():
    assert MV.__module__ == "verided._verided"
    assert MV is _verided.ModelVisualizer
    with pytest.raises(TypeError):
        MV(1)
    inst = MV()
    assert inst.roc_curve(arr([0, 1]), arr([0.2, 0.8])) == MV.roc_curve(arr([0, 1]), arr([0.2, 0.8]))


def test_confusion_matrix_against_scikit_learn_and_duplicates():
    out = MV.confusion_matrix(arr([1, 2]), arr([2, 2]), [1.0, 2.0])
    assert list(out) == ["matrix", "labels"]
    assert out == {"matrix": [[0, 1], [0, 1]], "labels": [1.0, 2.0]}
    rng = np.random.default_rng(1)
    y_true = rng.integers(0, 4, 200).astype(float)
    y_pred = rng.integers(0, 4, 200).astype(float)
    labels = [0.0, 1.0, 2.0]  # class 3 is counted nowhere
    assert MV.confusion_matrix(y_true, y_pred, labels)["matrix"] == \
        sk_confusion_matrix(y_true, y_pred, labels=labels).tolist()
    dup = MV.confusion_matrix(arr([1, 1, 2]), arr([1, 2, 2]), (1.0, 2.0, 1.0))
    # A repeated label counts at its last position: 1.0 is row/column 2, 2.0 is 1.
    assert dup == {"matrix": [[0, 0, 0], [0, 1, 0], [0, 1, 1]], "labels": [1.0, 2.0, 1.0]}


def test_roc_curve_points_and_area():
    out = MV.roc_curve(arr([0, 1, 1]), arr([0.1, 0.4, 0.35]))
    assert list(out) == ["fpr", "tpr", "thresholds", "auc"]
    assert out["fpr"] == [0.0, 0.0, 0.0, 1.0] and out["tpr"] == [0.0, 0.5, 1.0, 1.0]
    assert out["thresholds"] == [math.inf, 0.4, 0.35, 0.1] and out["auc"] == 1.0
    assert len(MV.roc_curve(arr([0, 1, 0, 1]), arr([0.5, 0.5, 0.5, 0.5]))["fpr"]) == 2
    rng = np.random.default_rng(2)
    y = rng.integers(0, 2, 300).astype(float)
    scores = y * 0.3 + rng.random(300)
    assert MV.roc_curve(y, scores)["auc"] == pytest.approx(roc_auc_score(y, scores), abs=1e-12)
    with pytest.raises(RuntimeError, match="^invalid input: ROC curve requires both positive and negative samples$"):
        MV.roc_curve(arr([2, 2]), arr([0.1, 0.2]))
    # Of two classes the greater label is the positive one, as {0, 1} scores 1.
    two = MV.roc_curve(arr([1, 2, 1, 2]), arr([0.1, 0.4, 0.35, 0.8]))
    assert two["auc"] == roc_auc_score([1, 2, 1, 2], [0.1, 0.4, 0.35, 0.8]) == 1.0


def test_feature_importance_and_report():
    ranked = MV.feature_importance([0.2, 0.5, 0.2], ["a", "b", "c"])
    assert ranked == [{"feature": "b", "importance": 0.5, "rank": 1},
                      {"feature": "a", "importance": 0.2, "rank": 2},
                      {"feature": "c", "importance": 0.2, "rank": 3}]
    assert MV.feature_importance(np.array([]), []) == []
    rng = np.random.default_rng(3)
    y_true = rng.integers(0, 3, 150).astype(float)
    y_pred = np.where(rng.random(150) < 0.7, y_true, rng.integers(0, 3, 150)).astype(float)
    labels = [0.0, 1.0, 2.0, 9.0]
    report = MV.classification_report(y_true, y_pred, labels)
    assert list(report) == ["classes", "macro_precision", "macro_recall", "macro_f1", "weighted_precision",
                            "weighted_recall", "weighted_f1", "accuracy", "total_support"]
    p, r, f, s = precision_recall_fscore_support(y_true, y_pred, labels=labels, zero_division=0)
    for entry, pi, ri, fi, si in zip(report["classes"], p, r, f, s):
        assert list(entry) == ["label", "precision", "recall", "f1_score", "support"]
        assert (entry["precision"], entry["recall"], entry["f1_score"], entry["support"]) == \
            (pytest.approx(pi), pytest.approx(ri), pytest.approx(fi), si)
    assert report["classes"][3] == {"label": 9.0, "precision": 0.0, "recall": 0.0, "f1_score": 0.0, "support": 0}
    assert report["macro_f1"] == pytest.approx(np.mean(f))
    assert report["total_support"] == 150 and report["accuracy"] == pytest.approx(np.mean(y_true == y_pred))
    none = MV.classification_report(arr([5, 6]), arr([5, 6]), [1.0])
    assert none["total_support"] == 0 and none["accuracy"] == 0.0 and none["weighted_f1"] == 0.0


def test_scatter_and_residuals():
    scatter = MV.prediction_scatter(arr([1, 2, 3, 4]), arr([1, 2, 3, 5]))
    assert list(scatter) == ["y_true", "y_pred", "r_squared", "rmse"]
    assert scatter["y_true"] == [1.0, 2.0, 3.0, 4.0] and scatter["rmse"] == pytest.approx(0.5)
    assert scatter["r_squared"] == pytest.approx(1 - 1 / 5)
    assert MV.prediction_scatter(arr([2, 2]), arr([1, 3]))["r_squared"] == 0.0
    strided = arr([1, 9, 2, 9, 3, 9])[::2]
    assert MV.prediction_scatter(strided, strided)["y_true"] == [1.0, 2.0, 3.0]
    same = MV.residual_distribution(arr([3, 4, 5]), arr([2, 3, 4]), 10)
    assert same["bins"] == [{"left": 1.0, "right": 1.0, "count": 3}]
    spread = MV.residual_distribution(arr([0, 1, 2, 3, 4]), arr([0, 0, 0, 0, 0]), 4)
    assert list(spread) == ["bins", "mean", "std_dev", "min", "max"]
    assert [b["count"] for b in spread["bins"]] == [1, 1, 1, 2]
    assert spread["bins"][0] == {"left": 0.0, "right": 1.0, "count": 1}
    assert spread["std_dev"] == pytest.approx(np.std([0, 1, 2, 3, 4]))


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: MV.confusion_matrix(arr([1, 2]), arr([1]), [1.0]), RuntimeError,
         "dimension mismatch: expected y_true has 2 elements, got y_pred has 1 elements"),
        (lambda: MV.roc_curve(arr([1, 0]), arr([1])), RuntimeError,
         "dimension mismatch: expected y_true has 2 elements, got y_scores has 1 elements"),
        (lambda: MV.prediction_scatter(arr([]), arr([])), RuntimeError, "invalid input: input arrays are empty"),
        (lambda: MV.classification_report(arr([1]), arr([1]), []), RuntimeError, "invalid input: labels array is empty"),
        (lambda: MV.residual_distribution(arr([1]), arr([1]), 0), RuntimeError, "invalid input: n_bins must be > 0"),
        (lambda: MV.feature_importance([1.0, 2.0], ["a"]), RuntimeError,
         "dimension mismatch: expected 2 importances, got 1 feature names"),
        (lambda: MV.confusion_matrix(arr([1]), arr([1]), "1"), TypeError, None),
        (lambda: MV.roc_curve(["a", "b"], arr([0.1, 0.2])), TypeError, None),
        (lambda: MV.residual_distribution(arr([1]), arr([1]), -1), OverflowError, None),
    ],
)
def test_refusals(call, error, text):
    with pytest.raises(error) as err:
        call()
    if text is not None:
        assert str(err.value) == text
