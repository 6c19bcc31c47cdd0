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
