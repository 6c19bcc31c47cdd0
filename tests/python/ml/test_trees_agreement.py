"""Our decision trees and neighbour estimators set beside scikit-learn on the same arrays.

The arrays go to the `ml_compare` executable of the C++ tests as .npy files (C and Fortran
order, so strided views are read in place too); scikit-learn fits the same data in process.
Predictions agree to 1e-8 relative."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import verided

sk_tree = pytest.importorskip("sklearn.tree")
sk_neighbors = pytest.importorskip("sklearn.neighbors")

# build/<config>/python/verided/__init__.py -> build/<config>/tests/cpp/ml_compare
COMPARE = pathlib.Path(
    os.environ.get(
        "VERIDED_ML_COMPARE",
        pathlib.Path(verided.__file__).parent.parent.parent / "tests" / "cpp" / "ml_compare",
    )
)

RELATIVE = 1e-8


@pytest.fixture(scope="module", autouse=True)
def compare_built():
    if not COMPARE.exists():
        pytest.fail(f"{COMPARE} is not built")


def compare(tmp_path, *args):
    """Runs ml_compare; numpy arrays among `args` are saved and passed as paths."""
    argv = [str(COMPARE)]
    for i, arg in enumerate(args):
        if isinstance(arg, np.ndarray):
            path = tmp_path / f"a{i}.npy"
            np.save(path, arg)
            argv.append(str(path))
        else:
            argv.append(str(arg))
    done = subprocess.run(argv, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return np.array([float(line) for line in done.stdout.split()])


def stored(x, order):
    return np.asfortranarray(x) if order == "F" else np.ascontiguousarray(x)


def regression_data(rows, cols, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, cols)) * rng.uniform(0.5, 5.0, size=cols)
    y = np.sin(x[:, 0]) * 3.0 + x[:, -1] ** 2 + rng.normal(scale=0.5, size=rows)
    query = rng.normal(size=(rows // 2, cols)) * 2.0
    return x, y, query


def classification_data(rows, cols, classes, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, cols))
    score = x[:, 0] + 0.5 * x[:, -1] ** 2 + rng.normal(scale=0.7, size=rows)
    y = np.digitize(score, np.quantile(score, np.linspace(0, 1, classes + 1)[1:-1])).astype(float)
    query = rng.normal(size=(rows // 2, cols)) * 1.5
    return x, y * 2.0 - 1.0, query  # labels -1, 1, 3, ...


# Every feature is searched at every node; scikit-learn searches them in a random order and
# keeps the first of equally good splits, so when two features offer the same gain (two
# columns separating a small node the same way) the trees agree on the training rows but
# may place the threshold in different columns. Hence: one feature for predictions anywhere,
# several features for the training rows and the tree's size.
TREE_CASES = [
    # cols, max_depth, min_samples_split, order
    (1, None, 2, "C"),
    (1, 3, 2, "C"),
    (1, None, 15, "C"),
    (4, None, 2, "C"),
    (4, 3, 2, "F"),
    (4, 6, 10, "C"),
    (4, None, 25, "F"),
]


def tree_points(x, query, cols):
    return np.vstack([x, query]) if cols == 1 else x


@pytest.mark.parametrize("cols, max_depth, min_samples_split, order", TREE_CASES)
def test_regression_tree_matches_scikit_learn(tmp_path, cols, max_depth, min_samples_split, order):
    x, y, query = regression_data(300, cols, seed=min_samples_split + cols)
    points = tree_points(x, query, cols)
    ours = compare(tmp_path, "tree", "regressor", stored(x, order), y, points,
                   "none" if max_depth is None else max_depth, min_samples_split)
    reference = sk_tree.DecisionTreeRegressor(
        max_depth=max_depth, min_samples_split=min_samples_split, random_state=0
    ).fit(x, y)
    np.testing.assert_allclose(ours[:-1], reference.predict(points), rtol=RELATIVE, atol=1e-12)
    assert ours[-1] == reference.get_n_leaves()


@pytest.mark.parametrize("classes", [2, 5])
@pytest.mark.parametrize("cols, max_depth, min_samples_split, order", TREE_CASES)
def test_classification_tree_matches_scikit_learn(tmp_path, classes, cols, max_depth, min_samples_split, order):
    x, y, query = classification_data(400, cols, classes, seed=classes + cols)
    points = tree_points(x, query, cols)
    ours = compare(tmp_path, "tree", "classifier", stored(x, order), y, points,
                   "none" if max_depth is None else max_depth, min_samples_split)
    reference = sk_tree.DecisionTreeClassifier(
        max_depth=max_depth, min_samples_split=min_samples_split, random_state=0
    ).fit(x, y)
    # Tied leaves too: both take the first of the tied classes.
    np.testing.assert_array_equal(ours[:-1], reference.predict(points))
    # A split has to lower the impurity here; scikit-learn also splits an impure node whose
    # best split gains nothing, which adds leaves but changes no prediction.
    assert ours[-1] <= reference.get_n_leaves()


def neighbor_data(rows, cols, classes, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, cols))
    # Queries: fresh points near the data, and a few training rows themselves (distance 0).
    query = np.vstack([rng.normal(size=(rows // 3, cols)) * 0.9, x[:5]])
    if classes:
        truth = lambda a: np.digitize(a[:, 0] + a[:, -1] * 0.5, np.linspace(-1.5, 1.5, classes - 1))
        return x, truth(x).astype(float) + 10.0, query, truth(query).astype(float) + 10.0
    truth = lambda a: np.sin(a[:, 0]) * 2.0 + a[:, -1]
    return x, truth(x) + rng.normal(scale=0.2, size=rows), query, truth(query)


@pytest.mark.parametrize("cols", [3, 20])
@pytest.mark.parametrize("algorithm", ["auto", "brute", "tree"])
@pytest.mark.parametrize("weights", ["uniform", "distance"])
@pytest.mark.parametrize(
    "estimator, param",
    [("knn_regressor", 1), ("knn_regressor", 7), ("knn_classifier", 4), ("knn_classifier", 9),
     ("radius_regressor", 2.5), ("radius_classifier", 3.0)],
)
def test_neighbors_match_scikit_learn(tmp_path, estimator, param, weights, algorithm, cols):
    classifier = estimator.endswith("classifier")
    x, y, query, y_query = neighbor_data(240, cols, 4 if classifier else 0, seed=cols)
    if estimator.startswith("radius"):
        # Every query row needs a neighbour; radius scales with the dimension.
        param = param * np.sqrt(cols / 3)
        counts = [len(n) for n in sk_neighbors.NearestNeighbors(radius=param).fit(x).radius_neighbors(query)[1]]
        keep = np.array(counts) > 0
        query, y_query = query[keep], y_query[keep]
        make = sk_neighbors.RadiusNeighborsClassifier if classifier else sk_neighbors.RadiusNeighborsRegressor
        reference = make(radius=param, weights=weights, algorithm="kd_tree").fit(x, y)
    else:
        make = sk_neighbors.KNeighborsClassifier if classifier else sk_neighbors.KNeighborsRegressor
        # The KD-tree computes distances as differences, as we do: scikit-learn's brute force
        # expands them through dot products, which puts a training row at about 1e-8 from itself
        # and changes its 1/d weight.
        reference = make(n_neighbors=param, weights=weights, algorithm="kd_tree").fit(x, y)
    ours = compare(tmp_path, "neighbors", estimator, stored(x, "F" if cols == 3 else "C"), y,
                   query, y_query, param, weights, algorithm)
    np.testing.assert_allclose(ours[:-1], reference.predict(query), rtol=RELATIVE, atol=1e-12)
    assert ours[-1] == pytest.approx(float(reference.score(query, y_query)), rel=RELATIVE)


@pytest.mark.parametrize("classes, cols", [(2, 2), (5, 3), (7, 20)])
def test_nearest_centroid_matches_scikit_learn(tmp_path, classes, cols):
    x, y, query, y_query = neighbor_data(300, cols, classes, seed=classes)
    ours = compare(tmp_path, "neighbors", "nearest_centroid", x, y, query, y_query, 0, "uniform", "auto")
    reference = sk_neighbors.NearestCentroid().fit(x, y)
    np.testing.assert_array_equal(ours[:-1], reference.predict(query))
    assert ours[-1] == pytest.approx(float(reference.score(query, y_query)), rel=RELATIVE)
