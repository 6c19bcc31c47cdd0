"""The module-level metric functions and train_test_split from Python: values beside
scikit-learn where the definitions agree, the conventions of each (tolerance, binary
positive, exact labels), the refusal texts, and the split's row counts and determinism."""

import math

import numpy as np
import pytest
from sklearn import metrics as skm

import verided.ml as vml

NAN = float("nan")
A = np.array


def f(values):
    return np.asarray(values, dtype=np.float64)


RNG = np.random.default_rng(7)
REG_T = RNG.normal(3.0, 1.0, 200) ** 2
REG_P = REG_T + RNG.normal(0.0, 0.5, 200) ** 2
CLS_T = RNG.integers(0, 3, 200).astype(np.float64)
CLS_P = np.where(RNG.random(200) < 0.7, CLS_T, RNG.integers(0, 3, 200)).astype(np.float64)
BIN_T = RNG.integers(0, 2, 200).astype(np.float64)
BIN_P = np.where(RNG.random(200) < 0.8, BIN_T, 1 - BIN_T)
PROB = np.clip(BIN_T * 0.6 + RNG.random(200) * 0.4, 0.0, 1.0)


@pytest.mark.parametrize(
    "name, ours_args, theirs",
    [
        ("root_mean_squared_error", (REG_T, REG_P), lambda: math.sqrt(skm.mean_squared_error(REG_T, REG_P))),
        ("mean_squared_error", (REG_T, REG_P), lambda: skm.mean_squared_error(REG_T, REG_P)),
        ("mean_absolute_error", (REG_T, REG_P), lambda: skm.mean_absolute_error(REG_T, REG_P)),
        ("max_error", (REG_T, REG_P), lambda: skm.max_error(REG_T, REG_P)),
        ("median_absolute_error", (REG_T, REG_P), lambda: skm.median_absolute_error(REG_T, REG_P)),
        ("mean_squared_log_error", (REG_T, REG_P), lambda: skm.mean_squared_log_error(REG_T, REG_P)),
        ("mean_absolute_percentage_error", (REG_T, REG_P),
         lambda: skm.mean_absolute_percentage_error(REG_T, REG_P)),
        ("explained_variance_score", (REG_T, REG_P), lambda: skm.explained_variance_score(REG_T, REG_P)),
        ("r2_score", (REG_T, REG_P), lambda: skm.r2_score(REG_T, REG_P)),
        ("accuracy_score", (CLS_T, CLS_P), lambda: skm.accuracy_score(CLS_T, CLS_P)),
        ("zero_one_loss", (CLS_T, CLS_P), lambda: skm.zero_one_loss(CLS_T, CLS_P)),
        ("hamming_loss", (CLS_T, CLS_P), lambda: skm.hamming_loss(CLS_T, CLS_P)),
        ("precision_score", (BIN_T, BIN_P), lambda: skm.precision_score(BIN_T, BIN_P)),
        ("recall_score", (BIN_T, BIN_P), lambda: skm.recall_score(BIN_T, BIN_P)),
        ("f1_score", (BIN_T, BIN_P), lambda: skm.f1_score(BIN_T, BIN_P)),
        ("jaccard_score", (BIN_T, BIN_P), lambda: skm.jaccard_score(BIN_T, BIN_P)),
        ("balanced_accuracy_score", (CLS_T, CLS_P), lambda: skm.balanced_accuracy_score(CLS_T, CLS_P)),
        ("cohen_kappa_score", (CLS_T, CLS_P), lambda: skm.cohen_kappa_score(CLS_T, CLS_P)),
        ("matthews_corrcoef", (CLS_T, CLS_P), lambda: skm.matthews_corrcoef(CLS_T, CLS_P)),
        ("log_loss", (BIN_T, PROB), lambda: skm.log_loss(BIN_T, PROB)),
        ("brier_score_loss", (BIN_T, PROB), lambda: skm.brier_score_loss(BIN_T, PROB)),
        ("hinge_loss", (BIN_T, PROB - 0.5), lambda: skm.hinge_loss(BIN_T, PROB - 0.5)),
        ("roc_auc_score", (BIN_T, PROB), lambda: skm.roc_auc_score(BIN_T, PROB)),
        ("average_precision_score", (BIN_T, PROB), lambda: skm.average_precision_score(BIN_T, PROB)),
    ],
)
def test_values_agree_with_scikit_learn(name, ours_args, theirs):
    ours = getattr(vml, name)(*ours_args)
    assert type(ours) is float
    assert ours == pytest.approx(theirs(), rel=1e-12, abs=1e-12)


