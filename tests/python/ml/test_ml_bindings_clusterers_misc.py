"""MiniBatchKMeans, SpectralClustering, AffinityPropagation, IsotonicRegression,
LabelPropagation, OneVsOneClassifier, DictionaryLearning, EmpiricalCovariance and
NearestCentroid from Python: results beside scikit-learn, parameters and representations,
refusals with their texts, and a registered Python estimator inside one-vs-one."""

import math
import threading

import numpy as np
import pytest
from sklearn import cluster as skcluster
from sklearn import covariance as skcov
from sklearn import isotonic as skiso
from sklearn.metrics import adjusted_rand_score

import verided.ml as vml
from verided import _verided

RNG = np.random.default_rng(8)
BLOBS = np.vstack([RNG.normal(c, 0.3, size=(30, 2)) for c in (0.0, 5.0, 10.0)])
TRUTH = np.repeat([0.0, 1.0, 2.0], 30)


def test_params_and_reprs():
    cases = [
        (vml.MiniBatchKMeans(), "MiniBatchKMeans(n_clusters=8, unfitted)",
         {"batch_size": 100, "max_iter": 100, "n_clusters": 8, "random_state": None}),
        (vml.SpectralClustering(), "SpectralClustering(n_clusters=8, unfitted)",
         {"gamma": 1.0, "n_clusters": 8, "random_state": None}),
        (vml.AffinityPropagation(), "AffinityPropagation(damping=0.5, unfitted)",
         {"convergence_iter": 15, "damping": 0.5, "max_iter": 200, "preference": None}),
        (vml.AffinityPropagation(damping=1.0, preference=-5.0), "AffinityPropagation(damping=1, unfitted)",
         {"convergence_iter": 15, "damping": 1.0, "max_iter": 200, "preference": -5.0}),
        (vml.IsotonicRegression(out_of_bounds="nan"), "IsotonicRegression(unfitted)",
         {"increasing": True, "out_of_bounds": "nan", "y_max": None, "y_min": None}),
        (vml.LabelPropagation(), "LabelPropagation(unfitted)",
         {"gamma": 20.0, "max_iter": 30, "n_neighbors": 7, "tol": 0.001}),
        (vml.DictionaryLearning(), "DictionaryLearning(n_components=2, unfitted)",
         {"alpha": 1.0, "max_iter": 1000, "n_components": 2, "random_state": None}),
        (vml.EmpiricalCovariance(), "EmpiricalCovariance(unfitted)", {"assume_centered": False}),
        (vml.NearestCentroid(), "NearestCentroid(unfitted)", {"priors": "uniform", "shrink_threshold": None}),
        (vml.NearestCentroid(shrink_threshold=0.5, priors=[1.0, 3.0]), "NearestCentroid(unfitted)",
         {"priors": [1.0, 3.0], "shrink_threshold": 0.5}),
    ]
    for obj, text, params in cases:
        assert repr(obj) == text
        got = obj.get_params()
        assert got == params and list(got) == list(params)
        assert type(obj).__module__ == "verided.ml"
    assert repr(vml.AffinityPropagation(damping=0.9)) == "AffinityPropagation(damping=0.9, unfitted)"
    assert vml.DictionaryLearning.__doc__.startswith("Dictionary Learning — learns")
    assert vml.SpectralClustering.__doc__.startswith("Spectral clustering of the rows of a matrix.")
    for cls in (vml.SpectralClustering, vml.AffinityPropagation):
        assert not hasattr(cls, "predict") and not hasattr(cls, "cluster_centers_")
    with pytest.raises(ValueError) as info:
        vml.IsotonicRegression(out_of_bounds="Clip")
    assert str(info.value) == "Unknown out_of_bounds 'Clip': expected 'clip', 'nan', or 'error'"


