"""Our stochastic-gradient classifier, perceptron, Huber, Bayesian ridge and generalised linear
regressors set beside scikit-learn on the same arrays.

The arrays go to the `ml_compare` executable of the C++ tests as .npy files; scikit-learn fits
the same problems in process. The stochastic-gradient fits run without shuffling and without a
stopping rule (every epoch runs on both sides), so they follow the same sequence of updates and
agree to 1e-8; the iterative regressors are run to convergence at a tight tolerance and agree
to 1e-4."""

import os
import pathlib
import subprocess
import warnings

import numpy as np
import pytest

sklearn_linear = pytest.importorskip("sklearn.linear_model")


def compare_path():
    if "VERIDED_ML_COMPARE" in os.environ:
        return pathlib.Path(os.environ["VERIDED_ML_COMPARE"])
    import verided

    # build/<config>/python/verided/__init__.py -> build/<config>/tests/cpp/ml_compare
    return pathlib.Path(verided.__file__).parent.parent.parent / "tests" / "cpp" / "ml_compare"


COMPARE = compare_path()


@pytest.fixture(scope="module", autouse=True)
def compare_built():
    if not COMPARE.exists():
        pytest.fail(f"{COMPARE} is not built")


def run_compare(tmp_path, command, x, y, *settings, weights=None):
    paths = []
    for name, array in (("x", x), ("y", y), ("w", weights)):
        if array is None:
            continue
        path = tmp_path / f"{name}.npy"
        np.save(path, np.asarray(array, dtype="<f8"))
        paths.append(str(path))
    args = [str(COMPARE), command, paths[0], paths[1], *map(str, settings), *paths[2:]]
    done = subprocess.run(args, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return np.array([float(line) for line in done.stdout.split()])


def close(ours, reference, rel):
    reference = np.atleast_1d(np.asarray(reference, dtype=float))
    scale = max(1.0, float(np.abs(reference).max()))
    np.testing.assert_allclose(ours, reference, rtol=rel, atol=rel * scale)


def classification_problem(rows, cols, classes, seed):
    rng = np.random.default_rng(seed)
    centres = rng.normal(scale=2.0, size=(classes, cols))
    labels = rng.integers(0, classes, size=rows)
    x = centres[labels] + rng.normal(size=(rows, cols))
    return x, (labels * 2 - 1).astype(float)  # labels need not be 0..k-1


LOSSES = {"hinge": 0, "log_loss": 1, "modified_huber": 2, "squared_hinge": 3, "perceptron": 4}
RATES = {"constant": 0, "invscaling": 2}


@pytest.mark.parametrize(
    "loss, rate, classes, average, fit_intercept",
    [
        ("hinge", "constant", 2, False, True),
        ("log_loss", "invscaling", 2, False, True),
        ("modified_huber", "constant", 3, False, True),
        ("squared_hinge", "invscaling", 3, False, False),
        ("perceptron", "constant", 4, False, True),
        ("hinge", "constant", 3, True, True),
        ("log_loss", "constant", 2, True, False),
    ],
)
def test_sgd_classifier_matches_scikit_learn(tmp_path, loss, rate, classes, average, fit_intercept):
    x, y = classification_problem(120, 4, classes, seed=classes * 10 + len(loss))
    max_iter, eta0 = 7, 0.05
    ours = run_compare(
        tmp_path, "sgd_classifier", x, y, LOSSES[loss], 3, 0.0001, RATES[rate], eta0, max_iter,
        int(average), int(fit_intercept), 0,
    )
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference = sklearn_linear.SGDClassifier(
            loss=loss, penalty=None, learning_rate=rate, eta0=eta0, power_t=0.5,
            max_iter=max_iter, tol=None, shuffle=False, average=average,
            fit_intercept=fit_intercept,
        ).fit(x, y)
    rows = reference.coef_.shape[0]
    close(ours[: rows * 4], reference.coef_.ravel(), 1e-8)
    close(ours[rows * 4 : rows * 5], reference.intercept_, 1e-8)
    assert ours[-1] == max_iter


def test_perceptron_matches_scikit_learn(tmp_path):
    x, y = classification_problem(150, 3, 3, seed=5)
    ours = run_compare(tmp_path, "sgd_classifier", x, y, 4, 3, 0.0, 0, 1.0, 10, 0, 1, 0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference = sklearn_linear.Perceptron(max_iter=10, tol=None, shuffle=False, eta0=1.0).fit(x, y)
    close(ours[:9], reference.coef_.ravel(), 1e-8)
    close(ours[9:12], reference.intercept_, 1e-8)


def regression_problem(rows, cols, seed, noise=0.3):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, cols)) * rng.uniform(0.5, 3.0, size=cols)
    coef = rng.normal(size=cols)
    return x, x @ coef + 1.5 + rng.normal(scale=noise, size=rows), coef