def test_balanced_accuracy_adjusted_and_confusion_matrix_agree_with_scikit_learn():
    assert vml.balanced_accuracy_score(CLS_T, CLS_P, adjusted=True) == pytest.approx(
        skm.balanced_accuracy_score(CLS_T, CLS_P, adjusted=True), rel=1e-12)
    m = vml.confusion_matrix(CLS_T, CLS_P)
    assert m.dtype == np.float64 and m.flags.c_contiguous
    np.testing.assert_array_equal(m, skm.confusion_matrix(CLS_T, CLS_P).astype(np.float64))


@pytest.mark.parametrize(
    "name, y_true, second, expected",
    [
        ("accuracy_score", [1.0, 2.0], [1.0, 2.0 + 1e-11], 1.0),
        ("accuracy_score", [1.0, 2.0], [1.0, 2.0 + 1e-9], 0.5),
        ("accuracy_score", [0.0, NAN], [0.0, NAN], 0.5),
        ("hamming_loss", [0.0, NAN], [1.0, NAN], 0.5),
        ("recall_score", [1.0], [0.0], 0.0),
        ("r2_score", [2.0, 2.0], [2.0, 2.0], 0.0),
        ("explained_variance_score", [2.0, 2.0], [2.0, 2.0], 0.0),
        ("max_error", [1.0, 2.0], [NAN, 5.0], 3.0),
        # A zero target divides by machine epsilon, as the reference does.
        ("mean_absolute_percentage_error", [0.0, 1.0], [1.0, 1.0], 2251799813685248.0),
        ("mean_absolute_percentage_error", [0.0, 2.0], [1.0, 1.0], 0.5 / np.finfo(float).eps + 0.25),
        ("log_loss", [1.0], [0.0], -math.log(np.finfo(float).eps)),
        ("hinge_loss", [0.0, 1.0], [-1.0, 1.0], 0.0),
        ("roc_auc_score", [0.0, 1.0], [0.1, 0.9], 1.0),
        ("balanced_accuracy_score", [0.0, 0.0, 1.0], [0.0, 1.0, 1.0], 0.75),
        ("cohen_kappa_score", [3.0, 3.0], [3.0, 3.0], 1.0),
    ],
)
def test_edge_cases(name, y_true, second, expected):
    assert getattr(vml, name)(f(y_true), f(second)) == pytest.approx(expected, rel=1e-12)


TWO_LABELS = np.array([1.0, 2.0, 1.0, 2.0, 2.0, 1.0])
SCORES = np.array([0.1, 0.4, 0.35, 0.8, 0.7, 0.65])


@pytest.mark.parametrize("y_true", [TWO_LABELS, TWO_LABELS - 1, 2 * TWO_LABELS - 3, TWO_LABELS * 4 - 1],
                         ids=["1-2", "0-1", "-1-1", "3-7"])
@pytest.mark.parametrize("name", ["roc_auc_score", "brier_score_loss", "log_loss", "hinge_loss"])
def test_the_greater_label_is_the_positive_class(name, y_true):
    second = SCORES - 0.5 if name == "hinge_loss" else SCORES
    assert getattr(vml, name)(y_true, second) == pytest.approx(getattr(skm, name)(y_true, second), rel=1e-12)


def test_binary_metric_samples_of_the_issue():
    assert vml.roc_auc_score(f([1, 2, 1, 2]), f([0.1, 0.4, 0.35, 0.8])) == 1.0
    assert vml.brier_score_loss(f([1, 2]), f([0.1, 0.6])) == pytest.approx(skm.brier_score_loss([1, 2], [0.1, 0.6]))
    # average_precision_score takes 1 as its positive label, so {1, 2} scores 1, as the reference.
    assert vml.average_precision_score(TWO_LABELS, SCORES) == pytest.approx(
        skm.average_precision_score(TWO_LABELS, SCORES), rel=1e-12)
    with pytest.raises(ValueError, match=r"pos_label=1 is not a valid label"):
        skm.average_precision_score([2, 3], [0.5, 0.7])
    with pytest.raises(RuntimeError, match=r"pos_label=1 is not a valid label. It should be one of \[2, 3\]"):
        vml.average_precision_score(f([2, 3]), f([0.5, 0.7]))


@pytest.mark.parametrize(
    "name, y_prob, message",
    [
        ("log_loss", [0.5, 1.5], "y_prob contains values greater than 1: 1.5"),
        ("log_loss", [-0.5, 0.5], "y_prob contains values lower than 0: -0.5"),
        ("brier_score_loss", [0.5, 1.5], "y_prob contains values greater than 1: 1.5"),
        ("brier_score_loss", [-0.5, 0.5], "y_prob contains values less than 0: -0.5"),
    ],
)
def test_probabilities_outside_zero_one_are_refused_as_the_reference_refuses_them(name, y_prob, message):
    with pytest.raises(ValueError) as reference:
        getattr(skm, name)([0, 1], y_prob)
    assert str(reference.value) == message
    with pytest.raises(RuntimeError) as info:
        getattr(vml, name)(f([0, 1]), f(y_prob))
    assert str(info.value) == "invalid input: " + message


