"""Our ranking curves, scorers, folds, cross-validation and grid search set beside
scikit-learn on the same arrays.

The arrays go to the `ml_compare` executable of the C++ tests as .npy files; scikit-learn
computes the same figures in process. Closed forms agree to 1e-8 relative, folds exactly.
Where the two differ by design the reference is brought to our form: the ROC curve keeps
every point (drop_intermediate=False), the precision-recall curve runs from the largest
score down and is compared on distinct scores (we give one point per sample, ties
included), and stratified folds are compared as sets on classes that divide evenly."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import verided

sk_metrics = pytest.importorskip("sklearn.metrics")
sk_selection = pytest.importorskip("sklearn.model_selection")
sk_linear = pytest.importorskip("sklearn.linear_model")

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
    """Runs ml_compare; numpy arrays among the arguments are passed as .npy files."""
    argv = [str(COMPARE)]
    for i, arg in enumerate(args):
        if isinstance(arg, np.ndarray):
            path = tmp_path / f"a{i}.npy"
            np.save(path, arg)
            argv.append(str(path))
        else:
            argv.append(str(arg))
    done = subprocess.run(argv, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def labelled_lines(text):
    """{label: [floats]} from lines of the form 'label v v v'."""
    return {parts[0]: [float(v) for v in parts[1:]] for parts in (l.split() for l in text.splitlines())}


def numbers(text):
    return [float(v) for v in text.split()]


def folds_of(text):
    lines = [l.split() for l in text.splitlines()]
    return [
        ([int(v) for v in train[1:]], [int(v) for v in test[1:]])
        for train, test in zip(lines[0::2], lines[1::2])
    ]


def binary_problem(n, seed, decimals=None):
    rng = np.random.default_rng(seed)
    y_true = rng.integers(0, 2, size=n).astype(np.float64)
    score = y_true * 0.6 + rng.normal(scale=0.5, size=n)
    if decimals is not None:
        score = np.round(score, decimals)  # ties
    return y_true, score


@pytest.mark.parametrize("n, seed, decimals", [(2, 0, None), (50, 1, None), (400, 2, 1), (1000, 3, None)])
def test_roc_curve_and_area_match_scikit_learn(tmp_path, n, seed, decimals):
    y_true, score = binary_problem(n, seed, decimals)
    if n == 2:
        y_true = np.array([0.0, 1.0])
    ours = labelled_lines(compare(tmp_path, "curve", "roc", y_true, score))
    fpr, tpr, thresholds = sk_metrics.roc_curve(y_true, score, drop_intermediate=False)
    np.testing.assert_allclose(ours["fpr"], fpr, rtol=RELATIVE, atol=1e-15)
    np.testing.assert_allclose(ours["tpr"], tpr, rtol=RELATIVE, atol=1e-15)
    assert ours["thresholds"][0] == np.inf == thresholds[0]
    np.testing.assert_array_equal(ours["thresholds"][1:], thresholds[1:])
    auc = numbers(compare(tmp_path, "ranking", "roc_auc", y_true, score))[0]
    assert auc == pytest.approx(sk_metrics.roc_auc_score(y_true, score), rel=RELATIVE)


def test_roc_curve_with_another_positive_label_matches_scikit_learn(tmp_path):
    rng = np.random.default_rng(9)
    y_true = rng.choice([-1.0, 2.0], size=200)
    score = (y_true > 0) * 0.4 + rng.uniform(size=200)
    ours = labelled_lines(compare(tmp_path, "curve", "roc", y_true, score, 2.0))
    fpr, tpr, _ = sk_metrics.roc_curve(y_true, score, pos_label=2.0, drop_intermediate=False)
    np.testing.assert_allclose(ours["fpr"], fpr, rtol=RELATIVE, atol=1e-15)
    np.testing.assert_allclose(ours["tpr"], tpr, rtol=RELATIVE, atol=1e-15)


@pytest.mark.parametrize("n, seed", [(3, 4), (60, 5), (2000, 6)])
def test_precision_recall_curve_and_average_precision_match_scikit_learn(tmp_path, n, seed):
    y_true, score = binary_problem(n, seed)
    y_true[0] = 1.0  # at least one positive
    ours = labelled_lines(compare(tmp_path, "curve", "pr", y_true, score))
    precision, recall, thresholds = sk_metrics.precision_recall_curve(y_true, score)
    np.testing.assert_allclose(ours["precision"], precision[::-1], rtol=RELATIVE)
    np.testing.assert_allclose(ours["recall"], recall[::-1], rtol=RELATIVE)
    np.testing.assert_array_equal(ours["thresholds"], thresholds[::-1])
    ap = numbers(compare(tmp_path, "ranking", "average_precision", y_true, score))[0]
    assert ap == pytest.approx(sk_metrics.average_precision_score(y_true, score), rel=RELATIVE)


def _regression_pair(n, seed):
    rng = np.random.default_rng(seed)
    y_true = rng.uniform(0.5, 20.0, size=n)
    return y_true, y_true + rng.normal(scale=2.0, size=n)


SCORERS = {
    # name: (reference on (y_true, y_pred), kind of the pair)
    "accuracy": (sk_metrics.accuracy_score, "labels"),
    "precision": (sk_metrics.precision_score, "labels"),
    "recall": (sk_metrics.recall_score, "labels"),
    "f1": (sk_metrics.f1_score, "labels"),
    "roc_auc": (sk_metrics.roc_auc_score, "scores"),
    "average_precision": (sk_metrics.average_precision_score, "scores"),
    "neg_log_loss": (lambda t, p: -sk_metrics.log_loss(t, p), "probabilities"),
    "r2": (sk_metrics.r2_score, "regression"),
    "neg_mean_squared_error": (lambda t, p: -sk_metrics.mean_squared_error(t, p), "regression"),
    "neg_mean_absolute_error": (lambda t, p: -sk_metrics.mean_absolute_error(t, p), "regression"),
    "neg_root_mean_squared_error": (lambda t, p: -sk_metrics.root_mean_squared_error(t, p), "regression"),
    "explained_variance": (sk_metrics.explained_variance_score, "regression"),
}


@pytest.mark.parametrize("name", sorted(SCORERS))
def test_scorers_match_scikit_learn(tmp_path, name):
    reference, kind = SCORERS[name]
    rng = np.random.default_rng(len(name))
    if kind == "regression":
        y_true, y_pred = _regression_pair(300, len(name))
    else:
        y_true, score = binary_problem(300, len(name))
        if kind == "labels":
            y_pred = (score > 0.3).astype(np.float64)
        elif kind == "probabilities":
            y_pred = np.clip(1.0 / (1.0 + np.exp(-3.0 * score)), 0.001, 0.999)
        else:
            y_pred = score + rng.uniform(0, 1e-6, size=300)  # distinct scores
    ours = numbers(compare(tmp_path, "scorer", name, y_true, y_pred))[0]
    assert ours == pytest.approx(float(reference(y_true, y_pred)), rel=RELATIVE, abs=1e-12)


@pytest.mark.parametrize("n_splits, n", [(2, 2), (3, 7), (5, 23), (10, 10), (4, 1001)])
def test_kfold_matches_scikit_learn(tmp_path, n_splits, n):
    ours = folds_of(compare(tmp_path, "folds", "kfold", n_splits, n))
    theirs = [(list(tr), list(te)) for tr, te in sk_selection.KFold(n_splits).split(np.zeros(n))]
    assert ours == theirs


@pytest.mark.parametrize("n_splits, class_sizes", [(2, [4, 6]), (3, [9, 3, 6]), (5, [10, 25, 5, 40])])
def test_stratified_folds_match_scikit_learn_as_sets(tmp_path, n_splits, class_sizes):
    rng = np.random.default_rng(sum(class_sizes))
    y = rng.permutation(np.repeat(np.arange(len(class_sizes)), class_sizes)).astype(np.float64)
    ours = folds_of(compare(tmp_path, "folds", "stratified", n_splits, y))
    theirs = list(sk_selection.StratifiedKFold(n_splits).split(np.zeros(len(y)), y))
    assert len(ours) == len(theirs)
    for (train, test), (sk_train, sk_test) in zip(ours, theirs):
        assert sorted(test) == sorted(sk_test)
        assert train == list(sk_train)  # both ascending


@pytest.mark.parametrize("n_splits, n_groups", [(2, 4), (3, 7), (5, 20)])
def test_group_folds_match_scikit_learn(tmp_path, n_splits, n_groups):
    rng = np.random.default_rng(n_groups)
    # Distinct group sizes (1 to n_groups rows, labels shuffled against sizes), so that no
    # tie between sizes decides the order; the rows interleaved.
    labels = rng.permutation(np.arange(n_groups) * 10 - 30)
    groups = rng.permutation(np.repeat(labels, np.arange(1, n_groups + 1))).astype(np.float64)
    ours = folds_of(compare(tmp_path, "folds", "group", n_splits, groups))
    splitter = sk_selection.GroupKFold(n_splits)
    theirs = [(list(tr), list(te)) for tr, te in splitter.split(np.zeros(len(groups)), groups=groups)]
    assert ours == theirs


@pytest.mark.parametrize(
    "n_splits, n, max_train, test_size, gap",
    [(3, 10, None, None, 0), (3, 10, None, None, 1), (3, 10, 2, None, 0), (5, 100, 30, 7, 3), (4, 50, None, 5, 10)],
)
def test_time_series_folds_match_scikit_learn(tmp_path, n_splits, n, max_train, test_size, gap):
    text = lambda v: "-" if v is None else v
    ours = folds_of(compare(tmp_path, "folds", "timeseries", n_splits, n, text(max_train), text(test_size), gap))
    splitter = sk_selection.TimeSeriesSplit(n_splits, max_train_size=max_train, test_size=test_size, gap=gap)
    theirs = [(list(tr), list(te)) for tr, te in splitter.split(np.zeros(n))]
    assert ours == theirs


def _linear_problem(rows, cols, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, cols)) * rng.uniform(0.5, 5.0, size=cols)
    y = x @ rng.normal(size=cols) + 4.0 + rng.normal(scale=0.5, size=rows)
    return x, y


@pytest.mark.parametrize("scoring", ["r2", "neg_mean_squared_error", "neg_mean_absolute_error", "explained_variance"])
@pytest.mark.parametrize("n_splits", [3, 5])
def test_cross_val_score_matches_scikit_learn(tmp_path, scoring, n_splits):
    x, y = _linear_problem(97, 4, n_splits)
    ours = numbers(compare(tmp_path, "cross_val", scoring, n_splits, x, y))
    theirs = sk_selection.cross_val_score(
        sk_linear.LinearRegression(), x, y, cv=sk_selection.KFold(n_splits), scoring=scoring
    )
    np.testing.assert_allclose(ours, theirs, rtol=RELATIVE)


@pytest.mark.parametrize("scoring", ["r2", "neg_root_mean_squared_error"])
def test_grid_search_matches_scikit_learn(tmp_path, scoring):
    x, y = _linear_problem(120, 3, 17)
    values = numbers(compare(tmp_path, "grid_search", scoring, 4, x, y))
    search = sk_selection.GridSearchCV(
        sk_linear.LinearRegression(), {"fit_intercept": [True, False]}, scoring=scoring, cv=sk_selection.KFold(4)
    ).fit(x, y)
    results = search.cv_results_
    ours = np.array(values[:6]).reshape(2, 3)
    np.testing.assert_allclose(ours[:, 0], results["mean_test_score"], rtol=RELATIVE)
    np.testing.assert_allclose(ours[:, 1], results["std_test_score"], rtol=1e-6)
    assert list(ours[:, 2]) == list(results["rank_test_score"])
    assert values[6] == search.best_index_


def test_compare_reports_a_splitter_fault(tmp_path):
    done = subprocess.run([str(COMPARE), "folds", "kfold", "1", "5"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert "n_splits must be >= 2, got 1" in done.stderr