@pytest.mark.parametrize("fit_intercept", [True, False])
def test_bayesian_ridge_matches_scikit_learn(tmp_path, fit_intercept):
    x, y, _ = regression_problem(80, 5, seed=3, noise=0.8)
    ours = run_compare(tmp_path, "bayesian_ridge", x, y, 1000, 1e-12, int(fit_intercept))
    reference = sklearn_linear.BayesianRidge(max_iter=1000, tol=1e-12, fit_intercept=fit_intercept).fit(x, y)
    close(ours[:5], reference.coef_, 1e-4)
    close(ours[5], reference.intercept_, 1e-4)
    assert ours[6] == pytest.approx(reference.alpha_, rel=1e-4)
    assert ours[7] == pytest.approx(reference.lambda_, rel=1e-4)


def test_huber_without_outliers_matches_scikit_learn(tmp_path):
    # The two fits reach the same line when no residual lies beyond epsilon scales; with
    # outliers they weigh them by different schemes and are not compared.
    x, y, _ = regression_problem(100, 3, seed=11)
    ours = run_compare(tmp_path, "huber", x, y, 10.0, 1e-10, 100, 1e-12, 1)
    reference = sklearn_linear.HuberRegressor(epsilon=10.0, alpha=1e-10, max_iter=10000, tol=1e-12).fit(x, y)
    close(ours[:3], reference.coef_, 1e-4)
    close(ours[3], reference.intercept_, 1e-4)


GLMS = [
    (1.0, lambda **kw: sklearn_linear.PoissonRegressor(**kw)),
    (2.0, lambda **kw: sklearn_linear.GammaRegressor(**kw)),
    (1.5, lambda **kw: sklearn_linear.TweedieRegressor(power=1.5, link="log", **kw)),
    (0.0, lambda **kw: sklearn_linear.TweedieRegressor(power=0.0, link="log", **kw)),
]


@pytest.mark.parametrize("power, make", GLMS)
@pytest.mark.parametrize("alpha, fit_intercept, weighted", [(1.0, True, False), (0.01, True, True), (0.1, False, False)])
def test_glm_matches_scikit_learn(tmp_path, power, make, alpha, fit_intercept, weighted):
    rng = np.random.default_rng(int(power * 10) + int(alpha * 100))
    x = rng.normal(scale=0.5, size=(200, 4))
    mu = np.exp(x @ np.array([0.5, -0.3, 0.2, 0.1]) + 0.4)
    if power == 1.0:
        y = rng.poisson(mu).astype(float)
    elif power == 0.0:
        y = mu + rng.normal(scale=0.2, size=200)
    else:
        y = rng.gamma(2.0, mu / 2.0)
    # The reference normalises weights by their sum; ours divides by the row count: weights
    # summing to the row count give the same objective.
    w = rng.uniform(0.2, 2.0, size=200) if weighted else None
    if w is not None:
        w *= 200 / w.sum()
    ours = run_compare(tmp_path, "glm", x, y, power, alpha, 1000, 1e-10, int(fit_intercept), weights=w)
    reference = make(alpha=alpha, fit_intercept=fit_intercept, max_iter=1000, tol=1e-10).fit(x, y, sample_weight=w)
    close(ours[:4], reference.coef_, 1e-4)
    close(ours[4], reference.intercept_, 1e-4)


@pytest.mark.parametrize("power, make", GLMS)
@pytest.mark.parametrize("scaled", [False, True], ids=["raw", "standardised"])
def test_glm_on_measurement_scale_columns_matches_scikit_learn(tmp_path, power, make, scaled):
    # Diabetes as measured (ages, blood pressures, serum levels up to ~300): a first step along
    # the full gradient lands far inside the clamp of the exponential, so the fit must bound its
    # steps to reach the reference's optimum; standardised, the same optimum in other units.
    from sklearn.datasets import load_diabetes

    x, y = load_diabetes(return_X_y=True, scaled=False)
    if scaled:
        x = (x - x.mean(axis=0)) / x.std(axis=0)
    ours = run_compare(tmp_path, "glm", x, y, power, 1.0, 1000, 1e-10, 1)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference = make(alpha=1.0, max_iter=1000, tol=1e-10).fit(x, y)
    close(ours[:10], reference.coef_, 1e-4)
    close(ours[10], reference.intercept_, 1e-4)
    close(np.exp(x @ ours[:10] + ours[10]), reference.predict(x), 1e-4)
