"""Our forests, extra trees, bagging and isolation forest set beside scikit-learn's.

The arrays go to the `ml_compare` executable of the C++ tests as .npy files; scikit-learn fits
the same training arrays in process. The two draw their random numbers differently, so the
models are compared by their held-out score (accuracy, R², or the outliers' ROC AUC), which
agrees within 0.01."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import verided

sk_ensemble = pytest.importorskip("sklearn.ensemble")
sk_metrics = pytest.importorskip("sklearn.metrics")
sk_datasets = pytest.importorskip("sklearn.datasets")

# build/<config>/python/verided/__init__.py -> build/<config>/tests/cpp/ml_compare
COMPARE = pathlib.Path(
    os.environ.get(
        "VERIDED_ML_COMPARE",
        pathlib.Path(verided.__file__).parent.parent.parent / "tests" / "cpp" / "ml_compare",
    )
)

SCORE_TOLERANCE = 0.01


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


def classification(seed):
    x, y = sk_datasets.make_classification(
        n_samples=3000, n_features=8, n_informative=5, n_redundant=1, n_classes=3,
        class_sep=2.0, random_state=seed)
    return x[:2000], y[:2000].astype(float), x[2000:], y[2000:].astype(float)


def regression(seed):
    rng = np.random.default_rng(seed)
    x = rng.uniform(-2.0, 2.0, size=(3000, 6))
    y = np.sin(x[:, 0]) * 3.0 + x[:, 1] ** 2 + x[:, 2] + rng.normal(scale=0.2, size=3000)
    return x[:2000], y[:2000], x[2000:], y[2000:]


# Each row: our estimator and settings, scikit-learn's counterpart. A forest whose trees see
# every column fits exactly the models scikit-learn's do with max_features=None; bagging draws
# one column subset per member in both.
CASES = [
    ("random_forest_classifier", "8",
     lambda: sk_ensemble.RandomForestClassifier(n_estimators=60, max_features=None,
                                                random_state=0)),
    ("random_forest_regressor", "6",
     lambda: sk_ensemble.RandomForestRegressor(n_estimators=60, max_features=None,
                                               random_state=0)),
    ("extra_trees_classifier", "8",
     lambda: sk_ensemble.ExtraTreesClassifier(n_estimators=60, max_features=None,
                                              random_state=0)),
    ("extra_trees_regressor", "6",
     lambda: sk_ensemble.ExtraTreesRegressor(n_estimators=60, max_features=None,
                                             random_state=0)),
    ("bagging_classifier", "0.8",
     lambda: sk_ensemble.BaggingClassifier(n_estimators=40, max_features=0.8, random_state=0)),
    ("bagging_regressor", "1.0",
     lambda: sk_ensemble.BaggingRegressor(n_estimators=40, max_features=1.0, random_state=0)),
]


@pytest.mark.parametrize("name, max_features, reference", CASES)
def test_held_out_scores_match_scikit_learn(tmp_path, name, max_features, reference):
    classifier = name.endswith("classifier")
    x, y, xq, yq = classification(7) if classifier else regression(7)
    n_estimators = reference().n_estimators
    ours = compare(tmp_path, "ensemble", name, n_estimators, 3, max_features, x, y, xq)
    theirs = reference().fit(x, y).predict(xq)
    score = sk_metrics.accuracy_score if classifier else sk_metrics.r2_score
    ours_score, theirs_score = score(yq, ours), score(yq, theirs)
    assert ours_score > (0.85 if classifier else 0.9)
    assert abs(ours_score - theirs_score) <= SCORE_TOLERANCE, (ours_score, theirs_score)


def test_default_forest_draws_its_columns_at_every_split(tmp_path):
    # Both forests weigh ceil(sqrt(p)) columns drawn afresh at every split, so each tree still
    # reaches every informative column. Drawn once per tree instead, ours scored 0.939 against
    # the reference's 0.968 here.
    x, y, xq, yq = classification(7)
    ours = compare(tmp_path, "ensemble", "random_forest_classifier", 60, 3, "none", x, y, xq)
    theirs = sk_ensemble.RandomForestClassifier(n_estimators=60, random_state=0).fit(x, y)
    ours_score = sk_metrics.accuracy_score(yq, ours)
    theirs_score = sk_metrics.accuracy_score(yq, theirs.predict(xq))
    assert ours_score > 0.95
    assert abs(ours_score - theirs_score) <= SCORE_TOLERANCE, (ours_score, theirs_score)


def test_isolation_forest_finds_the_outliers_scikit_learn_finds(tmp_path):
    rng = np.random.default_rng(11)
    inliers = rng.normal(size=(1900, 4))
    outliers = rng.uniform(-7.0, 7.0, size=(100, 4))
    outliers = outliers[np.linalg.norm(outliers, axis=1) > 4.0]
    x = np.vstack([inliers, outliers])
    truth = np.r_[np.zeros(len(inliers)), np.ones(len(outliers))]
    q_in = rng.normal(size=(950, 4))
    q_out = rng.uniform(-7.0, 7.0, size=(200, 4))
    q_out = q_out[np.linalg.norm(q_out, axis=1) > 4.0][:50]
    q = np.vstack([q_in, q_out])
    q_truth = np.r_[np.zeros(len(q_in)), np.ones(len(q_out))]

    out = compare(tmp_path, "ensemble", "isolation_forest", 100, 5, "0.05", x, truth, q)
    labels, scores = out[: len(q)], out[len(q):]
    reference = sk_ensemble.IsolationForest(n_estimators=100, contamination=0.05,
                                            random_state=0).fit(x)
    ours_auc = sk_metrics.roc_auc_score(q_truth, -scores)
    theirs_auc = sk_metrics.roc_auc_score(q_truth, -reference.score_samples(q))
    assert ours_auc > 0.95
    assert abs(ours_auc - theirs_auc) <= SCORE_TOLERANCE, (ours_auc, theirs_auc)
    # Labelled outliers: the scores at or below the threshold, about the contamination share.
    assert set(np.unique(labels)) <= {-1.0, 1.0}
    ours_recall = np.mean(labels[q_truth == 1] == -1.0)
    theirs_recall = np.mean(reference.predict(q)[q_truth == 1] == -1)
    assert abs(ours_recall - theirs_recall) <= 0.1, (ours_recall, theirs_recall)
