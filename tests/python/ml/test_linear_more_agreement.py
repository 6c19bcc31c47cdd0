"""RidgeCV's leave-one-out scores, RANSAC, Theil-Sen, ARD and the stochastic-gradient regressor
set beside scikit-learn on the same arrays.

The arrays go to the `ml_compare` executable of the C++ tests as .npy files; scikit-learn fits
the same problems in process. Closed forms agree to 1e-8 relative. The robust regressors draw
their subsets from our own generator, so they are compared where the draw cannot matter: a
consensus that every good subset finds, the full pair set of Theil-Sen. The stochastic-gradient
fits run without shuffling and without a stopping rule, so both sides take the same steps."""

import os
import pathlib
import subprocess
import warnings

import numpy as np
import pytest

sk_linear = pytest.importorskip("sklearn.linear_model")

CLOSED = 1e-8
ITERATIVE = 1e-4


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


def run(tmp_path, command, settings, arrays):
    """ml_compare COMMAND SETTINGS... ARRAYS... -> the printed numbers."""
    paths = []
    for index, array in enumerate(arrays):
        path = tmp_path / f"a{index}.npy"
        np.save(path, np.asarray(array, dtype="<f8"))
        paths.append(str(path))
    args = [str(COMPARE), command, *map(str, settings), *paths]
    done = subprocess.run(args, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return np.array([float(line) for line in done.stdout.split()])


def assert_close(ours, reference, rel):
    reference = np.atleast_1d(np.asarray(reference, dtype=float))
    scale = max(1.0, float(np.abs(reference).max()))
    np.testing.assert_allclose(ours, reference, rtol=rel, atol=rel * scale)


def regression_problem(rows, cols, seed, noise=0.3):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, cols)) * rng.uniform(0.5, 3.0, size=cols)
    coef = rng.normal(size=cols) * 2.0
    return x, x @ coef + 1.5 + rng.normal(scale=noise, size=rows), coef


# --- RidgeCV --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "rows, cols, fit_intercept, alphas",
    [
        (40, 4, True, [0.01, 0.3, 3.0, 30.0]),
        (25, 3, False, [0.5, 5.0]),
        (12, 20, True, [0.1, 1.0, 10.0]),  # wide
    ],
)
def test_ridge_cv_scores_are_the_exact_leave_one_out_errors(tmp_path, rows, cols, fit_intercept, alphas):
    x, y, _ = regression_problem(rows, cols, seed=rows + cols, noise=1.0)
    y[::5] += 4.0
    ours = run(tmp_path, "ridge_cv_scores", (int(fit_intercept), *alphas), (x, y))
    reference = sk_linear.RidgeCV(alphas=alphas, fit_intercept=fit_intercept, store_cv_results=True).fit(x, y)
    assert_close(ours[: len(alphas)], reference.cv_results_.mean(axis=0), CLOSED)
    assert ours[len(alphas)] == reference.alpha_


# --- RANSAC and Theil-Sen -------------------------------------------------------------------


def with_outliers(rows, cols, seed, share=0.15):
    x, y, _ = regression_problem(rows, cols, seed=seed, noise=0.05)
    rng = np.random.default_rng(seed + 100)
    bad = rng.choice(rows, size=int(rows * share), replace=False)
    y[bad] += rng.choice([-1.0, 1.0], size=bad.size) * rng.uniform(30.0, 60.0, size=bad.size)
    return x, y, bad


@pytest.mark.parametrize("rows, cols, fit_intercept, threshold", [(80, 2, True, 1.0), (120, 4, True, 0.5), (60, 3, False, 5.0)])
def test_ransac_consensus_and_refit_match_scikit_learn(tmp_path, rows, cols, fit_intercept, threshold):
    x, y, bad = with_outliers(rows, cols, seed=rows + cols)
    if not fit_intercept:
        y -= 1.5  # through the origin the clean points must still fit within the threshold
    ours = run(tmp_path, "ransac", (200, int(fit_intercept), threshold, "none"), (x, y))
    reference = sk_linear.RANSACRegressor(
        sk_linear.LinearRegression(fit_intercept=fit_intercept),
        residual_threshold=threshold, max_trials=200, random_state=0,
    ).fit(x, y)
    mask = ours[:rows].astype(bool)
    assert not mask[bad].any()
    np.testing.assert_array_equal(mask, reference.inlier_mask_)
    assert_close(ours[rows : rows + cols], reference.estimator_.coef_, CLOSED)
    assert_close(ours[rows + cols], reference.estimator_.intercept_, CLOSED)


