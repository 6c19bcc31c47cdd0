"""LinearDiscriminantAnalysis, QuadraticDiscriminantAnalysis, GaussianProcessRegressor and CCA
through Python: texts, parameters, the kernel names, label truncation, the fit checks and
agreement with scikit-learn."""

import math

import numpy as np
import pytest
from sklearn import cross_decomposition as skcd
from sklearn import discriminant_analysis as skda

from verided import _verided
import verided.ml as vml

DOCS = {
    "LinearDiscriminantAnalysis": "LinearDiscriminantAnalysis(n_components=None, shrinkage=None)\n--\n\nLinear "
    "Discriminant Analysis classifier.\n\nArgs:\n    n_components: Number of components for reduction (None = auto)."
    "\n    shrinkage: Shrinkage parameter (None = no shrinkage).",
    "QuadraticDiscriminantAnalysis": "QuadraticDiscriminantAnalysis(reg_param=0.0)\n--\n\nQuadratic Discriminant "
    "Analysis classifier.\n\nArgs:\n    reg_param: Regularization for per-class covariance (default 0.0).\n\n"
    "Against scikit-learn: reg_param r adds r times the class's mean variance to the\ndiagonal of its covariance, "
    "S + r * trace(S) / p * I, where scikit-learn shrinks it\ntowards the identity, (1 - r) * S + r * I; the two agree "
    "at reg_param=0 only.",
    "GaussianProcessRegressor": 'GaussianProcessRegressor(kernel="rbf", alpha=1e-10, n_restarts_optimizer=5, '
    'random_state=None)\n--\n\nGaussian Process Regressor.\n\nArgs:\n    kernel: Kernel type string: "rbf" (default),'
    ' "matern", "white", "constant".\n    alpha: Noise level (default 1e-10).\n    n_restarts_optimizer: Number of '
    "optimizer restarts (default 5).\n    random_state: Random seed (None = non-deterministic).",
    "CCA": "CCA(n_components=2, max_iter=500, tol=1e-6)\n--\n\nCanonical Correlation Analysis.\n\nArgs:\n    "
    "n_components: Number of components (default 2).\n    max_iter: Maximum NIPALS iterations (default 500).\n    "
    "tol: Convergence tolerance (default 1e-6).\n\nAgainst scikit-learn's CCA: one NIPALS fit for one target "
    "whose x weights are X'u, the\npartial-least-squares weights, not the canonical (whitened) direction; "
    "inputs and\ntarget are always scaled and the target is deflated canonically. With one target the\n"
    "predictions are those of PLSRegression(n_components=1), not scikit-learn's CCA.",
}


@pytest.fixture(scope="module")
def blobs():
    rng = np.random.default_rng(21)
    centres = np.array([[0.0, 0.0, 0.0], [3.0, 0.0, 1.0], [0.0, 3.0, -1.0]])
    x = np.vstack([rng.normal(loc=c, size=(60, 3)) for c in centres])
    return x, np.repeat([0.0, 1.0, 2.0], 60)


@pytest.mark.parametrize("name", sorted(DOCS))
def test_texts_and_unfitted(name):
    cls = getattr(_verided, name)
    assert getattr(vml, name) is cls and cls.__module__ == "verided.ml"
    signature, _, body = DOCS[name].partition("\n--\n\n")
    assert cls.__text_signature__ == signature[len(name):] and cls.__doc__ == body
    model = cls()
    assert repr(model) == f"{name}(unfitted)"
    with pytest.raises(RuntimeError, match=f"^{name} is not fitted yet -- call fit\\(\\) first$"):
        model.predict(np.zeros((2, 2)))
    with pytest.raises(RuntimeError, match="^Estimator is not fitted yet -- call fit\\(\\) first$"):
        model.score(np.zeros((2, 2)), np.zeros(2))


@pytest.mark.parametrize(
    "make, params",
    [
        (lambda: vml.LinearDiscriminantAnalysis(), {"n_components": None, "shrinkage": None}),
        (lambda: vml.LinearDiscriminantAnalysis(n_components=1, shrinkage=0.5), {"n_components": 1, "shrinkage": 0.5}),
        (lambda: vml.LinearDiscriminantAnalysis(shrinkage=0.2), {"n_components": None, "shrinkage": 0.2}),
        (lambda: vml.QuadraticDiscriminantAnalysis(), {"reg_param": 0.0}),
        (lambda: vml.GaussianProcessRegressor(), {"alpha": 1e-10, "kernel": "rbf", "n_restarts_optimizer": 5,
                                                  "random_state": None}),
        (lambda: vml.GaussianProcessRegressor(kernel="matern", random_state=7),
         {"alpha": 1e-10, "kernel": "matern", "n_restarts_optimizer": 5, "random_state": 7}),
        (lambda: vml.CCA(), {"max_iter": 500, "n_components": 2, "tol": 1e-06}),
    ],
)
def test_get_params(make, params):
    got = make().get_params()
    assert got == params and list(got) == sorted(params)
    assert all(type(got[k]) is type(v) for k, v in params.items())


