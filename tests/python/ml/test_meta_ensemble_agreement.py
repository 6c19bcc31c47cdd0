"""Our AdaBoost, voting and stacking set beside scikit-learn's.

The arrays go to the `ml_compare` executable of the C++ tests as .npy files; scikit-learn fits
the same training arrays in process.

Tolerances:
- Voting and stacking regressors grow the same CART trees as scikit-learn's on the same rows
  (stacking's cv=5 is unshuffled KFold(5) for a regressor, StratifiedKFold(5) for a classifier,
  in both libraries), so predictions agree to rounding (1e-9 relative).
- The voting classifier agrees with scikit-learn's, up to the rows where a member tree
  breaks a tie between equally good splits differently (0.2 % of the labels of a depth-5
  tree here, so at most 0.5 %); a tie of votes goes to the first class in both, yet with
  equal weights a member's tie-broken label can tip a tied row, so there only held-out
  accuracy is compared, within 0.05.
- The stacking classifier (scikit-learn with stack_method="predict", so both stack labels)
  differs only where a tree breaks a tie between equally good splits or labels: at most 1 % of
  labels and held-out accuracy within 0.01. On the small datasets of scikit-learn with rows
  sorted by label, where small nodes often split perfectly on several features, such ties
  leave up to 3 % of the labels different and the training accuracy within 0.03; unstratified
  folds would instead leave accuracies near 0 there.
- AdaBoost fits every stage on a weighted resample of the rows, where scikit-learn passes the
  weights to the tree, and the regressor predicts the weighted mean of its trees, scikit-learn
  the weighted median. Our score is averaged over five seeds: within 0.01 of scikit-learn's
  held-out accuracy or R² for depth-2 trees at learning rate 1 (where the stage weights are
  the same formula), within 0.03 for stumps, whose resampled stages vary most."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import verided
import verided.ml as vml

sk_ensemble = pytest.importorskip("sklearn.ensemble")
sk_tree = pytest.importorskip("sklearn.tree")
sk_metrics = pytest.importorskip("sklearn.metrics")
sk_datasets = pytest.importorskip("sklearn.datasets")

# build/<config>/python/verided/__init__.py -> build/<config>/tests/cpp/ml_compare
COMPARE = pathlib.Path(
    os.environ.get(
        "VERIDED_ML_COMPARE",
        pathlib.Path(verided.__file__).parent.parent.parent / "tests" / "cpp" / "ml_compare",
    )
)

SEEDS = range(5)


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


def classification(n_classes, class_sep=2.0, seed=7):
    x, y = sk_datasets.make_classification(
        n_samples=3000, n_features=8, n_informative=5, n_redundant=1, n_classes=n_classes,
        class_sep=class_sep, random_state=seed)
    return x[:2000], y[:2000].astype(float), x[2000:], y[2000:].astype(float)


def regression(seed=7):
    rng = np.random.default_rng(seed)
    x = rng.uniform(-2.0, 2.0, size=(3000, 6))
    y = np.sin(x[:, 0]) * 3.0 + x[:, 1] ** 2 + x[:, 2] + rng.normal(scale=0.2, size=3000)
    return x[:2000], y[:2000], x[2000:], y[2000:]


def trees(kind, depths):
    make = sk_tree.DecisionTreeClassifier if kind == "classifier" else sk_tree.DecisionTreeRegressor
    return [(f"t{i}", make(max_depth=d, random_state=0)) for i, d in enumerate(depths)]


def depth_list(depths):
    return ",".join("none" if d is None else str(d) for d in depths)


@pytest.mark.parametrize("weights", [[1.0, 2.0, 0.5], None])
def test_voting_regressor_grows_the_same_trees(tmp_path, weights):
    x, y, xq, _ = regression()
    depths = [2, 3, 5]
    ours = compare(tmp_path, "meta_ensemble", "voting_regressor", x, y, xq, depth_list(depths),
                   "none" if weights is None else ",".join(map(str, weights)))
    theirs = sk_ensemble.VotingRegressor(trees("regressor", depths), weights=weights).fit(x, y)
    np.testing.assert_allclose(ours, theirs.predict(xq), rtol=1e-9, atol=1e-9)


def test_voting_classifier_votes_as_scikit_learn_where_nothing_ties(tmp_path):
    x, y, xq, yq = classification(3)
    depths = [1, 3, 5]
    # No two sets of these weights have the same sum, so no row is tied.
    weights = [1.0, 1.1, 1.3]
    ours = compare(tmp_path, "meta_ensemble", "voting_classifier", x, y, xq, depth_list(depths),
                   ",".join(map(str, weights)))
    theirs = sk_ensemble.VotingClassifier(trees("classifier", depths), weights=weights).fit(x, y)
    assert np.mean(ours != theirs.predict(xq)) <= 0.005

    depths = [1, 3, 5, None]

    # Equal weights over four trees tie often; the tie goes to the first class in both.
    ours = compare(tmp_path, "meta_ensemble", "voting_classifier", x, y, xq, depth_list(depths),
                   "none")
    theirs = sk_ensemble.VotingClassifier(trees("classifier", depths)).fit(x, y).predict(xq)
    assert np.mean(ours != theirs) <= 0.01
    assert abs(sk_metrics.accuracy_score(yq, ours) - sk_metrics.accuracy_score(yq, theirs)) <= 0.05


@pytest.mark.parametrize("passthrough", [False, True])
def test_stacking_meta_features_come_from_the_references_folds(tmp_path, passthrough):
    flag = "true" if passthrough else "false"
    folds = 5
    x, y, xq, _ = regression()
    ours = compare(tmp_path, "meta_ensemble", "stacking_regressor", x, y, xq, "3,5", "3", 5, flag)
    theirs = sk_ensemble.StackingRegressor(
        trees("regressor", [3, 5]), final_estimator=sk_tree.DecisionTreeRegressor(max_depth=3),
        cv=folds, passthrough=passthrough).fit(x, y)
    np.testing.assert_allclose(ours, theirs.predict(xq), rtol=1e-9, atol=1e-9)

    x, y, xq, yq = classification(3)
    ours = compare(tmp_path, "meta_ensemble", "stacking_classifier", x, y, xq, "3,5", "3", 5, flag)
    theirs = sk_ensemble.StackingClassifier(
        trees("classifier", [3, 5]), final_estimator=sk_tree.DecisionTreeClassifier(max_depth=3),
        cv=folds, stack_method="predict", passthrough=passthrough).fit(x, y).predict(xq)
    assert np.mean(ours != theirs) <= 0.01
    assert abs(sk_metrics.accuracy_score(yq, ours) - sk_metrics.accuracy_score(yq, theirs)) <= 0.01


def sorted_by_label(x, y):
    order = np.argsort(y, kind="stable")
    return x[order], y[order].astype(float)


@pytest.mark.parametrize("load", [sk_datasets.load_iris, sk_datasets.load_wine, sk_datasets.load_breast_cancer],
                         ids=["iris", "wine", "breast_cancer"])
@pytest.mark.parametrize("cv", [2, 3, 5])
def test_stacking_classifier_folds_are_stratified_as_scikit_learns(load, cv):
    x, y = sorted_by_label(*load(return_X_y=True))
    ours = vml.StackingClassifier(estimators=[(3, 2), (5, 2)], final_estimator=(3, 2), cv=cv).fit(x, y)
    theirs = sk_ensemble.StackingClassifier(
        trees("classifier", [3, 5]), final_estimator=sk_tree.DecisionTreeClassifier(max_depth=3, random_state=0),
        cv=cv, stack_method="predict").fit(x, y)
    assert np.mean(ours.predict(x) != theirs.predict(x)) <= 0.03
    assert abs(ours.score(x, y) - theirs.score(x, y)) <= 0.03
    assert ours.score(x, y) >= 0.95


@pytest.mark.parametrize("n_classes, n_estimators, depth, tolerance", [
    (2, 100, 2, 0.01),
    (3, 100, 2, 0.01),
    (2, 50, 1, 0.03),
    (3, 50, 1, 0.03),
])
def test_adaboost_classifier_scores_as_scikit_learn(tmp_path, n_classes, n_estimators, depth,
                                                     tolerance):
    x, y, xq, yq = classification(n_classes, class_sep=1.0 if n_classes == 2 else 2.0)
    ours = np.mean([
        sk_metrics.accuracy_score(yq, compare(tmp_path, "meta_ensemble", "adaboost_classifier", x, y,
                                              xq, n_estimators, 1.0, depth, seed))
        for seed in SEEDS])
    theirs = sk_ensemble.AdaBoostClassifier(
        sk_tree.DecisionTreeClassifier(max_depth=depth), n_estimators=n_estimators,
        random_state=0).fit(x, y)
    theirs = sk_metrics.accuracy_score(yq, theirs.predict(xq))
    assert ours > 0.8
    assert abs(ours - theirs) <= tolerance, (ours, theirs)


def test_adaboost_regressor_scores_as_scikit_learn(tmp_path):
    x, y, xq, yq = regression()
    ours = np.mean([
        sk_metrics.r2_score(yq, compare(tmp_path, "meta_ensemble", "adaboost_regressor", x, y, xq,
                                        50, 1.0, 3, seed))
        for seed in SEEDS])
    theirs = sk_ensemble.AdaBoostRegressor(n_estimators=50, random_state=0).fit(x, y)
    theirs = sk_metrics.r2_score(yq, theirs.predict(xq))
    assert ours > 0.8
    assert abs(ours - theirs) <= 0.01, (ours, theirs)