@pytest.mark.parametrize("name", ["precision_score", "recall_score", "f1_score", "jaccard_score"])
def test_binary_measures_refuse_unequal_lengths_as_every_measure(name):
    y_true, y_pred = f([0, 1] * 5), f([0, 1] * 4)
    with pytest.raises(ValueError, match=r"\[10, 8\]"):
        getattr(skm, name)(y_true, y_pred)
    with pytest.raises(RuntimeError) as info:
        getattr(vml, name)(y_true, y_pred)
    assert str(info.value) == "dimension mismatch: expected y_true has 10 elements, got y_pred has 8 elements"
    assert str(info.value) == str(pytest.raises(RuntimeError, vml.accuracy_score, y_true, y_pred).value)


@pytest.mark.parametrize("name", ["precision_score", "recall_score", "f1_score", "jaccard_score"])
@pytest.mark.parametrize(
    "y_true, y_pred, text",
    [
        ([0, 1, 2, 1], [0, 1, 1, 2], "{} needs binary labels; found labels 0, 1, 2"),  # multi-class
        ([0, 1], [0, 0.6], "{} needs binary labels; found labels 0, 0.6, 1"),  # a score where a label is meant
        ([0.2, 0.7], [0.7, 0.7], "pos_label=1 is not a valid label. It should be one of [0.2, 0.7]"),
        ([0, 1], [0, NAN], "{} needs binary labels; found labels 0, 1, nan"),
        ([-1, 1], [1, 1], None),  # two labels holding the positive class 1: scored as the reference
    ],
)
def test_binary_measures_take_two_labels_holding_pos_label(name, y_true, y_pred, text):
    if text is None:
        assert getattr(vml, name)(f(y_true), f(y_pred)) == getattr(skm, name)(y_true, y_pred)
        return
    with pytest.raises(ValueError):
        getattr(skm, name)(y_true, y_pred)
    with pytest.raises(ValueError) as info:
        getattr(vml, name)(f(y_true), f(y_pred))
    assert str(info.value) == text.format(name)


def test_adjusted_accepts_bools_only():
    assert vml.balanced_accuracy_score(f([0, 0, 1]), f([0, 1, 1]), adjusted=True) == pytest.approx(0.5)
    assert vml.balanced_accuracy_score(f([0, 0, 1]), f([0, 1, 1]), np.bool_(True)) == pytest.approx(0.5)
    with pytest.raises(TypeError) as info:
        vml.balanced_accuracy_score(f([0, 0, 1]), f([0, 1, 1]), adjusted=1)
    assert "adjusted" in str(info.value) + "".join(getattr(info.value, "__notes__", []))


def test_confusion_matrix_labels_come_from_both_arrays_without_nan():
    np.testing.assert_array_equal(vml.confusion_matrix(f([0, 1, 2]), f([0, 2, 2])),
                                  [[1, 0, 0], [0, 0, 1], [0, 0, 1]])
    np.testing.assert_array_equal(vml.confusion_matrix(f([1.0]), f([3.0])), [[0, 1], [0, 0]])
    np.testing.assert_array_equal(vml.confusion_matrix(f([0, NAN, 1]), f([0, 1, NAN])), [[1, 0], [0, 0]])


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: vml.mean_squared_error(f([1, 2]), f([1])),
         "dimension mismatch: expected y_true has 2 elements, got y_pred has 1 elements"),
        (lambda: vml.log_loss(f([1, 2]), f([1])),
         "dimension mismatch: expected y_true has 2 elements, got y_pred has 1 elements"),
        (lambda: vml.accuracy_score(f([]), f([])), "invalid input: y_true is empty"),
        (lambda: vml.roc_auc_score(f([1, 0]), f([1])),
         "dimension mismatch: expected y_true has 2 elements, got y_score has 1 elements"),
        (lambda: vml.average_precision_score(f([]), f([])), "invalid input: input arrays are empty"),
        (lambda: vml.roc_auc_score(f([1, 1]), f([0.1, 0.9])),
         "invalid input: ROC curve requires both positive and negative samples"),
        (lambda: vml.average_precision_score(f([0, 0]), f([0.1, 0.9])),
         "invalid input: precision-recall curve requires positive samples"),
        (lambda: vml.mean_squared_log_error(f([-1.0]), f([0.0])),
         "invalid input: mean_squared_log_error requires non-negative y_true values"),
        (lambda: vml.mean_squared_log_error(f([0.0]), f([-1.0])),
         "invalid input: mean_squared_log_error requires non-negative y_pred values"),
    ],
)
def test_refusals_are_runtime_errors_with_the_library_texts(call, text):
    with pytest.raises(RuntimeError) as info:
        call()
    assert str(info.value) == text