def test_mini_batch_kmeans():
    km = vml.MiniBatchKMeans(n_clusters=3, random_state=4)
    labels = km.fit_predict(BLOBS)
    assert labels.dtype == np.float64 and np.array_equal(labels, km.labels_)
    assert adjusted_rand_score(TRUTH, labels) == 1.0
    ref = skcluster.MiniBatchKMeans(n_clusters=3, random_state=0, n_init=3).fit(BLOBS)
    assert km.inertia_ == pytest.approx(ref.inertia_, rel=0.05)
    assert km.cluster_centers_.shape == (3, 2)
    assert np.array_equal(km.predict(BLOBS), labels)
    assert repr(km) == "MiniBatchKMeans(n_clusters=3, fitted)"
    twin = vml.MiniBatchKMeans(n_clusters=3, random_state=4)
    twin.fit(BLOBS)
    assert np.array_equal(twin.cluster_centers_, km.cluster_centers_) and twin.inertia_ == km.inertia_
    with pytest.raises(RuntimeError) as info:
        km.fit(BLOBS[:2])
    assert str(info.value) == "invalid parameter `n_clusters`: must be in [1, 2], got 3"
    assert km.labels_.shape == (90,)
    with pytest.raises(RuntimeError) as info:
        vml.MiniBatchKMeans().fit(np.zeros((0, 2)))
    assert str(info.value) == "invalid parameter `n_clusters`: must be in [1, 0], got 8"


def test_spectral_and_affinity():
    sc = vml.SpectralClustering(n_clusters=3, gamma=0.5, random_state=1)
    labels = sc.fit_predict(BLOBS)
    assert np.array_equal(labels, sc.labels_) and adjusted_rand_score(TRUTH, labels) == 1.0
    ap = vml.AffinityPropagation(damping=0.7)
    ap_labels = ap.fit_predict(BLOBS)
    ref = skcluster.AffinityPropagation(damping=0.7, random_state=0).fit(BLOBS)
    assert adjusted_rand_score(ref.labels_, ap_labels) == 1.0
    assert np.array_equal(ap.labels_, ap_labels)
    assert repr(ap) == "AffinityPropagation(damping=0.7, fitted)"
    one = vml.AffinityPropagation()
    one.fit(np.zeros((1, 2)))
    assert one.labels_.tolist() == [0.0]
    cases = [
        (vml.SpectralClustering(gamma=0.0), "invalid parameter `gamma`: must be > 0"),
        (vml.AffinityPropagation(damping=1.0), "invalid parameter `damping`: must be in [0.5, 1.0)"),
        (vml.AffinityPropagation(max_iter=0), "invalid parameter `max_iter`: must be >= 1"),
        (vml.SpectralClustering(n_clusters=91), "invalid parameter `n_clusters`: must be in [1, 90], got 91"),
    ]
    for obj, message in cases:
        with pytest.raises(RuntimeError) as info:
            obj.fit(BLOBS)
        assert str(info.value) == message
    nan = BLOBS.copy()
    nan[3, 1] = math.nan
    with pytest.raises(ValueError, match="^input contains NaN at row"):
        sc.fit(nan)
    assert np.array_equal(sc.labels_, labels)


@pytest.mark.parametrize("obj, name", [(vml.MiniBatchKMeans(), "MiniBatchKMeans"),
                                       (vml.SpectralClustering(), "SpectralClustering"),
                                       (vml.AffinityPropagation(), "AffinityPropagation"),
                                       (vml.DictionaryLearning(), "DictionaryLearning"),
                                       (vml.EmpiricalCovariance(), "EmpiricalCovariance")])
def test_attributes_before_fit(obj, name):
    attribute = {"DictionaryLearning": "components_", "EmpiricalCovariance": "covariance_"}.get(name, "labels_")
    with pytest.raises(RuntimeError) as info:
        getattr(obj, attribute)
    assert str(info.value) == f"{name} is not fitted yet"


