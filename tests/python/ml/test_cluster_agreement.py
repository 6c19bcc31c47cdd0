"""Our clusterers set beside scikit-learn on the same arrays.

The arrays go to the `ml_compare` executable of the C++ tests as .npy files; scikit-learn
fits the same data in process. KMeans inertia agrees to rounding on separated blobs (both
reach the same optimum although their seeding draws differ), DBSCAN labels and ward
partitions agree exactly (up to the numbering of the clusters for ward); the other
clusterers agree by adjusted Rand index."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import verided

sk_cluster = pytest.importorskip("sklearn.cluster")
sk_metrics = pytest.importorskip("sklearn.metrics")

COMPARE = pathlib.Path(
    os.environ.get(
        "VERIDED_ML_COMPARE",
        pathlib.Path(verided.__file__).parent.parent.parent / "tests" / "cpp" / "ml_compare",
    )
)


@pytest.fixture(scope="module", autouse=True)
def compare_built():
    if not COMPARE.exists():
        pytest.fail(f"{COMPARE} is not built")


def ours(tmp_path, name, x, *options):
    path = tmp_path / "x.npy"
    np.save(path, x)
    done = subprocess.run(
        [str(COMPARE), "cluster", name, str(path), *map(str, options)],
        capture_output=True, text=True, timeout=300,
    )
    assert done.returncode == 0, done.stderr
    values = [float(v) for v in done.stdout.split()]
    return np.array(values[: len(x)]), values[len(x):]


def blobs(n_per, centres, spread, seed):
    rng = np.random.default_rng(seed)
    centres = np.asarray(centres, dtype=float)
    x = np.concatenate([c + rng.normal(scale=spread, size=(n_per, centres.shape[1])) for c in centres])
    return x[rng.permutation(len(x))]


def same_partition(a, b):
    return sk_metrics.adjusted_rand_score(a, b) == 1.0


@pytest.mark.parametrize(
    "k, centres, seed",
    [
        (3, [[0, 0], [8, 0], [0, 8]], 1),
        (4, [[0, 0, 0], [6, 6, 0], [0, 6, 6], [6, 0, 6]], 2),
        (2, [[0.0] * 10, [3.0] * 10], 3),
    ],
)
def test_kmeans_inertia_matches(tmp_path, k, centres, seed):
    x = blobs(60, centres, 0.8, seed)
    labels, (inertia,) = ours(tmp_path, "kmeans", x, k, 10, seed)
    reference = sk_cluster.KMeans(n_clusters=k, n_init=10, random_state=seed, tol=1e-10).fit(x)
    assert inertia == pytest.approx(reference.inertia_, rel=1e-8)
    assert same_partition(labels, reference.labels_)


def test_mini_batch_kmeans_agrees_by_rand_index(tmp_path):
    x = blobs(200, [[0, 0], [7, 1], [2, 8]], 1.0, 4)
    labels, (inertia,) = ours(tmp_path, "minibatch", x, 3, 100, 4)
    reference = sk_cluster.MiniBatchKMeans(n_clusters=3, batch_size=100, random_state=4, n_init=3).fit(x)
    assert sk_metrics.adjusted_rand_score(labels, reference.labels_) >= 0.95
    assert inertia == pytest.approx(reference.inertia_, rel=0.02)


@pytest.mark.parametrize(
    "eps, min_samples, seed",
    [(0.5, 5, 5), (0.3, 3, 6), (1.0, 10, 7), (0.2, 1, 8)],
)
def test_dbscan_labels_match(tmp_path, eps, min_samples, seed):
    x = blobs(70, [[0, 0], [3, 3], [0, 4]], 0.6, seed)
    labels, _ = ours(tmp_path, "dbscan", x, eps, min_samples)
    reference = sk_cluster.DBSCAN(eps=eps, min_samples=min_samples).fit(x)
    np.testing.assert_array_equal(labels, reference.labels_)


@pytest.mark.parametrize("k, seed", [(2, 9), (3, 10), (5, 11)])
def test_ward_partitions_match(tmp_path, k, seed):
    x = blobs(40, [[0, 0, 0], [4, 0, 1], [0, 5, 2], [3, 3, 3]], 1.2, seed)
    labels, _ = ours(tmp_path, "agglomerative", x, k, "ward")
    reference = sk_cluster.AgglomerativeClustering(n_clusters=k, linkage="ward").fit(x)
    assert same_partition(labels, reference.labels_)


@pytest.mark.parametrize("linkage", ["complete", "average", "single"])
def test_other_linkages_match(tmp_path, linkage):
    x = blobs(30, [[0, 0], [5, 0], [0, 5]], 0.7, 12)
    labels, _ = ours(tmp_path, "agglomerative", x, 3, linkage)
    reference = sk_cluster.AgglomerativeClustering(n_clusters=3, linkage=linkage).fit(x)
    assert sk_metrics.adjusted_rand_score(labels, reference.labels_) >= 0.95
