"""Isotonic regression, covariance, label propagation, Gaussian process regression and PLS
set beside scikit-learn on the same arrays through the `ml_compare` executable.

Closed forms agree to 1e-8 relative once the documented differences are undone: our
empirical covariance divides by n - 1 (the graphical lasso is compared on that S); our
Gaussian process centres the target.
Isotonic knots are scikit-learn's thresholds."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import verided

sk_isotonic = pytest.importorskip("sklearn.isotonic")
sk_covariance = pytest.importorskip("sklearn.covariance")
sk_semi = pytest.importorskip("sklearn.semi_supervised")
sk_gp = pytest.importorskip("sklearn.gaussian_process")
sk_kernels = pytest.importorskip("sklearn.gaussian_process.kernels")
sk_cross = pytest.importorskip("sklearn.cross_decomposition")

COMPARE = pathlib.Path(
    os.environ.get(
        "VERIDED_ML_COMPARE",
        pathlib.Path(verided.__file__).parent.parent.parent / "tests" / "cpp" / "ml_compare",
    )
)

RELATIVE = 1e-8


def run(tmp_path, command, *args):
    """Arguments that are arrays go in as .npy files, in place."""
    line = [str(COMPARE), command]
    for i, arg in enumerate(args):
        if isinstance(arg, np.ndarray):
            path = tmp_path / f"a{i}.npy"
            np.save(path, arg)
            line.append(str(path))
        else:
            line.append(str(arg))
    done = subprocess.run(line, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return np.array([float(v) for v in done.stdout.split()])


@pytest.fixture(scope="module", autouse=True)
def compare_built():
    if not COMPARE.exists():
        pytest.fail(f"{COMPARE} is not built")


@pytest.mark.parametrize("increasing, seed", [(True, 1), (False, 2), (True, 3)])
def test_isotonic_knots_carry_scikit_learns_fit(tmp_path, increasing, seed):
    rng = np.random.default_rng(seed)
    x = rng.uniform(-5, 5, size=200)
    trend = x if increasing else -x
    y = trend + rng.normal(scale=2.0, size=200)
    out = run(tmp_path, "misc_isotonic", "1" if increasing else "0", x, y)
    k = int(out[0])
    knots_x, knots_y = out[1 : 1 + k], out[1 + k :]
    assert k > 2
    reference = sk_isotonic.IsotonicRegression(increasing=increasing).fit(x, y)
    np.testing.assert_allclose(knots_x, reference.X_thresholds_, rtol=RELATIVE, atol=1e-12)
    np.testing.assert_allclose(knots_y, reference.y_thresholds_, rtol=RELATIVE, atol=1e-10)


def gaussian_sample(rows, cols, seed):
    rng = np.random.default_rng(seed)
    mixing = rng.normal(size=(cols, cols))
    return rng.normal(size=(rows, cols)) @ mixing + rng.normal(size=cols)


@pytest.mark.parametrize("rows, cols, order", [(100, 4, "C"), (60, 6, "F")])
def test_empirical_covariance(tmp_path, rows, cols, order):
    x = gaussian_sample(rows, cols, rows)
    stored = np.asfortranarray(x) if order == "F" else x
    out = run(tmp_path, "misc_covariance", "empirical", 0, stored)
    cov, precision = out[: cols * cols].reshape(cols, cols), out[cols * cols :].reshape(cols, cols)
    reference = sk_covariance.EmpiricalCovariance().fit(x)
    scaled = reference.covariance_ * rows / (rows - 1)
    np.testing.assert_allclose(cov, scaled, rtol=RELATIVE, atol=1e-12)
    np.testing.assert_allclose(precision, np.linalg.inv(scaled), rtol=1e-7, atol=1e-10)


@pytest.mark.parametrize("alpha", [0.05, 0.3])
def test_graphical_lasso(tmp_path, alpha):
    rows, cols = 120, 5
    x = gaussian_sample(rows, cols, 9)
    out = run(tmp_path, "misc_covariance", "graphical_lasso", alpha, x)
    cov, precision = out[: cols * cols].reshape(cols, cols), out[cols * cols :].reshape(cols, cols)
    s = np.cov(x, rowvar=False)
    ref_cov, ref_precision = sk_covariance.graphical_lasso(
        s, alpha, tol=1e-12, max_iter=1000, enet_tol=1e-12
    )
    np.testing.assert_allclose(cov, ref_cov, rtol=1e-6, atol=1e-8)
    np.testing.assert_allclose(precision, ref_precision, rtol=1e-5, atol=1e-7)


@pytest.mark.parametrize("method", ["propagation", "spreading"])
def test_label_propagation_labels(tmp_path, method):
    rng = np.random.default_rng(4)
    centres = np.array([[0.0, 0.0], [4.0, 0.0], [0.0, 4.0]])
    labels = np.repeat([0.0, 1.0, 2.0], 60)
    x = centres[labels.astype(int)] + rng.normal(scale=0.6, size=(180, 2))
    y = np.full(180, -1.0)
    known = rng.choice(180, size=20, replace=False)
    y[known] = labels[known]
    q = centres + rng.normal(scale=0.5, size=(3, 2))
    out = run(tmp_path, "misc_label_propagation", method, 7, 20.0, 1000, 1e-3, 0.2, x, y, q)
    transduction, predicted = out[:180], out[180:]
    if method == "propagation":
        reference = sk_semi.LabelPropagation(kernel="knn", n_neighbors=7, max_iter=1000).fit(x, y)
    else:
        reference = sk_semi.LabelSpreading(kernel="knn", n_neighbors=7, alpha=0.2, max_iter=1000).fit(x, y)
    # Our graph is symmetric with RBF weights, scikit-learn's k-NN graph is not: the
    # labels, not the distributions, are what must agree.
    assert np.mean(transduction == reference.transduction_) >= 0.97
    assert np.mean(transduction == labels) >= 0.95
    np.testing.assert_array_equal(predicted, reference.predict(q))


@pytest.mark.parametrize("length_scale, alpha", [(1.0, 1e-10), (0.5, 1e-2), (2.0, 0.1)])
def test_gaussian_process_at_fixed_hyperparameters(tmp_path, length_scale, alpha):
    rng = np.random.default_rng(6)
    x = rng.uniform(-3, 3, size=(60, 2))
    y = np.sin(x[:, 0]) + 0.5 * x[:, 1] + rng.normal(scale=0.1, size=60)
    y = y - y.mean()  # we centre the target, scikit-learn (normalize_y=False) does not
    q = rng.uniform(-3, 3, size=(15, 2))
    out = run(tmp_path, "misc_gp", length_scale, alpha, x, y, q)
    reference = sk_gp.GaussianProcessRegressor(
        kernel=sk_kernels.RBF(length_scale), alpha=alpha, optimizer=None
    ).fit(x, y)
    np.testing.assert_allclose(out[0], reference.log_marginal_likelihood_value_, rtol=1e-7)
    np.testing.assert_allclose(out[1:], reference.predict(q), rtol=1e-6, atol=1e-8)


@pytest.mark.parametrize("k, scale", [(1, True), (2, True), (3, False), (4, True)])
def test_pls_regression_predictions(tmp_path, k, scale):
    rng = np.random.default_rng(8)
    x = rng.normal(size=(80, 5)) @ rng.normal(size=(5, 5)) * np.array([1.0, 10.0, 0.1, 3.0, 1.0])
    y = x @ rng.normal(size=5) + rng.normal(scale=0.5, size=80) + 4.0
    q = rng.normal(size=(20, 5)) @ np.eye(5)
    out = run(tmp_path, "misc_pls", k, "1" if scale else "0", x, y, q)
    reference = sk_cross.PLSRegression(n_components=k, scale=scale, tol=1e-12).fit(x, y)
    np.testing.assert_allclose(out, reference.predict(q).ravel(), rtol=RELATIVE, atol=1e-9)


@pytest.mark.parametrize("seed, positives", [(1, 0.5), (2, 0.2), (3, 0.8)])
def test_platt_sigmoid(tmp_path, seed, positives):
    calibration = pytest.importorskip("sklearn.calibration")
    sigmoid = getattr(calibration, "_sigmoid_calibration", None)
    if sigmoid is None:
        pytest.skip("this scikit-learn keeps no sigmoid calibration helper")
    rng = np.random.default_rng(seed)
    y = (rng.uniform(size=300) < positives).astype(float)
    d = rng.normal(size=300) + 1.5 * (2 * y - 1)
    a, b = run(tmp_path, "misc_sigmoid", d, y)
    # scikit-learn writes P = 1 / (1 + exp(A d + B)); the same Platt targets.
    big_a, big_b = sigmoid(d, y)
    np.testing.assert_allclose([a, b], [-big_a, -big_b], rtol=1e-4, atol=1e-6)


@pytest.mark.parametrize("strategy", ["rest", "one"])
def test_multiclass_wrappers_over_logistic_regression(tmp_path, strategy):
    linear = pytest.importorskip("sklearn.linear_model")
    multiclass = pytest.importorskip("sklearn.multiclass")
    rng = np.random.default_rng(12)
    centres = rng.normal(scale=3.0, size=(4, 5))
    labels = rng.integers(0, 4, size=600).astype(float)
    x = centres[labels.astype(int)] + rng.normal(scale=1.0, size=(600, 5))
    train, test = slice(0, 400), slice(400, 600)
    predicted = run(tmp_path, "misc_multiclass", strategy, x[train], labels[train], x[test])
    wrapper = multiclass.OneVsRestClassifier if strategy == "rest" else multiclass.OneVsOneClassifier
    reference = wrapper(linear.LogisticRegression()).fit(x[train], labels[train])
    ours = np.mean(predicted == labels[test])
    theirs = reference.score(x[test], labels[test])
    # Both rank the class models by their scores (one-vs-one breaks tied votes by them), but
    # the logistic fits themselves differ a little: held-out accuracy is what must agree.
    assert abs(ours - theirs) <= 0.01