def test_isotonic_and_label_propagation():
    x = np.sort(RNG.uniform(0, 10, size=40))
    y = x + RNG.normal(size=40)
    iso = vml.IsotonicRegression()
    iso.fit(x[:, None], y)
    ref = skiso.IsotonicRegression(out_of_bounds="clip").fit(x, y)
    fitted = iso.predict(x[:, None])
    assert np.all(np.diff(fitted) >= 0)
    probe = np.array([-5.0, 20.0])  # clipped to the ends of the training range
    assert np.allclose(iso.predict(probe[:, None]), ref.predict(probe))
    # The least-squares monotone fit: scikit-learn's values at every training point.
    np.testing.assert_allclose(fitted, ref.predict(x), rtol=1e-12, atol=1e-12)
    assert iso.score(x[:, None], y) == pytest.approx(ref.score(x, y), rel=1e-12)
    dec = vml.IsotonicRegression(increasing=False)
    dec.fit(np.array([[1.0], [2.0], [3.0]]), np.array([3.0, 1.0, 2.0]))
    assert np.all(np.diff(dec.predict(np.array([[1.0], [2.0], [3.0]]))) <= 0)
    nan_mode = vml.IsotonicRegression(out_of_bounds="nan")
    nan_mode.fit(x[:, None], y)
    assert np.isnan(nan_mode.predict(np.array([[-1.0], [11.0]]))).all()
    with pytest.raises(RuntimeError) as info:
        iso.fit(np.zeros((3, 2)), np.zeros(3))
    assert str(info.value) == "dimension mismatch: expected 1 feature (1-D isotonic regression), got 2 features"
    lp = vml.LabelPropagation(n_neighbors=2)
    four = np.array([[0.0], [0.1], [5.0], [5.1]])
    lp.fit(four, np.array([0.0, 1.0, -1.0, -1.0]))
    assert set(lp.predict(four)) <= {0.0, 1.0}
    cases = [
        (vml.LabelPropagation(n_neighbors=2), np.full(4, -1.0), "invalid input: no labeled samples found (all y == -1)"),
        (vml.LabelPropagation(n_neighbors=4), np.array([0.0, 1.0, -1.0, -1.0]),
         "invalid parameter `n_neighbors`: must be < n_samples (4), got 4"),
    ]
    for obj, labels, message in cases:
        with pytest.raises(RuntimeError) as info:
            obj.fit(four, labels)
        assert str(info.value) == message


THREE = np.vstack([RNG.normal(c, 0.4, size=(25, 2)) for c in ((0, 0), (4, 0), (0, 4))])
THREE_Y = np.repeat([0.0, 1.0, 2.0], 25)


def test_isotonic_takes_its_single_feature_as_a_two_dimensional_x():
    # The one feature comes as a column or as a 1-D array; an array of another rank or a
    # dtype that is not real is refused before the library runs and the fitted model is kept.
    iso = vml.IsotonicRegression()
    iso.fit(np.array([0.0, 1.0, 2.0]), np.array([0.0, 1.0, 2.0]))
    np.testing.assert_array_equal(iso.predict(np.array([0.5, 1.5])), iso.predict(np.array([[0.5], [1.5]])))
    iso.fit(np.array([[0.0], [1.0], [2.0]]), np.array([0.0, 1.0, 2.0]))
    cases = [
        ((np.zeros((2, 1, 1)), np.zeros(2)), ValueError, "expected a 2-D array, got a 3-D array of shape (2, 1, 1)", "x"),
        ((np.array([[0.0], [1.0]], dtype=np.complex128), np.zeros(2)), TypeError,
         "expected a real numeric array or a nested list of numbers, got ndarray of dtype complex128", "x"),
        ((np.zeros((2, 1)), np.zeros((2, 1))), ValueError, "expected a 1-D array, got a 2-D array of shape (2, 1)", "y"),
        ((np.zeros((2, 1)), None), TypeError,
         "expected a real numeric array or a nested list of numbers, got NoneType of dtype object", "y"),
    ]
    for args, error, message, name in cases:
        with pytest.raises(error) as info:
            iso.fit(*args)
        assert str(info.value) == message
        assert info.value.__notes__ == [f"while processing '{name}'"]
    assert repr(iso) == "IsotonicRegression(fitted)"
    assert np.allclose(iso.predict(np.array([[0.5]])), [0.5])


