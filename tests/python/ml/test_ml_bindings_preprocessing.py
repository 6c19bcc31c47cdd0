"""Normalizer, Binarizer, KNNImputer, LabelEncoder and SelectKBest from Python: constructor
checks, the recording and learning fits, the not-fitted texts, results beside scikit-learn,
and failed refits that keep the earlier fitted value."""

import inspect

import numpy as np
import pytest
from sklearn import feature_selection as skfs
from sklearn import impute as skimpute
from sklearn import preprocessing as skpre

import verided.ml as vml

NAN = float("nan")


@pytest.mark.parametrize(
    "make, text, sig",
    [
        (vml.Normalizer, "Normalizer(unfitted)", 'Normalizer(norm="l2")'),
        (vml.Binarizer, "Binarizer(threshold=0, unfitted)", "Binarizer(threshold=0.0)"),
        (vml.KNNImputer, "KNNImputer(n_neighbors=5, unfitted)", "KNNImputer(n_neighbors=5)"),
        (vml.LabelEncoder, "LabelEncoder(unfitted)", "LabelEncoder()"),
        (vml.SelectKBest, "SelectKBest(k=10, unfitted)", 'SelectKBest(score_func="f_classif", k=10)'),
    ],
)
def test_new_objects_and_their_not_fitted_texts(make, text, sig):
    obj = make()
    name = type(obj).__name__
    assert type(obj).__module__ == "verided.ml" and repr(obj) == text
    assert name + type(obj).__text_signature__ == sig
    arg = np.zeros(3) if name == "LabelEncoder" else np.zeros((2, 3))
    with pytest.raises(RuntimeError, match=f"^{name} is not fitted yet -- call fit\\(\\) first$"):
        obj.transform(arg)
    with pytest.raises(TypeError) as info:
        obj.transform(arg.astype(np.complex128))
    assert info.value.__notes__ == [f"while processing '{'y' if name == 'LabelEncoder' else 'x'}'"]
    assert obj.get_params() == {p.name: p.default for p in inspect.signature(make).parameters.values()}


@pytest.mark.parametrize(
    "make, text",
    [
        (lambda: vml.Normalizer("L2"), "Unknown norm: 'L2'. Use 'l1', 'l2', or 'max'."),
        (lambda: vml.Normalizer(norm="l2 "), "Unknown norm: 'l2 '. Use 'l1', 'l2', or 'max'."),
        (lambda: vml.SelectKBest("F_classif"),
         "Unknown score_func: 'F_classif'. Use 'f_classif', 'f_regression', or 'chi2'."),
    ],
)
def test_unknown_names(make, text):
    with pytest.raises(ValueError) as info:
        make()
    assert str(info.value) == text


def test_select_k_best_converts_both_arguments_before_the_name_check():
    with pytest.raises(OverflowError) as info:
        vml.SelectKBest("nope", -1)
    assert info.value.__notes__ == ["while processing 'k'"]


@pytest.mark.parametrize("norm", ["l1", "l2", "max"])
def test_normalizer_rows(norm):
    x = np.array([[3.0, -4.0], [0.0, 0.0], [1.0, 2.0]])
    obj = vml.Normalizer(norm)
    out = obj.fit_transform(x)
    assert repr(obj) == "Normalizer(fitted)"
    np.testing.assert_allclose(out, skpre.Normalizer(norm=norm).fit_transform(x), rtol=1e-15)
    np.testing.assert_array_equal(obj.transform(x), out)
    # Strided input reads in place and gives its contiguous copy's result.
    wide = np.zeros((3, 4))
    wide[:, ::2] = x
    np.testing.assert_array_equal(obj.transform(wide[:, ::2]), out)


def test_recording_fits_keep_the_width_they_saw():
    # Nothing else is learned, but rows of another width are refused, as the reference does.
    for obj in (vml.Normalizer(), vml.Binarizer()):
        obj.fit(np.zeros((0, 5)))
        assert obj.transform(np.ones((2, 5))).shape == (2, 5)
        with pytest.raises(RuntimeError, match="^dimension mismatch: expected 5 features, got 4 features"):
            obj.transform(np.ones((2, 4)))


