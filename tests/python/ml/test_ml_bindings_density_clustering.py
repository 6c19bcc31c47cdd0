"""DBSCAN, HDBSCAN, OPTICS, AgglomerativeClustering and Birch through Python: texts,
parameters, representations, the fit checks, the labels and agreement with scikit-learn."""

import math

import numpy as np
import pytest
from sklearn import cluster as sk
from sklearn.metrics import adjusted_rand_score

from verided import _verided
import verided.ml as vml

NAMES = ["DBSCAN", "HDBSCAN", "OPTICS", "AgglomerativeClustering", "Birch"]
SIGNATURES = {
    "DBSCAN": "(eps=0.5, min_samples=5)",
    "HDBSCAN": "(min_cluster_size=5, min_samples=None, cluster_selection_epsilon=0.0)",
    "OPTICS": "(min_samples=5, max_eps=..., xi=0.05)",
    "AgglomerativeClustering": "(n_clusters=2)",
    "Birch": "(threshold=0.5, branching_factor=50, n_clusters=3)",
}


@pytest.fixture(scope="module")
def blobs():
    rng = np.random.default_rng(51)
    centres = np.array([[0.0, 0.0], [6.0, 0.0], [0.0, 6.0]])
    x = np.vstack([rng.normal(loc=c, scale=0.4, size=(50, 2)) for c in centres])
    return x, np.repeat([0, 1, 2], 50)


@pytest.mark.parametrize("name", NAMES)
def test_texts_and_unfitted(name):
    cls = getattr(_verided, name)
    assert getattr(vml, name) is cls and cls.__module__ == "verided.ml"
    assert cls.__text_signature__ == SIGNATURES[name]
    assert cls.labels_.__doc__ is None
    model = cls()
    with pytest.raises(RuntimeError, match=f"^{name} is not fitted yet$"):
        model.labels_
    with pytest.raises(AttributeError):
        model.labels_ = np.zeros(3)
    assert not any(hasattr(cls, m) for m in ("predict", "transform", "score"))


def test_dbscan_doc_says_what_the_class_does():
    doc = vml.DBSCAN.__doc__
    assert doc.startswith("DBSCAN: density-based clustering with a fixed radius.\n")
    assert "eps: Neighbourhood radius" in doc and "itself included (default 5)" in doc
    assert "Mutex" not in doc


@pytest.mark.parametrize(
    "make, text, params",
    [
        (lambda: vml.DBSCAN(), "DBSCAN(eps=0.5, min_samples=5, unfitted)", {"eps": 0.5, "min_samples": 5}),
        (lambda: vml.DBSCAN(eps=2), "DBSCAN(eps=2, min_samples=5, unfitted)", {"eps": 2.0, "min_samples": 5}),
        (lambda: vml.DBSCAN(0.3, 10), "DBSCAN(eps=0.3, min_samples=10, unfitted)", {"eps": 0.3, "min_samples": 10}),
        (lambda: vml.HDBSCAN(), "HDBSCAN(min_cluster_size=5, unfitted)",
         {"cluster_selection_epsilon": 0.0, "min_cluster_size": 5, "min_samples": None}),
        (lambda: vml.HDBSCAN(min_samples=3), "HDBSCAN(min_cluster_size=5, unfitted)",
         {"cluster_selection_epsilon": 0.0, "min_cluster_size": 5, "min_samples": 3}),
        (lambda: vml.OPTICS(), "OPTICS(min_samples=5, unfitted)", {"max_eps": math.inf, "min_samples": 5, "xi": 0.05}),
        (lambda: vml.AgglomerativeClustering(), "AgglomerativeClustering(n_clusters=2, unfitted)", {"n_clusters": 2}),
        (lambda: vml.Birch(), "Birch(threshold=0.5, unfitted)",
         {"branching_factor": 50, "n_clusters": 3, "threshold": 0.5}),
        (lambda: vml.Birch(n_clusters=None), "Birch(threshold=0.5, unfitted)",
         {"branching_factor": 50, "n_clusters": None, "threshold": 0.5}),
    ],
)
def test_repr_and_params(make, text, params):
    model = make()
    assert repr(model) == text
    got = model.get_params()
    assert got == params and list(got) == sorted(params)
    assert all(type(got[k]) is type(v) for k, v in params.items())


@pytest.mark.parametrize(
    "call, exc, note",
    [
        (lambda: vml.DBSCAN(min_samples=None), TypeError, "while processing 'min_samples'"),
        (lambda: vml.OPTICS(max_eps=None), TypeError, "while processing 'max_eps'"),
        (lambda: vml.OPTICS(max_eps=...), TypeError, "while processing 'max_eps'"),
        (lambda: vml.DBSCAN(min_samples=-1), OverflowError, "while processing 'min_samples'"),
        (lambda: vml.Birch(threshold="x"), TypeError, "while processing 'threshold'"),
    ],
)
def test_constructor_refusals(call, exc, note):
    with pytest.raises(exc) as info:
        call()
    assert note in getattr(info.value, "__notes__", [])


