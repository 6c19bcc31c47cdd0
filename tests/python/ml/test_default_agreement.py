"""Estimators built with their default settings beside scikit-learn's built with its own, on
iris, wine and diabetes standardised (and diabetes raw for the regressors).

Each row of the table is one estimator on one data set; both sides fit the same arrays and
must give the same answer without any setting passed to bring them together. Where the
answer depends on a default (IncrementalPCA's batch size, the Bayesian regressors' stopping
rule, the sign kernel PCA gives each eigenvector) the row fails on the other choice.

Tolerances, by the algorithm behind the row:
- `EXACT` (1e-9): closed forms and exact decompositions, and iterations that take the same
  steps on both sides (the same batches, the same updates and the same stopping test), so
  only rounding separates them;
- the regressors' fitted attributes are read from the `ml_compare` executable of the C++
  tests (the Python classes expose predictions only), with the iteration count compared
  exactly: a different stopping rule shows up there first."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import verided.ml as vml

sk_decomposition = pytest.importorskip("sklearn.decomposition")
sk_linear = pytest.importorskip("sklearn.linear_model")
from sklearn import datasets as sk_datasets  # noqa: E402
from sklearn.preprocessing import StandardScaler  # noqa: E402

EXACT = 1e-9


def loaded(name, scaled=True):
    if name == "tail":  # 31 rows of 3 columns: batches of 15, 15 and a 1-row tail
        return np.random.default_rng(0).normal(size=(31, 3)), None
    bunch = getattr(sk_datasets, f"load_{name}")()
    x = StandardScaler().fit_transform(bunch.data) if scaled else bunch.data
    return x, bunch.target.astype(float)


def compare_path():
    if "VERIDED_ML_COMPARE" in os.environ:
        return pathlib.Path(os.environ["VERIDED_ML_COMPARE"])
    import verided

    # build/<config>/python/verided/__init__.py -> build/<config>/tests/cpp/ml_compare
    return pathlib.Path(verided.__file__).parent.parent.parent / "tests" / "cpp" / "ml_compare"


def fitted_attributes(tmp_path, command, x, y):
    """coef, intercept, alpha, lambda (one or one per feature) and n_iter of our fit at the
    defaults (max_iter 300, tol 1e-3, with an intercept)."""
    compare = compare_path()
    if not compare.exists():
        pytest.fail(f"{compare} is not built")
    paths = [tmp_path / "x.npy", tmp_path / "y.npy"]
    for path, array in zip(paths, (x, y)):
        np.save(path, np.asarray(array, dtype="<f8"))
    if command == "bayesian_ridge":
        args = [command, *map(str, paths), "300", "0.001", "1"]
    else:
        args = [command, "300", "0.001", "1", *map(str, paths)]
    done = subprocess.run([str(compare), *args], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    values = np.array([float(line) for line in done.stdout.split()])
    p = x.shape[1]
    lambdas = values[p + 2 : p + 3] if command == "bayesian_ridge" else values[p + 2 : 2 * p + 2]
    return {"coef_": values[:p], "intercept_": values[p], "alpha_": values[p + 1],
            "lambda_": lambdas, "n_iter_": values[-1]}


def assert_close(ours, reference, rtol):
    reference = np.atleast_1d(np.asarray(reference, dtype=float))
    scale = max(1e-300, float(np.abs(reference).max()))
    np.testing.assert_allclose(np.atleast_1d(ours), reference, rtol=rtol, atol=rtol * scale)


# (id, data set, our estimator, scikit-learn's, what is compared)
# Ours runs at its defaults; the reference's n_components is set to ours (2), the one default
# of a different value that stays (see the README's porting differences).
CASES = [
    *[(f"IncrementalPCA-{name}", name, lambda: vml.IncrementalPCA(),
       lambda: sk_decomposition.IncrementalPCA(n_components=2), "transform")
      for name in ("iris", "wine", "diabetes")],
    # Three components over wine's class-ordered rows: each batch of 65 truncates the state,
    # so the answer is not one batch's.
    ("IncrementalPCA-wine-3", "wine", lambda: vml.IncrementalPCA(n_components=3),
     lambda: sk_decomposition.IncrementalPCA(n_components=3), "transform"),
    # A tail shorter than n_components joins the batch before it on both sides.
    ("IncrementalPCA-tail", "tail", lambda: vml.IncrementalPCA(),
     lambda: sk_decomposition.IncrementalPCA(n_components=2), "transform"),
    # Our default kernel is rbf with gamma 1 / n_features, the reference's gamma=None.
    *[(f"KernelPCA-{name}", name, lambda: vml.KernelPCA(),
       lambda: sk_decomposition.KernelPCA(n_components=2, kernel="rbf"), "transform")
      for name in ("iris", "wine", "diabetes")],
    *[(f"{cls}-diabetes{suffix}", f"diabetes{suffix}", getattr(vml, cls), getattr(sk_linear, cls),
       "attributes") for cls in ("BayesianRidge", "ARDRegression") for suffix in ("", "-raw")],
]


@pytest.mark.parametrize("data, ours, theirs, check", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_defaults_agree_with_scikit_learn(tmp_path, data, ours, theirs, check):
    name, _, raw = data.partition("-")
    x, y = loaded(name, scaled=not raw)
    if check == "transform":
        held_out = x[::7]
        model, reference = ours().fit(x), theirs().fit(x)
        assert_close(model.transform(held_out), reference.transform(held_out), EXACT)
        return
    model, reference = ours().fit(x, y), theirs().fit(x, y)
    assert_close(model.predict(x), reference.predict(x), EXACT)
    command = "bayesian_ridge" if isinstance(reference, sk_linear.BayesianRidge) else "ard"
    attributes = fitted_attributes(tmp_path, command, x, y)
    assert attributes["n_iter_"] == reference.n_iter_
    for attribute in ("coef_", "intercept_", "alpha_", "lambda_"):
        assert_close(attributes[attribute], getattr(reference, attribute), EXACT)


def test_a_pruned_feature_leaves_the_ard_fit_as_in_the_reference(tmp_path):
    # Two of five columns carry nothing: both sides prune them during the iterations and the
    # others are fitted without them, so the weights and precisions agree, not only the zeros.
    rng = np.random.default_rng(3)
    x = rng.normal(size=(60, 5))
    y = x @ [1.0, -2.0, 0.5, 0.0, 0.0] + rng.normal(scale=0.05, size=60)
    reference = sk_linear.ARDRegression().fit(x, y)
    attributes = fitted_attributes(tmp_path, "ard", x, y)
    assert attributes["n_iter_"] == reference.n_iter_
    assert_close(attributes["coef_"], reference.coef_, EXACT)
    assert_close(attributes["lambda_"], reference.lambda_, EXACT)
    assert (attributes["coef_"] == 0.0).sum() == (reference.coef_ == 0.0).sum() > 0