@pytest.mark.parametrize(
    "call, exc, message, note",
    [
        (lambda: vml.GaussianProcessRegressor(kernel="Matern"), ValueError,
         "Unknown kernel 'Matern': expected 'rbf', 'matern', 'white', or 'constant'", None),
        (lambda: vml.GaussianProcessRegressor(kernel="linear"), ValueError,
         "Unknown kernel 'linear': expected 'rbf', 'matern', 'white', or 'constant'", None),
        (lambda: vml.GaussianProcessRegressor(kernel="bad", alpha="x"), TypeError, None, "while processing 'alpha'"),
        (lambda: vml.LinearDiscriminantAnalysis(n_components=-1), OverflowError, None,
         "while processing 'n_components'"),
        (lambda: vml.QuadraticDiscriminantAnalysis(reg_param=None), TypeError, None, "while processing 'reg_param'"),
        (lambda: vml.CCA(tol=None), TypeError, None, "while processing 'tol'"),
    ],
)
def test_constructor_refusals(call, exc, message, note):
    with pytest.raises(exc) as info:
        call()
    if message is not None:
        assert str(info.value) == message
    if note is not None:
        assert note in getattr(info.value, "__notes__", [])


@pytest.mark.parametrize(
    "make, x, y, message",
    [
        (lambda: vml.LinearDiscriminantAnalysis(), np.eye(4), np.array([1.9, 1.9, 1.9, 1.9]),
         "invalid input: LDA requires at least 2 classes"),
        (lambda: vml.QuadraticDiscriminantAnalysis(), np.eye(4), np.array([1.9, 1.9, 1.9, 1.9]),
         "invalid input: QDA requires at least 2 classes"),
        (lambda: vml.GaussianProcessRegressor(alpha=-1.0), np.eye(3), np.ones(3), "invalid parameter `alpha`: must be >= 0"),
        (lambda: vml.GaussianProcessRegressor(alpha=math.nan), np.eye(3), np.ones(3),
         "invalid parameter `alpha`: must not be NaN"),
        (lambda: vml.CCA(), np.arange(5.0).reshape(5, 1), np.arange(5.0),
         "invalid parameter `n_components`: must be <= n_features (1), got 2"),
        (lambda: vml.CCA(n_components=0), np.eye(3), np.ones(3), "invalid parameter `n_components`: must be >= 1"),
    ],
)
def test_fit_refusals(make, x, y, message):
    model = make()
    with pytest.raises(RuntimeError) as info:
        model.fit(x, y)
    assert str(info.value) == message
    assert repr(model).endswith("(unfitted)")


def test_discriminants_keep_fractional_labels():
    rng = np.random.default_rng(2)
    x = np.vstack([rng.normal(-3, 1, size=(20, 2)), rng.normal(3, 1, size=(20, 2))])
    for cls in (vml.LinearDiscriminantAnalysis, vml.QuadraticDiscriminantAnalysis):
        model = cls()
        y = np.r_[np.full(20, 0.5), np.full(20, 1.5)]
        model.fit(x, y)
        assert set(np.unique(model.predict(x))) == {0.5, 1.5}
        assert model.score(x, y) == 1.0
        model.fit(x, np.r_[np.full(20, -1.5), np.full(20, 2.0)])
        assert set(np.unique(model.predict(x))) == {-1.5, 2.0}


@pytest.mark.parametrize(
    "ours, theirs",
    [
        (vml.LinearDiscriminantAnalysis, skda.LinearDiscriminantAnalysis),
        (vml.QuadraticDiscriminantAnalysis, skda.QuadraticDiscriminantAnalysis),
    ],
)
def test_discriminants_agree_with_scikit_learn(ours, theirs, blobs):
    x, y = blobs
    mine = ours()
    mine.fit(x, y)
    ref = theirs().fit(x, y)
    assert np.mean(mine.predict(x) == ref.predict(x)) >= 0.98
    assert mine.score(x, y) == pytest.approx(ref.score(x, y), abs=0.02)
    with pytest.raises(RuntimeError, match="^dimension mismatch: expected 3 features, got 2 features$"):
        mine.predict(np.zeros((2, 2)))


def test_gaussian_process_interpolates_and_is_seeded():
    rng = np.random.default_rng(4)
    x = rng.uniform(-3, 3, size=(40, 1))
    y = np.sin(x[:, 0])
    first, second = vml.GaussianProcessRegressor(random_state=42), vml.GaussianProcessRegressor(random_state=42)
    first.fit(x, y)
    second.fit(x, y)
    grid = np.linspace(-2.5, 2.5, 25).reshape(-1, 1)
    assert np.array_equal(first.predict(grid), second.predict(grid))
    # With almost no noise the posterior mean passes through the training targets.
    assert np.max(np.abs(first.predict(x) - y)) < 1e-3
    assert np.max(np.abs(first.predict(grid) - np.sin(grid[:, 0]))) < 0.05


def test_cca_predicts_one_value_per_row():
    rng = np.random.default_rng(12)
    x = rng.normal(size=(100, 4))
    y = x @ np.array([1.0, -2.0, 0.5, 0.0]) + rng.normal(scale=0.1, size=100)
    model = vml.CCA(n_components=1)
    model.fit(x, y)
    predicted = model.predict(x[:5])
    assert predicted.shape == (5,) and predicted.dtype == np.float64
    ref = skcd.CCA(n_components=1).fit(x, y)
    assert np.corrcoef(model.predict(x), ref.predict(x).ravel())[0, 1] > 0.99
    with pytest.raises(ValueError, match="^input contains Inf at row"):
        model.predict(np.full((2, 4), np.inf))
