"""Our boosting models set beside scikit-learn on the same arrays.

The arrays go to the `ml_compare` executable of the C++ tests as .npy files (C and Fortran
order); scikit-learn fits the same data in process. Classic gradient boosting regression (and
DART without dropout, which is the same model) and the classic classifier agree prediction by
prediction; the histogram models are held to scikit-learn's held-out score."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import verided
import verided.ml as vml

sk_ensemble = pytest.importorskip("sklearn.ensemble")
sk_metrics = pytest.importorskip("sklearn.metrics")
sk_datasets = pytest.importorskip("sklearn.datasets")
sk_multiclass = pytest.importorskip("sklearn.multiclass")
sk_selection = pytest.importorskip("sklearn.model_selection")
threadpoolctl = pytest.importorskip("threadpoolctl")

# build/<config>/python/verided/__init__.py -> build/<config>/tests/cpp/ml_compare
COMPARE = pathlib.Path(
    os.environ.get(
        "VERIDED_ML_COMPARE",
        pathlib.Path(verided.__file__).parent.parent.parent / "tests" / "cpp" / "ml_compare",
    )
)

RELATIVE = 1e-8
SCORE_GAP = 0.01


@pytest.fixture(autouse=True)
def few_threads():
    """scikit-learn's histogram fits spin on every core of a busy machine; four are plenty."""
    with threadpoolctl.threadpool_limits(4):
        yield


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
    done = subprocess.run(argv, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return np.array([float(line) for line in done.stdout.split()])


def stored(x, order):
    return np.asfortranarray(x) if order == "F" else np.ascontiguousarray(x)


def regression_data(rows, cols, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, cols)) * rng.uniform(0.5, 5.0, size=cols)
    y = np.sin(x[:, 0]) * 3.0 + x[:, -1] ** 2 / 4.0 + rng.normal(scale=0.5, size=rows)
    query = rng.normal(size=(rows // 2, cols)) * 2.0
    return x, y, query


def classification_data(rows, cols, classes, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, cols))
    score = x[:, 0] + 0.5 * x[:, -1] ** 2 + rng.normal(scale=0.7, size=rows)
    y = np.digitize(score, np.quantile(score, np.linspace(0, 1, classes + 1)[1:-1])).astype(float)
    return x, y * 2.0 - 1.0  # labels -1, 1, 3, ...


# Trees search every feature; scikit-learn visits them in a random order and keeps the first
# of equal gains, so when two features separate a small node the same way the models agree on
# the training rows but may cut different columns. Hence: one feature for predictions
# anywhere, several features for the training rows.
CLASSIC_CASES = [
    # cols, n_estimators, learning_rate, max_depth, order
    (1, 50, 0.1, 3, "C"),
    (1, 20, 0.5, 1, "F"),
    (4, 50, 0.1, 3, "C"),
    (4, 30, 0.2, 2, "F"),
]


def classic_points(x, query, cols):
    return np.vstack([x, query]) if cols == 1 else x


@pytest.mark.parametrize("cols, n_estimators, learning_rate, max_depth, order", CLASSIC_CASES)
def test_gradient_boosting_regressor_matches_scikit_learn(
    tmp_path, cols, n_estimators, learning_rate, max_depth, order
):
    x, y, query = regression_data(300, cols, seed=cols + max_depth)
    points = classic_points(x, query, cols)
    reference = sk_ensemble.GradientBoostingRegressor(
        n_estimators=n_estimators, learning_rate=learning_rate, max_depth=max_depth,
        random_state=0,
    ).fit(x, y)
    expected = reference.predict(points)
    ours = compare(tmp_path, "boost", "gbr", stored(x, order), y, points,
                   n_estimators, learning_rate, max_depth)
    np.testing.assert_allclose(ours, expected, rtol=RELATIVE, atol=1e-10)
    # DART that never drops a tree is the same model.
    dart = compare(tmp_path, "boost", "dart", stored(x, order), y, points,
                   n_estimators, learning_rate, max_depth, 1.0, 0.1, 5)
    np.testing.assert_allclose(dart, expected, rtol=RELATIVE, atol=1e-10)


@pytest.mark.parametrize("classes, cols", [(2, 1), (2, 4), (3, 1), (3, 4)])
def test_gradient_boosting_classifier_matches_scikit_learn(tmp_path, classes, cols):
    """A Newton step in every leaf, and all K trees of a stage fitted from the same scores.
    Twenty stages: later on, residuals that differ from the reference's in the last digit can
    tip a near-tie between two splits (full fits are held to the reference's held-out scores
    in the table at the end)."""
    x, y = classification_data(600, cols, classes, seed=classes + cols)
    query = np.random.default_rng(cols).normal(size=(300, cols)) * 2.0
    points = classic_points(x, query, cols)
    reference = sk_ensemble.GradientBoostingClassifier(
        n_estimators=20, learning_rate=0.1, max_depth=3, random_state=0
    ).fit(x, y)
    ours = compare(tmp_path, "boost", "gbc", x, y, points, 20, 0.1, 3, "proba")
    np.testing.assert_allclose(ours.reshape(len(points), classes), reference.predict_proba(points),
                               rtol=1e-7, atol=1e-10)


@pytest.mark.parametrize("loss", ["absolute_error", "squared_error"])
def test_gradient_boosting_regressor_loss_matches_scikit_learn(tmp_path, loss):
    """The absolute loss starts at the median and takes each leaf's median of y - F."""
    x, y, query = regression_data(300, 1, seed=7)
    y = y + np.random.default_rng(7).standard_t(2, size=len(y))  # heavy tails
    points = np.vstack([x, query])
    reference = sk_ensemble.GradientBoostingRegressor(loss=loss, random_state=0).fit(x, y)
    ours = compare(tmp_path, "boost", "gbr", x, y, points, 100, 0.1, 3, loss.split("_")[0])
    np.testing.assert_allclose(ours, reference.predict(points), rtol=RELATIVE, atol=1e-10)


def hist_regression_data(rows, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, 6))
    x[:, 4] = rng.integers(0, 2, size=rows)  # binary
    x[:, 5] = rng.integers(0, 5, size=rows)  # few distinct values
    y = (np.sin(x[:, 0]) * 3.0 + x[:, 1] * x[:, 2] + 2.0 * x[:, 4] - x[:, 5]
         + rng.normal(scale=0.3, size=rows))
    return x, y


