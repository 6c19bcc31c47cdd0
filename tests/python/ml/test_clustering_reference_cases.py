"""SpectralClustering, HDBSCAN, AffinityPropagation and GaussianMixture beside scikit-learn on
its textbook data sets: two moons, blobs and iris, scored by adjusted Rand index.

Where the reference recovers the true partition (ARI 1.0), ours must reach the reference's
labels with an index of at least 0.95. Where the reference itself is imperfect (affinity
propagation on iris, a mixture of overlapping blobs), ours must score against the truth no
worse than the reference minus MARGIN: both are local searches from different starting
draws, so their optima differ by a few points either way."""

import warnings

import numpy as np
import pytest

import verided.ml as vml

datasets = pytest.importorskip("sklearn.datasets")
sk_cluster = pytest.importorskip("sklearn.cluster")
sk_mixture = pytest.importorskip("sklearn.mixture")
sk_metrics = pytest.importorskip("sklearn.metrics")
sk_preprocessing = pytest.importorskip("sklearn.preprocessing")
sk_exceptions = pytest.importorskip("sklearn.exceptions")

MARGIN = 0.05
SAME = 0.95


def ari(a, b):
    return sk_metrics.adjusted_rand_score(a, b)


def moons(n):
    return datasets.make_moons(n_samples=n, noise=0.05, random_state=0)


def iris(scaled):
    x, y = datasets.load_iris(return_X_y=True)
    return (sk_preprocessing.StandardScaler().fit_transform(x) if scaled else x), y


def full_median_similarity(x):
    # The reference's default preference: the median of the whole negative squared distance
    # matrix, its zero diagonal included.
    return float(np.median(-((x[:, None, :] - x[None, :, :]) ** 2).sum(-1)))


@pytest.mark.parametrize("n, gamma", [(200, 20.0), (300, 20.0), (500, 20.0), (300, 50.0), (500, 50.0)])
def test_spectral_clustering_separates_the_moons(n, gamma):
    x, y = moons(n)
    reference = sk_cluster.SpectralClustering(n_clusters=2, gamma=gamma, random_state=0).fit(x).labels_
    assert ari(y, reference) == 1.0
    ours = vml.SpectralClustering(n_clusters=2, gamma=gamma, random_state=0).fit_predict(x)
    assert ari(ours, reference) >= SAME


@pytest.mark.parametrize(
    "data, k, gamma",
    [
        ("moons 300", 2, 10.0),
        ("moons 500", 2, 10.0),
        ("moons 300", 2, 1.0),
        ("blobs", 4, 1.0),
        ("blobs", 4, 0.1),
    ],
)
def test_spectral_clustering_is_as_good_where_the_reference_is_not_perfect(data, k, gamma):
    if data == "blobs":
        x, y = datasets.make_blobs(n_samples=400, centers=4, cluster_std=1.5, random_state=2)
    else:
        x, y = moons(int(data.split()[1]))
    reference = sk_cluster.SpectralClustering(n_clusters=k, gamma=gamma, random_state=0).fit(x).labels_
    ours = vml.SpectralClustering(n_clusters=k, gamma=gamma, random_state=0).fit_predict(x)
    assert ari(y, ours) >= ari(y, reference) - MARGIN


@pytest.mark.parametrize(
    "data, min_cluster_size",
    [("moons 200", 5), ("moons 300", 5), ("moons 500", 5), ("moons 300", 10), ("moons 500", 15),
     ("blobs 0", 5), ("blobs 1", 5), ("blobs 2", 10)],
)
def test_hdbscan_finds_the_reference_clusters(data, min_cluster_size):
    name, number = data.split()
    if name == "moons":
        x, y = moons(int(number))
    else:
        x, y = datasets.make_blobs(n_samples=300, centers=3, cluster_std=0.8, random_state=int(number))
    # Our core distance leaves the sample itself out: the reference's min_samples is one more.
    reference = sk_cluster.HDBSCAN(
        min_cluster_size=min_cluster_size, min_samples=min_cluster_size + 1, copy=True
    ).fit(x).labels_
    ours = vml.HDBSCAN(min_cluster_size=min_cluster_size).fit_predict(x)
    assert ari(ours, reference) >= SAME
    if name == "moons" and min_cluster_size == 5:
        assert ari(y, reference) == 1.0 and ari(y, ours) >= SAME