def test_binarizer():
    b = vml.Binarizer(2)
    b.fit(np.zeros((1, 4)))
    np.testing.assert_array_equal(b.transform(np.array([[1.0, 2.0, 3.0, 0.5]])), [[0.0, 0.0, 1.0, 0.0]])
    with pytest.raises(ValueError, match="^input contains NaN at row 0, column 3"):
        b.transform(np.array([[1.0, 2.0, 3.0, NAN]]))
    nan = vml.Binarizer(NAN)
    nan.fit(np.zeros((1, 2)))
    assert repr(nan) == "Binarizer(threshold=NaN, fitted)"
    np.testing.assert_array_equal(nan.transform(np.array([[-1.0, 5.0]])), [[0.0, 0.0]])
    assert [repr(vml.Binarizer(t)) for t in (2.5, 1e-7, float("-inf"))] == [
        "Binarizer(threshold=2.5, unfitted)", "Binarizer(threshold=0.0000001, unfitted)",
        "Binarizer(threshold=-inf, unfitted)"]


def test_knn_imputer():
    ref = np.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]])
    imp = vml.KNNImputer(2)
    imp.fit(ref)
    out = imp.transform(np.array([[NAN, 2.0], [NAN, NAN], [7.0, 8.0]]))
    np.testing.assert_array_equal(out[0], [2.0, 2.0])
    # A row that shares no coordinate with any donor takes the column means, as the reference.
    np.testing.assert_array_equal(out[1], [3.0, 4.0])
    np.testing.assert_array_equal(out[2], [7.0, 8.0])
    with pytest.raises(RuntimeError, match="^dimension mismatch: expected 2 features, got 3 features$"):
        imp.transform(np.zeros((1, 3)))
    # With a complete reference the neighbours are scikit-learn's donors too.
    rng = np.random.default_rng(0)
    reference = rng.normal(size=(40, 4))
    query = rng.normal(size=(15, 4))
    query[rng.random(query.shape) < 0.2] = NAN
    mine = vml.KNNImputer(3)
    mine.fit(reference)
    np.testing.assert_allclose(mine.transform(query),
                               skimpute.KNNImputer(n_neighbors=3).fit(reference).transform(query), rtol=1e-12)


@pytest.mark.parametrize(
    "n, rows, text",
    [(0, 3, "invalid parameter `n_neighbors`: must be >= 1"),
     (5, 4, "invalid parameter `n_neighbors`: must be <= n_samples (4), got 5")],
)
def test_knn_imputer_fit_refusals(n, rows, text):
    with pytest.raises(RuntimeError) as info:
        vml.KNNImputer(n).fit(np.zeros((rows, 2)))
    assert str(info.value) == text


def test_label_encoder():
    enc = vml.LabelEncoder()
    enc.fit(np.array([3.0, 1.0, 3.0, 2.7]))
    np.testing.assert_array_equal(enc.transform(np.array([3.0, 1.0])), [2.0, 0.0])
    np.testing.assert_array_equal(enc.inverse_transform(np.array([0.0, 2.0])), [1.0, 3.0])
    assert enc.transform(np.zeros(0)).shape == (0,) and enc.inverse_transform(np.zeros(0)).shape == (0,)
    cases = [
        (enc.transform, [4.0], "invalid input: unknown label 4 \u2014 was not seen during fit"),
        (enc.inverse_transform, [3.0], "invalid input: encoded value 3 out of range \u2014 only 3 classes known"),
        # Only whole codes in range name a class: a negative one is refused, not read as 0.
        (enc.inverse_transform, [-1.0], "invalid input: encoded value -1 out of range \u2014 only 3 classes known"),
    ]
    for call, arg, text in cases:
        with pytest.raises(RuntimeError) as info:
            call(np.array(arg))
        assert str(info.value) == text
    with pytest.raises(RuntimeError, match="^invalid input: y has 0 samples$"):
        enc.fit(np.zeros(0))
    # The failed refit kept the earlier classes; 2.7 is a class of its own.
    np.testing.assert_array_equal(enc.transform(np.array([2.7])), [1.0])
    with pytest.raises(RuntimeError, match="unknown label 2"):
        enc.transform(np.array([2.0]))
    assert repr(enc) == "LabelEncoder(fitted)"