@pytest.mark.parametrize("max_iter, max_depth, order", [(100, 6, "C"), (60, 3, "F")])
def test_hist_gradient_boosting_regressor_scores_as_scikit_learn(tmp_path, max_iter, max_depth, order):
    x, y = hist_regression_data(6000, seed=max_depth)
    train, test = slice(0, 4000), slice(4000, None)
    reference = sk_ensemble.HistGradientBoostingRegressor(
        max_iter=max_iter, learning_rate=0.1, max_depth=max_depth, max_leaf_nodes=None,
        min_samples_leaf=20, l2_regularization=0.0, max_bins=255, early_stopping=False,
    ).fit(x[train], y[train])
    ours = compare(tmp_path, "boost", "hgbr", stored(x[train], order), y[train], x[test],
                   max_iter, 0.1, max_depth)
    theirs = sk_metrics.r2_score(y[test], reference.predict(x[test]))
    mine = sk_metrics.r2_score(y[test], ours)
    assert abs(mine - theirs) <= SCORE_GAP, (mine, theirs)


@pytest.mark.parametrize("classes", [2, 3])
def test_hist_gradient_boosting_classifier_scores_as_scikit_learn(tmp_path, classes):
    # Held-out accuracy on a few thousand rows moves by about 0.01 between any two fits of
    # different seeds; a large held-out part keeps the comparison about the models.
    x, y = classification_data(16000, 5, classes, seed=10 + classes)
    train, test = slice(0, 8000), slice(8000, None)
    reference = sk_ensemble.HistGradientBoostingClassifier(
        max_iter=100, learning_rate=0.1, max_depth=6, max_leaf_nodes=None,
        min_samples_leaf=20, l2_regularization=0.0, max_bins=255, early_stopping=False,
    ).fit(x[train], y[train])
    ours = compare(tmp_path, "boost", "hgbc", x[train], y[train], x[test], 100, 0.1, 6)
    theirs = sk_metrics.accuracy_score(y[test], reference.predict(x[test]))
    mine = sk_metrics.accuracy_score(y[test], ours)
    assert abs(mine - theirs) <= SCORE_GAP, (mine, theirs)


