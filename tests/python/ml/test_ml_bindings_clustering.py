"""MeanShift, LedoitWolf, MinCovDet and GroupKFold from Python: parameters, fitted values
beside scikit-learn, the not-fitted texts, and the group splitter's folds and refusals."""

import re

import numpy as np
import pytest
from sklearn import cluster as skcluster
from sklearn import covariance as skcov
from sklearn import datasets as skdatasets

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


def _gaussian_with_outliers():
    x = np.random.default_rng(0).normal(size=(200, 3))
    x[:20] += 8.0
    return x


def _constant_column():
    x, _ = skdatasets.make_regression(200, 5, noise=1.0, random_state=0)
    return np.hstack([x, np.ones((200, 1))])


def _blobs():
    return skdatasets.make_blobs(n_samples=300, centers=4, n_features=3, cluster_std=1.0, random_state=0)[0]


# fixture -> (rows whose reweighted flag may differ, covariance difference allowed relative to
# the reference's largest entry). The searches draw different random starts: on the blobs both
# find the same best subset and the estimates agree to rounding; elsewhere ours finds a subset
# of lower determinant (on the constant column by about 0.25 in its logarithm) and the
# reweighted estimates differ by what those few rows carry.
MCD_CASES = {
    "gaussian-10%-outliers": (_gaussian_with_outliers, 3, 0.05),
    "constant-column": (_constant_column, 25, 0.3),
    "blobs": (_blobs, 0, 1e-10),
}


@pytest.mark.parametrize("case", sorted(MCD_CASES))
def test_min_cov_det_reweights_as_the_reference(case):
    make, flags, tolerance = MCD_CASES[case]
    x = make()
    ours = vml.MinCovDet(random_state=0).fit(x)
    theirs = skcov.MinCovDet(random_state=0).fit(x)
    assert np.sum(ours.raw_support_) == np.sum(theirs.raw_support_)  # the same h
    assert np.sum(np.asarray(ours.support_) != theirs.support_) <= flags
    spread = np.sqrt(np.diag(theirs.covariance_)).max()
    assert np.abs(np.asarray(ours.location_) - theirs.location_).max() <= max(tolerance, 1e-10) * spread
    difference = np.abs(np.asarray(ours.covariance_) - theirs.covariance_).max()
    assert difference <= tolerance * np.abs(theirs.covariance_).max()
    assert np.corrcoef(ours.dist_, theirs.dist_)[0, 1] >= (1 - 1e-9 if tolerance < 1e-6 else 0.97)
    # dist_ holds the squared distances under the reported location and precision.
    centred = x - np.asarray(ours.location_)
    np.testing.assert_allclose(ours.dist_, np.einsum("ij,jk,ik->i", centred, ours.precision_, centred),
                               rtol=1e-9, atol=1e-12)


def test_min_cov_det_raw_estimate_and_outliers():
    x = _gaussian_with_outliers()
    ours = vml.MinCovDet(random_state=0).fit(x)
    support, raw = np.asarray(ours.support_), np.asarray(ours.raw_support_)
    assert not support[:20].any() and not raw[:20].any()
    assert support[20:].mean() > 0.95  # reweighting takes back nearly every inlier
    rows = x[raw]
    np.testing.assert_allclose(ours.raw_location_, rows.mean(axis=0), rtol=1e-12)
    np.testing.assert_allclose(ours.raw_covariance_, np.cov(rows, rowvar=False, bias=True), rtol=1e-10)
    # The same rows give the reference's raw estimate.
    theirs = skcov.MinCovDet(random_state=0).fit(_blobs())
    blobs = vml.MinCovDet(random_state=0).fit(_blobs())
    np.testing.assert_array_equal(blobs.raw_support_, theirs.raw_support_)
    np.testing.assert_allclose(blobs.raw_covariance_, theirs.raw_covariance_, rtol=1e-10)


@pytest.mark.parametrize(
    "make, x, text",
    [
        (vml.LedoitWolf, np.ones((1, 2)), "invalid input: LedoitWolf requires at least 2 samples"),
        (lambda: vml.MinCovDet(support_fraction=0.4), X, "invalid parameter `support_fraction`: must be in [0.5, 1.0]"),
        (vml.MinCovDet, np.ones((3, 3)), "invalid input: MinCovDet requires n_samples (3) >= n_features + 1 (4)"),
        (lambda: vml.MeanShift(0.0), BLOBS, "invalid parameter `bandwidth`: must be > 0"),
        # No rows: every clusterer refuses them, as every other estimator does.
        *[(make, np.zeros((0, 2)), "invalid input: input data must have at least 1 sample")
          for make in (vml.MeanShift, vml.Birch, vml.DBSCAN, vml.HDBSCAN, vml.OPTICS, vml.AffinityPropagation)],
    ],
)
def test_fit_refusals_keep_the_state(make, x, text):
    obj = make()
    with pytest.raises(RuntimeError) as info:
        obj.fit(x)
    assert str(info.value) == text
    assert repr(obj).endswith("unfitted)")
    if hasattr(obj, "fit_predict"):
        with pytest.raises(RuntimeError, match=re.escape(text)):
            obj.fit_predict(x)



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
