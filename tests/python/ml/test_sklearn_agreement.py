"""Our ordinary least squares and metrics set beside scikit-learn on the same arrays.

The arrays go to the `ml_compare` executable of the C++ tests as .npy files (C and Fortran
order, so strided views are read in place too); scikit-learn computes the same figures in
process. Closed forms agree to 1e-8 relative."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import verided

sklearn_linear = pytest.importorskip("sklearn.linear_model")
sk_metrics = pytest.importorskip("sklearn.metrics")

# build/<config>/python/verided/__init__.py -> build/<config>/tests/cpp/ml_compare
COMPARE = pathlib.Path(
    os.environ.get(
        "VERIDED_ML_COMPARE",
        pathlib.Path(verided.__file__).parent.parent.parent / "tests" / "cpp" / "ml_compare",
    )
)

RELATIVE = 1e-8


def run_compare(tmp_path, command, *arrays, extra=()):
    paths = []
    for i, array in enumerate(arrays):
        path = tmp_path / f"a{i}.npy"
        np.save(path, array)
        paths.append(str(path))
    args = [str(COMPARE), command]
    if command == "metric":
        args.append(extra[0])
        extra = extra[1:]
    args += paths[:2] + list(extra) + paths[2:]
    done = subprocess.run(args, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return [float(line) for line in done.stdout.split()]


@pytest.fixture(scope="module", autouse=True)
def compare_built():
    if not COMPARE.exists():
        pytest.fail(f"{COMPARE} is not built")


def regression_problem(rows, cols, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, cols)) * rng.uniform(0.1, 10.0, size=cols)
    coef = rng.normal(size=cols)
    y = x @ coef + 2.5 + rng.normal(scale=0.3, size=rows)
    w = rng.uniform(0.0, 3.0, size=rows)
    return x, y, w


@pytest.mark.parametrize(
    "rows, cols, fit_intercept, weighted, order",
    [
        (200, 5, True, False, "C"),
        (200, 5, False, False, "F"),
        (150, 8, True, True, "C"),
        (150, 8, False, True, "F"),
        # More columns than rows: the minimum-norm solution, also after centring has taken
        # one more direction away.
        (12, 30, False, False, "C"),
        (12, 30, True, False, "F"),
    ],
)
def test_linear_regression_matches_scikit_learn(tmp_path, rows, cols, fit_intercept, weighted, order):
    x, y, w = regression_problem(rows, cols, seed=rows + cols)
    x_stored = np.asfortranarray(x) if order == "F" else np.ascontiguousarray(x)
    arrays = (x_stored, y, w) if weighted else (x_stored, y)
    ours = run_compare(tmp_path, "ols", *arrays, extra=("1" if fit_intercept else "0",))
    reference = sklearn_linear.LinearRegression(fit_intercept=fit_intercept).fit(
        x, y, sample_weight=w if weighted else None
    )
    coef, intercept = np.array(ours[:cols]), ours[cols]
    scale = max(1.0, np.abs(reference.coef_).max())
    np.testing.assert_allclose(coef, reference.coef_, rtol=RELATIVE, atol=RELATIVE * scale)
    assert intercept == pytest.approx(float(reference.intercept_), rel=RELATIVE, abs=RELATIVE * scale)
    assert ours[cols + 1] == reference.rank_


def test_linear_regression_collinear_columns_match_scikit_learn(tmp_path):
    x, y, _ = regression_problem(60, 3, seed=7)
    x = np.column_stack([x, x[:, 0] * 2.0])
    ours = run_compare(tmp_path, "ols", x, y, extra=("1",))
    reference = sklearn_linear.LinearRegression().fit(x, y)
    np.testing.assert_allclose(ours[:4], reference.coef_, rtol=1e-7, atol=1e-9)
    assert ours[5] == reference.rank_ == 3


REGRESSION_METRICS = [
    "mean_squared_error",
    "root_mean_squared_error",
    "mean_absolute_error",
    "median_absolute_error",
    "max_error",
    "mean_squared_log_error",
    "r2_score",
    "explained_variance_score",
    "mean_absolute_percentage_error",
]


@pytest.mark.parametrize("name", REGRESSION_METRICS)
@pytest.mark.parametrize("n", [1, 2, 25, 1001])
@pytest.mark.filterwarnings("ignore:.*not well-defined with less than two samples")
def test_regression_metrics_match_scikit_learn(tmp_path, name, n):
    rng = np.random.default_rng(n)
    y_true = rng.uniform(0.5, 20.0, size=n)  # no zeros: the percentage error is the same form
    y_pred = y_true + rng.normal(scale=2.0, size=n).clip(-0.4, None)
    ours = run_compare(tmp_path, "metric", y_true, y_pred, extra=(name,))[0]
    expected = float(getattr(sk_metrics, name)(y_true, y_pred))
    if n == 1 and name in ("r2_score", "explained_variance_score"):
        expected = 0.0  # a single sample has zero variance: we score 0, scikit-learn NaN
    assert ours == pytest.approx(expected, rel=RELATIVE, abs=1e-12)


def classification_labels(n, classes, seed):
    rng = np.random.default_rng(seed)
    y_true = rng.integers(0, classes, size=n).astype(np.float64)
    flip = rng.random(n) < 0.35
    y_pred = np.where(flip, rng.integers(0, classes, size=n), y_true).astype(np.float64)
    return y_true, y_pred


CLASSIFICATION_METRICS = {
    "accuracy_score": lambda t, p: sk_metrics.accuracy_score(t, p),
    "zero_one_loss": lambda t, p: sk_metrics.zero_one_loss(t, p),
    "hamming_loss": lambda t, p: sk_metrics.hamming_loss(t, p),
    "jaccard_micro": lambda t, p: sk_metrics.jaccard_score(t, p, average="micro"),
    "jaccard_macro": lambda t, p: sk_metrics.jaccard_score(t, p, average="macro"),
    "jaccard_weighted": lambda t, p: sk_metrics.jaccard_score(t, p, average="weighted"),
    "balanced_accuracy_score": lambda t, p: sk_metrics.balanced_accuracy_score(t, p),
    "balanced_accuracy_adjusted": lambda t, p: sk_metrics.balanced_accuracy_score(t, p, adjusted=True),
    "cohen_kappa_score": lambda t, p: sk_metrics.cohen_kappa_score(t, p),
    "matthews_corrcoef": lambda t, p: sk_metrics.matthews_corrcoef(t, p),
}


@pytest.mark.parametrize("name", sorted(CLASSIFICATION_METRICS))
@pytest.mark.parametrize("classes", [2, 3, 7])
def test_classification_metrics_match_scikit_learn(tmp_path, name, classes):
    y_true, y_pred = classification_labels(500, classes, seed=classes)
    ours = run_compare(tmp_path, "metric", y_true, y_pred, extra=(name,))[0]
    assert ours == pytest.approx(float(CLASSIFICATION_METRICS[name](y_true, y_pred)), rel=RELATIVE, abs=1e-12)


@pytest.mark.parametrize(
    "name, reference",
    [
        ("precision_score", sk_metrics.precision_score),
        ("recall_score", sk_metrics.recall_score),
        ("f1_score", sk_metrics.f1_score),
        ("jaccard_binary", sk_metrics.jaccard_score),
    ],
)
def test_binary_metrics_match_scikit_learn(tmp_path, name, reference):
    y_true, y_pred = classification_labels(400, 2, seed=11)
    ours = run_compare(tmp_path, "metric", y_true, y_pred, extra=(name,))[0]
    assert ours == pytest.approx(float(reference(y_true, y_pred)), rel=RELATIVE)


def test_probabilistic_losses_match_scikit_learn(tmp_path):
    rng = np.random.default_rng(5)
    y_true = rng.integers(0, 2, size=300).astype(np.float64)
    prob = np.clip(0.5 * y_true + rng.uniform(0.0, 0.5, size=300), 0.001, 0.999)
    decision = (prob - 0.5) * 4.0
    for name, reference in [
        ("log_loss", sk_metrics.log_loss(y_true, prob)),
        ("brier_score_loss", sk_metrics.brier_score_loss(y_true, prob)),
    ]:
        ours = run_compare(tmp_path, "metric", y_true, prob, extra=(name,))[0]
        assert ours == pytest.approx(float(reference), rel=RELATIVE), name
    ours = run_compare(tmp_path, "metric", y_true, decision, extra=("hinge_loss",))[0]
    assert ours == pytest.approx(float(sk_metrics.hinge_loss(y_true, decision)), rel=RELATIVE)


def test_confusion_matrix_matches_scikit_learn(tmp_path):
    y_true, y_pred = classification_labels(300, 4, seed=3)
    ours = run_compare(tmp_path, "confusion", y_true, y_pred)
    labels = sorted(set(y_true) | set(y_pred))
    assert ours[: len(labels)] == labels
    expected = sk_metrics.confusion_matrix(y_true, y_pred).ravel().tolist()
    assert [int(v) for v in ours[len(labels):]] == expected


def test_compare_reports_our_errors(tmp_path):
    done = subprocess.run(
        [str(COMPARE), "metric", "r2_score", *(str(p) for p in _saved(tmp_path, np.zeros(3), np.zeros(2)))],
        capture_output=True, text=True, timeout=60,
    )
    assert done.returncode == 1
    assert "dimension mismatch: expected y_true has 3 elements, got y_pred has 2 elements" in done.stderr


def _saved(tmp_path, *arrays):
    paths = []
    for i, array in enumerate(arrays):
        path = tmp_path / f"e{i}.npy"
        np.save(path, array)
        paths.append(path)
    return paths