# ---- held-out scores of the Python classes, alone and as one-vs-rest members ----

def held_out(x, y):
    return sk_selection.train_test_split(x, y.astype(float), test_size=0.3, random_state=0)


@pytest.fixture(scope="module")
def fixtures():
    return {
        "cancer": held_out(*sk_datasets.load_breast_cancer(return_X_y=True)),
        "12 classes": held_out(*sk_datasets.make_classification(
            1500, 20, n_informative=12, n_classes=12, n_clusters_per_class=1, random_state=0)),
        "regression": held_out(*sk_datasets.make_regression(300, 10, noise=5, random_state=0)),
    }


def _ovr(ours, theirs):
    return (lambda: vml.OneVsRestClassifier(ours()),
            lambda: sk_multiclass.OneVsRestClassifier(theirs()))


_GBC = (vml.GradientBoostingClassifier, lambda: sk_ensemble.GradientBoostingClassifier(random_state=0))
_HGBC = (vml.HistGradientBoostingClassifier,
         lambda: sk_ensemble.HistGradientBoostingClassifier(random_state=0))
_ADA = (lambda: vml.AdaBoostClassifier(random_state=0),
        lambda: sk_ensemble.AdaBoostClassifier(random_state=0))

# (id, ours, the reference's, fixture, largest gap between the held-out scores). The classic
# models take the reference's steps; the histogram trees grow depth-first to depth 6 where the
# reference grows 31 leaves best-first, and AdaBoost's stumps may cut another of equally
# good columns, so those compare a little more loosely.
SCORED = [
    ("GradientBoostingClassifier-cancer", *_GBC, "cancer", 0.02),
    ("GradientBoostingClassifier-12", *_GBC, "12 classes", 0.02),
    ("OneVsRest-GradientBoostingClassifier-12", *_ovr(*_GBC), "12 classes", 0.02),
    ("GradientBoostingRegressor", vml.GradientBoostingRegressor,
     lambda: sk_ensemble.GradientBoostingRegressor(random_state=0), "regression", 0.02),
    ("HistGradientBoostingClassifier-cancer", *_HGBC, "cancer", 0.03),
    ("HistGradientBoostingClassifier-12", *_HGBC, "12 classes", 0.03),
    ("OneVsRest-HistGradientBoostingClassifier-12", *_ovr(*_HGBC), "12 classes", 0.03),
    ("HistGradientBoostingRegressor", vml.HistGradientBoostingRegressor,
     lambda: sk_ensemble.HistGradientBoostingRegressor(random_state=0), "regression", 0.03),
    ("AdaBoostClassifier-cancer", *_ADA, "cancer", 0.03),
    ("OneVsRest-AdaBoostClassifier-12", *_ovr(*_ADA), "12 classes", 0.03),
]


@pytest.mark.parametrize("ours, theirs, fixture, gap", [row[1:] for row in SCORED],
                         ids=[row[0] for row in SCORED])
def test_boosting_scores_as_scikit_learn(fixtures, ours, theirs, fixture, gap):
    x_train, x_test, y_train, y_test = fixtures[fixture]
    mine = ours().fit(x_train, y_train).score(x_test, y_test)
    with threadpoolctl.threadpool_limits(1):  # on a busy machine its team mostly waits
        expected = theirs().fit(x_train, y_train).score(x_test, y_test)
    assert abs(mine - expected) <= gap, (mine, expected)