def test_theil_sen_pairwise_slope_matches_scipy(tmp_path):
    stats = pytest.importorskip("scipy.stats")
    x, y, _ = with_outliers(45, 1, seed=9, share=0.2)
    x[7] = x[3]  # a coincident x pair gives no slope on either side
    ours = run(tmp_path, "theil_sen", (10000, 1), (x, y))
    reference = stats.theilslopes(y, x[:, 0])
    assert ours[0] == pytest.approx(reference.slope, rel=CLOSED, abs=CLOSED)


def test_theil_sen_on_as_many_samples_as_unknowns_is_least_squares(tmp_path):
    # Three samples, two features: every subset holds all three, so every estimate (ours and
    # the reference's single one) is the exact least-squares fit.
    x = np.array([[0.5, 1.0], [2.0, -1.0], [1.5, 3.0]])
    y = np.array([1.0, 2.5, -0.5])
    ours = run(tmp_path, "theil_sen", (50, 1), (x, y))
    reference = sk_linear.TheilSenRegressor(random_state=0).fit(x, y)
    assert_close(ours[:2], reference.coef_, CLOSED)
    assert_close(ours[2], reference.intercept_, CLOSED)


# --- ARD ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "rows, cols, fit_intercept, max_iter, tol, duplicate",
    [
        (100, 4, True, 300, 1e-3, False),  # the defaults
        (100, 4, True, 1000, 1e-12, False),
        (80, 3, False, 1000, 1e-12, False),
        (200, 3, True, 300, 1e-3, True),  # a repeated column shares its weight
    ],
)
def test_ard_matches_scikit_learn_where_every_feature_is_relevant(tmp_path, rows, cols, fit_intercept, max_iter, tol, duplicate):
    x, y, _ = regression_problem(rows, cols, seed=rows + cols, noise=0.3)
    if duplicate:
        x = np.column_stack([x, x[:, 0]])
    ours = run(tmp_path, "ard", (max_iter, tol, int(fit_intercept)), (x, y))
    reference = sk_linear.ARDRegression(max_iter=max_iter, tol=tol, fit_intercept=fit_intercept).fit(x, y)
    width = x.shape[1]
    assert_close(ours[:width], reference.coef_, ITERATIVE)
    assert_close(ours[width], reference.intercept_, ITERATIVE)
    assert ours[width + 1] == pytest.approx(reference.alpha_, rel=ITERATIVE)
    assert_close(ours[width + 2 : 2 * width + 2], reference.lambda_, ITERATIVE)


# --- the stochastic-gradient regressor ------------------------------------------------------

SGD_LOSSES = {"squared_error": 0, "huber": 1, "epsilon_insensitive": 2}
SGD_RATES = {"constant": 0, "invscaling": 2}


@pytest.mark.parametrize(
    "loss, rate, average, fit_intercept, weighted",
    [
        ("squared_error", "invscaling", False, True, False),  # the defaults, unshuffled
        ("squared_error", "constant", True, False, True),
        ("huber", "constant", False, True, True),
        ("huber", "invscaling", True, True, False),
        ("epsilon_insensitive", "constant", False, False, False),
        ("epsilon_insensitive", "invscaling", True, True, True),
    ],
)
def test_sgd_regressor_takes_the_same_steps_as_scikit_learn(tmp_path, loss, rate, average, fit_intercept, weighted):
    x, y, _ = regression_problem(150, 4, seed=len(loss) + 3 * average, noise=0.5)
    rng = np.random.default_rng(4)
    w = rng.uniform(0.2, 2.0, size=150) if weighted else None
    max_iter, eta0, power_t, epsilon = 6, 0.01, 0.25, 0.3
    arrays = (x, y) if w is None else (x, y, w)
    ours = run(
        tmp_path, "sgd_regressor",
        (SGD_LOSSES[loss], 3, 0.0001, 0.15, SGD_RATES[rate], eta0, power_t, epsilon, max_iter, "-inf",
         int(average), int(fit_intercept)),
        arrays,
    )
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # no stopping rule draws a convergence warning
        reference = sk_linear.SGDRegressor(
            loss=loss, penalty=None, learning_rate=rate, eta0=eta0, power_t=power_t, epsilon=epsilon,
            max_iter=max_iter, tol=None, shuffle=False, average=average, fit_intercept=fit_intercept,
        ).fit(x, y, sample_weight=w)
    assert_close(ours[:4], reference.coef_, CLOSED)
    assert_close(ours[4], reference.intercept_, CLOSED)
    assert ours[5] == max_iter