def fit_quietly(model, x):
    """The labels and the convergence warnings of one fit. Only those are kept: whatever
    else the process warns about meanwhile (another thread, a library's deprecation) is not
    what these tests judge."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        labels = model.fit_predict(x) if hasattr(model, "fit_predict") else model.fit(x).labels_
    convergence = (sk_exceptions.ConvergenceWarning, vml.ConvergenceWarning)
    return labels, [w for w in caught if issubclass(w.category, convergence)]


@pytest.mark.parametrize("scaled", [False, True], ids=["raw", "scaled"])
@pytest.mark.parametrize("damping", [0.5, 0.7, 0.9, 0.95])
def test_affinity_propagation_on_iris(scaled, damping):
    x, y = iris(scaled)
    reference, reference_warnings = fit_quietly(
        sk_cluster.AffinityPropagation(damping=damping, random_state=0), x)
    ours, our_warnings = fit_quietly(vml.AffinityPropagation(damping=damping), x)
    assert reference_warnings == [] and our_warnings == []
    assert len(set(ours)) > 1 and ari(y, ours) >= ari(y, reference) - MARGIN
    # With the reference's preference, its clusters.
    preference = full_median_similarity(x)
    matched = vml.AffinityPropagation(damping=damping, preference=preference).fit_predict(x)
    reference = sk_cluster.AffinityPropagation(
        damping=damping, preference=preference, random_state=0).fit(x).labels_
    assert ari(matched, reference) >= SAME


@pytest.mark.parametrize("max_iter, without_clusters", [(1, True), (5, False), (20, False)])
def test_affinity_propagation_warns_when_it_does_not_converge(max_iter, without_clusters):
    x, _ = iris(False)
    reference, reference_warnings = fit_quietly(
        sk_cluster.AffinityPropagation(max_iter=max_iter, random_state=0), x)
    model = vml.AffinityPropagation(max_iter=max_iter)
    ours, our_warnings = fit_quietly(model, x)
    assert [w.category for w in reference_warnings] == [sk_exceptions.ConvergenceWarning]
    assert [w.category for w in our_warnings] == [vml.ConvergenceWarning]
    assert issubclass(vml.ConvergenceWarning, UserWarning)
    assert str(our_warnings[0].message) == str(reference_warnings[0].message)
    assert bool((ours == -1).all()) == bool((reference == -1).all()) == without_clusters
    assert np.array_equal(model.labels_, ours)
    # Turned into an error by the warnings filter, the warning propagates and nothing is kept.
    strict = vml.AffinityPropagation(max_iter=max_iter)
    with warnings.catch_warnings():
        warnings.simplefilter("error", vml.ConvergenceWarning)
        with pytest.raises(vml.ConvergenceWarning):
            strict.fit(x)
    with pytest.raises(RuntimeError, match="not fitted"):
        strict.labels_


@pytest.mark.parametrize("covariance_type", ["full", "tied", "diag", "spherical"])
@pytest.mark.parametrize("seed", [0, 1, 2, 3, 4])
def test_gaussian_mixture_on_overlapping_blobs(covariance_type, seed):
    x, y = datasets.make_blobs(n_samples=500, centers=4, cluster_std=2.0, random_state=seed)
    reference = sk_mixture.GaussianMixture(
        n_components=4, covariance_type=covariance_type, random_state=0).fit_predict(x)
    ours = vml.GaussianMixture(n_components=4, covariance_type=covariance_type, random_state=0).fit_predict(x)
    assert ari(y, ours) >= ari(y, reference) - MARGIN


MIXTURE_FIXTURES = {
    "blobs-300x3": lambda: datasets.make_blobs(n_samples=300, centers=4, n_features=3, cluster_std=1.0,
                                               random_state=0),
    "blobs-500x2": lambda: datasets.make_blobs(500, 2, centers=4, random_state=0),
    "iris": lambda: datasets.load_iris(return_X_y=True),
}


@pytest.mark.parametrize("fixture", sorted(MIXTURE_FIXTURES))
def test_gaussian_mixture_starts_from_a_sound_partition_on_every_seed(fixture):
    # One k-means++ draw puts two centres in one of the 300x3 blobs on seed 0 (0.63 against
    # 0.94): every seed must reach the reference's usual answer.
    x, y = MIXTURE_FIXTURES[fixture]()
    k = len(np.unique(y))
    reference = np.median([ari(y, sk_mixture.GaussianMixture(n_components=k, random_state=s).fit_predict(x))
                           for s in range(3)])
    for seed in range(6):
        ours = ari(y, vml.GaussianMixture(n_components=k, random_state=seed).fit_predict(x))
        assert ours >= reference - MARGIN, f"seed {seed}: {ours:.3f} against {reference:.3f}"


@pytest.mark.parametrize("seed", [6, 7, 10, 16, 18])
def test_gaussian_mixture_recovers_separated_blobs(seed):
    x, y = datasets.make_blobs(n_samples=400, centers=5, cluster_std=0.6, random_state=seed)
    reference = sk_mixture.GaussianMixture(n_components=5, random_state=0).fit_predict(x)
    assert ari(y, reference) == 1.0
    ours = vml.GaussianMixture(n_components=5, random_state=0).fit_predict(x)
    assert ari(ours, reference) >= SAME