@pytest.mark.parametrize(
    "make, rows, message",
    [
        (lambda: vml.DBSCAN(eps=0), 5, "invalid parameter `eps`: must be > 0"),
        (lambda: vml.DBSCAN(eps=-3), 5, "invalid parameter `eps`: must be > 0"),
        (lambda: vml.DBSCAN(min_samples=0), 5, "invalid parameter `min_samples`: must be >= 1"),
        (lambda: vml.HDBSCAN(min_cluster_size=1), 5, "invalid parameter `min_cluster_size`: must be >= 2"),
        (lambda: vml.HDBSCAN(cluster_selection_epsilon=-1.0), 5,
         "invalid parameter `cluster_selection_epsilon`: must be >= 0.0"),
        (lambda: vml.OPTICS(xi=1.0), 5, "invalid parameter `xi`: must be in (0, 1)"),
        (lambda: vml.OPTICS(max_eps=0.0), 5, "invalid parameter `max_eps`: must be > 0 or INFINITY"),
        (lambda: vml.AgglomerativeClustering(n_clusters=5), 3, "invalid parameter `n_clusters`: must be in [1, 3], got 5"),
        (lambda: vml.AgglomerativeClustering(n_clusters=0), 3, "invalid parameter `n_clusters`: must be in [1, 3], got 0"),
        (lambda: vml.Birch(threshold=0.0), 5, "invalid parameter `threshold`: must be > 0"),
        (lambda: vml.Birch(branching_factor=1), 5, "invalid parameter `branching_factor`: must be >= 2"),
    ],
)
def test_fit_refusals(make, rows, message):
    model = make()
    with pytest.raises(RuntimeError) as info:
        model.fit(np.arange(rows * 2.0).reshape(rows, 2))
    assert str(info.value) == message
    assert repr(model).endswith("unfitted)")


@pytest.mark.parametrize("name", NAMES)
def test_fit_predict_labels_and_failed_refit(name, blobs):
    x, _ = blobs
    model = getattr(vml, name)()
    labels = model.fit_predict(x)
    assert labels.dtype == np.float64 and labels.shape == (len(x),)
    first, second = model.labels_, model.labels_
    assert np.array_equal(first, labels) and first is not second
    first[:] = 99.0
    assert np.array_equal(model.labels_, labels)
    bad = x.copy()
    bad[0, 0] = np.nan
    with pytest.raises(ValueError, match="^input contains NaN at row"):
        model.fit(bad)
    assert np.array_equal(model.labels_, labels) and repr(model).endswith("fitted)")
    assert model.fit(x) is model


def test_small_inputs_are_noise_or_two_clusters():
    far = np.array([[0.0, 0.0], [100.0, 0.0], [0.0, 100.0]])
    assert np.array_equal(vml.DBSCAN().fit_predict(far), [-1.0, -1.0, -1.0])
    assert np.array_equal(vml.HDBSCAN().fit_predict(far), [-1.0, -1.0, -1.0])
    assert set(vml.AgglomerativeClustering(n_clusters=2).fit_predict(far)) == {0.0, 1.0}


@pytest.mark.parametrize(
    "ours, theirs",
    [
        (lambda: vml.DBSCAN(eps=1.0, min_samples=5), lambda: sk.DBSCAN(eps=1.0, min_samples=5)),
        (lambda: vml.AgglomerativeClustering(n_clusters=3), lambda: sk.AgglomerativeClustering(n_clusters=3)),
        (lambda: vml.Birch(threshold=0.5, n_clusters=3), lambda: sk.Birch(threshold=0.5, n_clusters=3)),
        (vml.Birch, sk.Birch),  # both defaults end with three clusters
    ],
)
def test_agree_with_scikit_learn(ours, theirs, blobs):
    x, truth = blobs
    mine = ours().fit_predict(x)
    ref = theirs().fit_predict(x)
    assert adjusted_rand_score(ref, mine) > 0.9
    assert adjusted_rand_score(truth, mine) > 0.85


@pytest.mark.parametrize(
    "ours, theirs",
    [
        # The library's condensed clusters keep only the samples still inside them when they
        # are selected, and its xi cut is the plain steep scan: the rows both sides label
        # fall into the same clusters, while the noise differs.
        (lambda: vml.HDBSCAN(min_cluster_size=10), lambda: sk.HDBSCAN(min_cluster_size=10, min_samples=11, copy=True)),
        (lambda: vml.OPTICS(min_samples=10), lambda: sk.OPTICS(min_samples=10)),
    ],
)
def test_density_clusterers_label_like_scikit_learn(ours, theirs, blobs):
    x, truth = blobs
    mine = ours().fit_predict(x)
    ref = theirs().fit_predict(x)
    both = (mine >= 0) & (ref >= 0)
    assert both.sum() >= 30 and len(set(mine[mine >= 0])) >= 3
    assert adjusted_rand_score(ref[both], mine[both]) > 0.9
    assert adjusted_rand_score(truth[mine >= 0], mine[mine >= 0]) > 0.85
