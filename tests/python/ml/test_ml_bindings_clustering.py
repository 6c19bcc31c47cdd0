"""MeanShift, LedoitWolf, MinCovDet and GroupKFold from Python: parameters, fitted values
beside scikit-learn, the not-fitted texts, and the group splitter's folds and refusals."""

import numpy as np
import pytest
from sklearn import cluster as skcluster
from sklearn import covariance as skcov

import verided.ml as vml

RNG = np.random.default_rng(5)
BLOBS = np.vstack([RNG.normal(0, 0.3, size=(20, 2)), RNG.normal(5, 0.3, size=(20, 2))])
X = RNG.normal(size=(50, 3)) @ np.array([[1.0, 0.3, 0.0], [0.0, 1.0, 0.5], [0.0, 0.0, 1.0]])


def test_new_objects():
    cases = [
        (vml.MeanShift(), "MeanShift(unfitted)", {"bandwidth": None, "max_iter": 300}),
        (vml.MeanShift(2.0), "MeanShift(unfitted)", {"bandwidth": 2.0, "max_iter": 300}),
        (vml.LedoitWolf(), "LedoitWolf(unfitted)", {"assume_centered": False, "block_size": 1000}),
        (vml.MinCovDet(), "MinCovDet(unfitted)",
         {"assume_centered": False, "random_state": None, "support_fraction": None}),
    ]
    for obj, text, params in cases:
        assert repr(obj) == text and type(obj).__module__ == "verided.ml"
        got = obj.get_params()
        assert got == params and list(got) == list(params)
    assert repr(vml.GroupKFold()) == "GroupKFold(n_splits=5)"
    assert vml.LedoitWolf.__text_signature__ == "(assume_centered=False, block_size=1000)"
    assert vml.LedoitWolf.__doc__.startswith("Ledoit-Wolf shrinkage covariance estimator.")
    assert type(vml.MeanShift().get_params()["bandwidth"]) is type(None)
    assert type(vml.MeanShift(2).get_params()["bandwidth"]) is float


@pytest.mark.parametrize(
    "obj, prop, name",
    [(vml.MeanShift(), "labels_", "MeanShift"), (vml.LedoitWolf(), "shrinkage_", "LedoitWolf"),
     (vml.LedoitWolf(), "covariance_", "LedoitWolf"), (vml.MinCovDet(), "location_", "MinCovDet")],
)
def test_properties_before_fit(obj, prop, name):
    with pytest.raises(RuntimeError) as info:
        getattr(obj, prop)
    assert str(info.value) == f"{name} is not fitted yet"


def test_mean_shift_beside_scikit_learn():
    ms = vml.MeanShift(bandwidth=1.0)
    labels = ms.fit_predict(BLOBS)
    assert labels.dtype == np.float64 and labels.shape == (40,)
    np.testing.assert_array_equal(ms.labels_, labels)
    theirs = skcluster.MeanShift(bandwidth=1.0).fit(BLOBS).labels_
    # The same partition (cluster numbering may differ).
    assert len(set(zip(labels, theirs))) == len(set(labels)) == len(set(theirs)) == 2
    assert repr(ms) == "MeanShift(fitted)"


def test_covariances_beside_scikit_learn():
    lw = vml.LedoitWolf()
    assert lw.fit(X) is lw and repr(lw) == "LedoitWolf(fitted)"
    theirs = skcov.LedoitWolf().fit(X)
    assert isinstance(lw.shrinkage_, float)
    np.testing.assert_allclose(lw.location_, theirs.location_, rtol=1e-12)
    assert lw.covariance_.shape == (3, 3) and lw.precision_.shape == (3, 3)
    np.testing.assert_allclose(lw.precision_ @ lw.covariance_, np.eye(3), atol=1e-9)
    # Every read is a new copy.
    lw.covariance_[0, 0] = 99.0
    assert lw.covariance_[0, 0] != 99.0
    mcd = vml.MinCovDet(random_state=0)
    mcd.fit(X)
    assert mcd.location_.shape == (3,) and mcd.covariance_.shape == (3, 3)
    np.testing.assert_allclose(mcd.precision_ @ mcd.covariance_, np.eye(3), atol=1e-8)


@pytest.mark.parametrize(
    "make, x, text",
    [
        (vml.LedoitWolf, np.ones((1, 2)), "invalid input: LedoitWolf requires at least 2 samples"),
        (lambda: vml.MinCovDet(support_fraction=0.4), X, "invalid parameter `support_fraction`: must be in [0.5, 1.0]"),
        (vml.MinCovDet, np.ones((3, 3)), "invalid input: MinCovDet requires n_samples (3) >= n_features + 1 (4)"),
        (lambda: vml.MeanShift(0.0), BLOBS, "invalid parameter `bandwidth`: must be > 0"),
        (vml.MeanShift, np.zeros((0, 2)), "invalid input: input data must have at least 1 sample"),
    ],
)
def test_fit_refusals_keep_the_state(make, x, text):
    obj = make()
    with pytest.raises(RuntimeError) as info:
        obj.fit(x)
    assert str(info.value) == text
    assert repr(obj).endswith("(unfitted)")


def test_failed_refit_keeps_the_earlier_model():
    lw = vml.LedoitWolf()
    lw.fit(X)
    before = lw.covariance_
    with pytest.raises(RuntimeError):
        lw.fit(np.ones((1, 3)))
    np.testing.assert_array_equal(lw.covariance_, before)


def test_conversion_errors():
    with pytest.raises(OverflowError) as info:
        vml.MeanShift(max_iter=-1)
    assert info.value.__notes__ == ["while processing 'max_iter'"]
    with pytest.raises(TypeError) as info:
        vml.LedoitWolf(assume_centered=1)
    assert info.value.__notes__ == ["while processing 'assume_centered'"]


def test_group_k_fold_splits():
    splits = vml.GroupKFold(2).split(6, [1, 1, 1, 2, 2, 3])
    assert splits == [([3, 4, 5], [0, 1, 2]), ([0, 1, 2], [3, 4, 5])]
    assert vml.GroupKFold(2).split(6, (1, 1, 1, 2, 2, 3)) == splits
    assert vml.GroupKFold(2).split(6, np.array([1, 1, 1, 2, 2, 3])) == splits


@pytest.mark.parametrize(
    "splits, n, groups, text",
    [
        (5, 4, [7, 7, 8, 8], "n_splits (5) > n_unique_groups (2)"),
        (1, 2, [1, 2], "n_splits must be >= 2, got 1"),
        (1, 3, [1, 2], "assertion `left == right` failed: n_samples != groups.len()\n  left: 3\n right: 2"),
        (2, 0, [], "n_splits (2) > n_unique_groups (0)"),
    ],
)
def test_group_k_fold_preconditions_are_value_errors(splits, n, groups, text):
    with pytest.raises(ValueError) as info:
        vml.GroupKFold(splits).split(n, groups)
    assert str(info.value) == text


def test_group_k_fold_argument_errors():
    with pytest.raises(TypeError) as info:
        vml.GroupKFold().split(3, "abc")
    assert str(info.value) == "Can't extract `str` to `Vec`"
    assert info.value.__notes__ == ["while processing 'groups'"]
    with pytest.raises(TypeError) as info:
        vml.GroupKFold().split(3, 5)
    assert "is not an instance of 'Sequence'" in str(info.value)