@pytest.mark.parametrize("bad, error", [(["a", "b"], TypeError), (np.array([1j, 2]), TypeError),
                                        (np.ones((2, 2)), ValueError)])
def test_arrays_must_be_one_dimensional_real_arrays(bad, error):
    with pytest.raises(error):
        vml.r2_score(bad, f([1.0, 2.0]))
    with pytest.raises(error):
        vml.r2_score(f([1.0, 2.0]), bad)


def test_a_strided_column_is_read_in_place():
    grid = f([[1.0, 9.0], [2.0, 9.0], [3.0, 9.0]])
    assert vml.mean_absolute_error(grid[:, 0], f([1.0, 2.0, 4.0])) == pytest.approx(1 / 3)


def test_signatures_and_docstrings():
    assert vml.confusion_matrix.__text_signature__ == "(y_true, y_pred)"
    assert vml.hinge_loss.__text_signature__ == "(y_true, y_decision, sample_weight=None)"
    assert vml.precision_score.__text_signature__ == "(y_true, y_pred, pos_label=1.0, sample_weight=None)"
    assert vml.balanced_accuracy_score.__text_signature__ == "(y_true, y_pred, adjusted=False)"
    assert vml.r2_score.__doc__ == "R^2 (coefficient of determination) score."
    assert vml.confusion_matrix.__doc__.endswith(
        "Returns:\n    2D numpy array of shape (n_classes, n_classes) with u64 counts cast to f64.")
    assert vml.train_test_split.__text_signature__ == "(x, y, test_size=0.2, random_state=None, shuffle=True)"


X10 = np.arange(30, dtype=np.float64).reshape(10, 3)
Y10 = np.arange(10, dtype=np.float64)


@pytest.mark.parametrize(
    "n, test_size, n_test",
    [(10, 0.2, 2), (10, 0.25, 3), (10, 0.99, 9), (3, 0.1, 1), (1, 0.2, 0)],
)
def test_split_row_counts(n, test_size, n_test):
    x_train, x_test, y_train, y_test = vml.train_test_split(X10[:n], Y10[:n], test_size=test_size)
    assert x_test.shape == (n_test, 3) and y_test.shape == (n_test,)
    assert x_train.shape == (n - n_test, 3) and y_train.shape == (n - n_test,)
    # Rows and targets stay together.
    np.testing.assert_array_equal(x_train[:, 0] / 3, y_train)
    np.testing.assert_array_equal(x_test[:, 0] / 3, y_test)


def test_split_order_and_determinism():
    x_train, x_test, _, _ = vml.train_test_split(X10, Y10, shuffle=False, random_state=5)
    np.testing.assert_array_equal(x_train, X10[:8])
    np.testing.assert_array_equal(x_test, X10[8:])
    first = vml.train_test_split(X10, Y10, random_state=42)
    again = vml.train_test_split(X10, Y10, random_state=42)
    for a, b in zip(first, again):
        np.testing.assert_array_equal(a, b)
    assert sorted(np.concatenate([first[2], first[3]])) == list(Y10)


@pytest.mark.parametrize(
    "kwargs, error, text",
    [
        ({"test_size": 0.0}, RuntimeError, "invalid parameter `test_size`: must be in (0, 1), got 0"),
        ({"test_size": 1.0}, RuntimeError, "invalid parameter `test_size`: must be in (0, 1), got 1"),
        ({"test_size": -0.1}, RuntimeError, "invalid parameter `test_size`: must be in (0, 1), got -0.1"),
        ({"random_state": -1}, OverflowError, None),
        ({"random_state": 1.5}, TypeError, None),
        ({"shuffle": 1}, TypeError, None),
    ],
)
def test_split_refusals(kwargs, error, text):
    with pytest.raises(error) as info:
        vml.train_test_split(X10, Y10, **kwargs)
    if text is not None:
        assert str(info.value) == text


def test_split_refuses_mismatched_and_empty_inputs():
    with pytest.raises(RuntimeError) as info:
        vml.train_test_split(X10, Y10[:9])
    assert str(info.value) == "dimension mismatch: expected 10 samples in X, got 9 samples in y"
    with pytest.raises(RuntimeError) as info:
        vml.train_test_split(np.empty((0, 3)), np.empty(0))
    assert str(info.value) == "invalid input: X has 0 samples"