def test_select_k_best_beside_scikit_learn():
    rng = np.random.default_rng(1)
    x = rng.normal(size=(60, 6))
    y = (x[:, 2] + 0.5 * x[:, 4] > 0).astype(float)
    for name, func in (("f_classif", skfs.f_classif), ("f_regression", skfs.f_regression)):
        mine = vml.SelectKBest(name, k=2)
        mine.fit(x, y)
        theirs = skfs.SelectKBest(func, k=2).fit(x, y)
        np.testing.assert_allclose(mine.scores_, theirs.scores_, rtol=1e-9)
        np.testing.assert_allclose(mine.pvalues_, theirs.pvalues_, rtol=1e-6, atol=1e-300)
        np.testing.assert_array_equal(mine.transform(x), theirs.transform(x))
        assert repr(mine) == "SelectKBest(k=2, fitted)"
    # chi2 is the contingency form (expected counts from the feature totals per class): the
    # kept columns are the two best by its own scores.
    xs = np.abs(x)
    mine = vml.SelectKBest("chi2", k=2)
    mine.fit(xs, y)
    kept = sorted(np.argsort(-mine.scores_, kind="stable")[:2])
    np.testing.assert_array_equal(mine.transform(xs), xs[:, kept])
    assert (mine.pvalues_ >= 0).all() and (mine.pvalues_ <= 1).all()


def test_select_k_best_ties_and_order():
    x = np.array([[1.0, 5.0, 1.0], [2.0, 1.0, 2.0], [3.0, 9.0, 3.0], [4.0, 2.0, 4.0]])
    y = np.array([0.0, 0.0, 1.0, 1.0])
    sel = vml.SelectKBest(k=1)
    sel.fit(x, y)
    # Columns 0 and 2 score equal: the lower position wins.
    np.testing.assert_array_equal(sel.transform(x), x[:, [0]])
    # The kept columns come back in ascending position order whatever their scores.
    xs = x[:, [2, 1, 0]] * np.array([1.0, 1.0, 3.0])
    sel2 = vml.SelectKBest(k=2)
    sel2.fit(xs, y)
    kept = sorted(np.argsort(-sel2.scores_, kind="stable")[:2])
    np.testing.assert_array_equal(sel2.transform(xs), xs[:, kept])
    assert sel.scores_.shape == (3,) and sel.pvalues_.shape == (3,)


@pytest.mark.parametrize(
    "make, x, y, text",
    [
        (lambda: vml.SelectKBest(), np.zeros((4, 3)), np.zeros(2), "invalid parameter `k`: must be <= n_features (3), got 10"),
        (lambda: vml.SelectKBest(k=0), np.zeros((4, 3)), np.zeros(4), "invalid parameter `k`: must be >= 1"),
        (lambda: vml.SelectKBest(k=1), np.zeros((4, 3)), np.zeros(3),
         "dimension mismatch: expected X has 4 samples, got y has 3 samples"),
        (lambda: vml.SelectKBest("f_regression", 1), np.ones((2, 2)), np.ones(2),
         "invalid input: f_regression requires at least 3 samples"),
        (lambda: vml.SelectKBest(k=1), np.ones((4, 2)), np.array([1.5, 1.5, 1.5, 1.5]),
         "invalid input: f_classif requires at least 2 classes"),
        (lambda: vml.SelectKBest("chi2", 1), -np.ones((3, 2)), np.array([0.0, 1.0, 1.0]),
         "invalid input: negative values in chi2 input \u2014 this is not supported"),
    ],
)
def test_select_k_best_fit_refusals(make, x, y, text):
    with pytest.raises(RuntimeError) as info:
        make().fit(x, y)
    assert str(info.value) == text


def test_select_k_best_refuses_another_width_and_keeps_its_state():
    x = np.arange(12.0).reshape(4, 3)
    y = np.array([0.0, 0.0, 1.0, 1.0])
    sel = vml.SelectKBest(k=2)
    sel.fit(x, y)
    before = sel.transform(x)
    for width in (1, 2, 4):
        with pytest.raises(RuntimeError, match=f"^dimension mismatch: expected 3 features, got {width} features$"):
            sel.transform(np.zeros((2, width)))
    np.testing.assert_array_equal(sel.transform(x), before)
    with pytest.raises(RuntimeError, match="^SelectKBest is not fitted yet$"):
        vml.SelectKBest().scores_
    with pytest.raises(RuntimeError, match="^SelectKBest is not fitted yet$"):
        vml.SelectKBest().pvalues_
    assert type(sel).scores_.__doc__ == "Per-feature scores."
    with pytest.raises(RuntimeError):
        sel.fit(x, np.zeros(4))  # one class only
    np.testing.assert_array_equal(sel.transform(x), before)
