"""KMeans of verided.ml through Python: texts, parameters, fitted attributes, the new-row
column check and agreement with scikit-learn."""

import numpy as np
import pytest
from sklearn import cluster as sk

from verided import _verided
import verided.ml as vml


@pytest.fixture(scope="module")
def blobs():
    rng = np.random.default_rng(9)
    centres = np.array([[0.0, 0.0], [8.0, 0.0], [0.0, 8.0]])
    return np.vstack([rng.normal(loc=c, size=(50, 2)) for c in centres])


def test_texts_and_params():
    cls = _verided.KMeans
    assert vml.KMeans is cls and cls.__module__ == "verided.ml"
    assert cls.__text_signature__ == "(n_clusters=8, max_iter=300, n_init=10, random_state=None)"
    assert cls.__doc__ == (
        "KMeans clustering.\n\nArgs:\n    n_clusters: Number of clusters (default 8).\n"
        "    max_iter: Maximum iterations (default 300).\n    n_init: Number of initializations (default 10).\n"
        "    random_state: Random seed (None = non-deterministic).")
    assert cls.fit.__doc__ == "Fit KMeans to data (unsupervised).\n\nArgs:\n    X: Input data, shape (n_samples, n_features)."
    assert cls.predict.__doc__ == (
        "Predict cluster labels for data.\n\nArgs:\n    X: Input data, shape (n_samples, n_features).\n\n"
        "Returns:\n    numpy.ndarray of cluster labels (int), shape (n_samples,).")
    assert cls.fit_predict.__doc__ == "Convenience: fit and predict in one call."
    assert cls.inertia_.__doc__ == "Return the inertia (sum of squared distances to closest centroid)."
    assert cls.cluster_centers_.__doc__ == "Return cluster centers as a 2D numpy array."
    assert cls.labels_.__doc__ == "Return cluster labels for training data."
    assert [m.__text_signature__ for m in (cls.fit, cls.predict, cls.fit_predict, cls.get_params)] == [
        "($self, x)", "($self, x)", "($self, x)", "($self, deep=True)"]
    params = vml.KMeans(3, 5, 2, 1).get_params()
    assert params == {"max_iter": 5, "n_clusters": 3, "n_init": 2, "random_state": 1}
    assert list(params) == ["max_iter", "n_clusters", "n_init", "random_state"]
    assert vml.KMeans().get_params() == {"max_iter": 300, "n_clusters": 8, "n_init": 10, "random_state": None}
    with pytest.raises(TypeError) as info:
        vml.KMeans(n_init=None)
    assert info.value.__notes__ == ["while processing 'n_init'"]
    with pytest.raises(OverflowError):
        vml.KMeans(n_clusters=-1)


def test_lifecycle_and_attributes(blobs):
    km = vml.KMeans(n_clusters=3, random_state=0)
    assert repr(km) == "KMeans(n_clusters=3, unfitted)"
    with pytest.raises(RuntimeError, match="^KMeans is not fitted yet -- call fit\\(\\) first$"):
        km.predict(blobs)
    for attr in ("labels_", "inertia_", "cluster_centers_"):
        with pytest.raises(RuntimeError, match="^KMeans is not fitted yet$"):
            getattr(km, attr)
    labels = km.fit_predict(blobs)
    assert repr(km) == "KMeans(n_clusters=3, fitted)"
    assert labels.dtype == np.float64 and set(np.unique(labels)) == {0.0, 1.0, 2.0}
    np.testing.assert_array_equal(km.labels_, labels)
    np.testing.assert_array_equal(km.predict(blobs), labels)
    centres = km.cluster_centers_
    assert centres.shape == (3, 2) and centres.dtype == np.float64
    assert isinstance(km.inertia_, float) and km.inertia_ >= 0.0
    centres[:] = 0.0
    assert km.cluster_centers_.any()
    for attr in ("labels_", "inertia_", "cluster_centers_"):
        with pytest.raises(AttributeError):
            setattr(km, attr, 1)
    assert km.fit(blobs) is km


@pytest.mark.parametrize(
    "make, rows, message",
    [
        (lambda: vml.KMeans(n_clusters=0), 4, "invalid parameter `n_clusters`: must be in [1, 4], got 0"),
        (lambda: vml.KMeans(n_clusters=5), 3, "invalid parameter `n_clusters`: must be in [1, 3], got 5"),
        (lambda: vml.KMeans(n_clusters=2, n_init=0), 4, "invalid input: KMeans failed to produce any result"),
    ],
)
def test_fit_refusals(make, rows, message):
    km = make()
    x = np.arange(rows * 2, dtype=np.float64).reshape(rows, 2)
    for call in (km.fit, km.fit_predict):
        with pytest.raises(RuntimeError) as info:
            call(x)
        assert str(info.value) == message
    assert repr(km).endswith("unfitted)")
    vml.KMeans(n_clusters=5, n_init=1).fit(np.arange(10, dtype=np.float64).reshape(5, 2))


def test_failed_fit_keeps_the_result_and_predict_checks_the_width(blobs):
    km = vml.KMeans(n_clusters=3, random_state=4)
    km.fit(blobs)
    centres, labels, inertia = km.cluster_centers_, km.labels_, km.inertia_
    bad = blobs.copy()
    bad[0, 0] = np.nan
    with pytest.raises(ValueError, match="^input contains NaN at row"):
        km.fit(bad)
    np.testing.assert_array_equal(km.cluster_centers_, centres)
    np.testing.assert_array_equal(km.labels_, labels)
    assert km.inertia_ == inertia and repr(km) == "KMeans(n_clusters=3, fitted)"
    for width in (1, 3):
        with pytest.raises(RuntimeError) as info:
            km.predict(np.zeros((2, width)))
        assert str(info.value) == f"dimension mismatch: expected 2 features, got {width} features"


def test_seeded_runs_repeat_and_match_scikit_learn(blobs):
    first, again = vml.KMeans(3, random_state=7), vml.KMeans(3, random_state=7)
    np.testing.assert_array_equal(first.fit_predict(blobs), again.fit_predict(blobs))
    theirs = sk.KMeans(n_clusters=3, n_init=10, random_state=0).fit(blobs)
    assert abs(first.inertia_ - theirs.inertia_) <= 1e-6 * theirs.inertia_
    ours_sorted = first.cluster_centers_[np.lexsort(first.cluster_centers_.T)]
    theirs_sorted = theirs.cluster_centers_[np.lexsort(theirs.cluster_centers_.T)]
    np.testing.assert_allclose(ours_sorted, theirs_sorted, rtol=1e-6, atol=1e-6)