def test_one_vs_one_builtin():
    ovo = vml.OneVsOneClassifier(vml.Perceptron())
    with pytest.raises(RuntimeError) as info:
        ovo.score(THREE, THREE_Y)
    assert str(info.value) == "OneVsOneClassifier is not fitted yet"
    with pytest.raises(RuntimeError) as info:
        ovo.predict(THREE)
    assert str(info.value) == "OneVsOneClassifier is not fitted yet -- call fit() first"
    ovo.fit(THREE, THREE_Y)
    assert ovo.score(THREE, THREE_Y) > 0.9 and repr(ovo) == "OneVsOneClassifier(fitted)"
    with pytest.raises(RuntimeError) as info:
        ovo.fit(THREE, np.zeros(75))
    assert str(info.value) == "invalid input: need at least 2 classes for multi-class classification"
    assert repr(ovo) == "OneVsOneClassifier(fitted)" and ovo.predict(THREE).shape == (75,)
    assert list(ovo.get_params(deep=False)) == ["estimator"]
    for bad in (42, vml.StandardScaler()):
        with pytest.raises(TypeError):
            vml.OneVsOneClassifier(bad)


class NearestMean:
    """A registered Python estimator: predicts 1.0 for rows nearer the mean of class 1."""

    def fit(self, x, y):
        # The instance is shared by every pair, so each fit answers a model of its own.
        fitted = NearestMean()
        fitted.pos = x[y == 1.0].mean(axis=0)
        fitted.neg = x[y == 0.0].mean(axis=0)
        return fitted

    def predict(self, x):
        near_pos = ((x - self.pos) ** 2).sum(axis=1) < ((x - self.neg) ** 2).sum(axis=1)
        return near_pos.astype(np.float64)


def test_one_vs_one_registered_estimator_runs_on_caller():
    _verided.register_py_estimator(NearestMean)
    try:
        ovo = vml.OneVsOneClassifier(NearestMean())
        outcome = {}

        def run():
            ovo.fit(THREE, THREE_Y)
            outcome["score"] = ovo.score(THREE, THREE_Y)

        worker = threading.Thread(target=run)
        worker.start()
        worker.join(timeout=60)
        assert not worker.is_alive(), "one-vs-one over a registered estimator did not finish"
        assert outcome["score"] > 0.95
    finally:
        _verided.unregister_py_estimator(NearestMean)


class SelfReturningNearestMean:
    """A registered estimator whose fit stores on the instance and returns it, as scikit-learn's do."""

    def fit(self, x, y):
        self.pos = x[y == 1.0].mean(axis=0)
        self.neg = x[y == 0.0].mean(axis=0)
        return self

    def predict(self, x):
        near_pos = ((x - self.pos) ** 2).sum(axis=1) < ((x - self.neg) ** 2).sum(axis=1)
        return near_pos.astype(np.float64)


def test_one_vs_one_fits_a_copy_per_pair_of_a_registered_estimator():
    _verided.register_py_estimator(SelfReturningNearestMean)
    try:
        given = SelfReturningNearestMean()
        ovo = vml.OneVsOneClassifier(given)
        ovo.fit(THREE, THREE_Y)
        # Shared, every pair's model would be the last pair's and class 0 would never win.
        assert set(np.unique(ovo.predict(THREE))) == {0.0, 1.0, 2.0}
        assert ovo.score(THREE, THREE_Y) > 0.95
        assert not hasattr(given, "pos")
    finally:
        _verided.unregister_py_estimator(SelfReturningNearestMean)


def test_dictionary_learning():
    x = RNG.normal(size=(5, 3))
    dl = vml.DictionaryLearning(random_state=0)
    dl.fit(x)
    assert dl.components_.shape == (2, 3) and dl.transform(RNG.normal(size=(4, 3))).shape == (4, 2)
    assert repr(dl) == "DictionaryLearning(n_components=2, fitted)"
    again = vml.DictionaryLearning(random_state=0)
    codes = again.fit_transform(x)
    assert np.allclose(again.transform(x), codes)
    assert np.array_equal(again.components_, dl.components_)
    start = vml.DictionaryLearning(max_iter=0, random_state=3)
    start.fit(x)
    assert np.allclose(np.linalg.norm(start.components_, axis=1), 1.0)
    cases = [
        (vml.DictionaryLearning(n_components=4), x, "invalid parameter `n_components`: must be <= n_features (3), got 4"),
        (vml.DictionaryLearning(n_components=0), x, "invalid parameter `n_components`: must be >= 1"),
    ]
    for obj, data, message in cases:
        with pytest.raises(RuntimeError) as info:
            obj.fit(data)
        assert str(info.value) == message
    vml.DictionaryLearning(n_components=3).fit(x)
    with pytest.raises(RuntimeError):
        dl.fit(np.zeros((0, 3)))  # no rows: refused, not a crash
    with pytest.raises(ValueError, match="^input contains NaN at row"):
        dl.fit(np.array([[math.nan, 1.0, 2.0]]))
    assert dl.components_.shape == (2, 3)
    with pytest.raises(RuntimeError, match="^DictionaryLearning is not fitted yet -- call fit\\(\\) first$"):
        vml.DictionaryLearning().transform(x)


def test_empirical_covariance():
    x = np.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]])
    ec = vml.EmpiricalCovariance()
    ec.fit(x)
    assert ec.location_.tolist() == [3.0, 4.0]
    assert ec.covariance_.tolist() == [[4.0, 4.0], [4.0, 4.0]]
    assert np.allclose(ec.precision_, 0.0625)
    centered = vml.EmpiricalCovariance(assume_centered=True)
    centered.fit(x)
    assert centered.location_.tolist() == [0.0, 0.0]
    assert np.allclose(centered.covariance_, [[17.5, 22.0], [22.0, 28.0]])
    data = RNG.normal(size=(60, 3))
    ec.fit(data)
    # The divisor here is n - 1; scikit-learn's is n.
    assert np.allclose(ec.covariance_ * 59 / 60, skcov.EmpiricalCovariance().fit(data).covariance_)
    with pytest.raises(RuntimeError) as info:
        ec.fit(data[:1])
    assert str(info.value) == "invalid input: EmpiricalCovariance requires at least 2 samples"
    assert ec.covariance_.shape == (3, 3)
    copy = ec.covariance_
    copy[0, 0] = 99.0
    assert ec.covariance_[0, 0] != 99.0


def test_nearest_centroid():
    x = np.array([[0.0], [2.0], [10.0], [12.0]])
    y = np.array([0.0, 0.0, 1.0, 1.0])
    nc = vml.NearestCentroid()
    with pytest.raises(RuntimeError, match="^NearestCentroid is not fitted yet -- call fit\\(\\) first$"):
        nc.predict(x)
    nc.fit(x, y)
    assert nc.predict(np.array([[6.0], [7.0]])).tolist() == [0.0, 1.0]
    assert nc.score(x, y) == 1.0
    shrunk = vml.NearestCentroid(shrink_threshold=4.0)
    shrunk.fit(x, y)
    assert shrunk.predict(np.array([[5.9], [6.1]])).tolist() == [0.0, 1.0]
    # Another column count is refused rather than read out of bounds.
    with pytest.raises(RuntimeError, match="dimension mismatch"):
        nc.predict(np.zeros((2, 3)))
    with pytest.raises(RuntimeError, match="dimension mismatch"):
        nc.score(np.zeros((2, 3)), np.zeros(2))
