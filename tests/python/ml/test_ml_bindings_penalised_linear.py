"""Ridge, RidgeCV and Lasso of verided.ml through Python: texts, parameters, failures and
agreement with scikit-learn on the same arrays."""

import numpy as np
import pytest
from sklearn import linear_model as sk

from verided import _verided
import verided.ml as vml


@pytest.fixture(scope="module")
def regression():
    rng = np.random.default_rng(21)
    x = rng.normal(size=(80, 5))
    y = x @ np.array([2.0, -1.0, 0.0, 0.5, 3.0]) + 1.5 + rng.normal(scale=0.1, size=80)
    return x, y


@pytest.mark.parametrize(
    "name, doc, method_docs",
    [
        ("Ridge", "Ridge(alpha=1.0, fit_intercept=True)\n--\n\nRidge regression (L2-regularized linear regression)."
         "\n\nArgs:\n    alpha: Regularization strength (default 1.0).\n"
         "    fit_intercept: Whether to fit an intercept (default True).",
         ["Fit the model on training data.", "Predict target values.", "Return R^2 score.", None]),
        ("RidgeCV", "RidgeCV(alphas=None, fit_intercept=True)\n--\n\n"
         "Ridge regression with built-in leave-one-out cross-validation for alpha.\n\nArgs:\n"
         "    alphas: List of alpha values to try (default [0.1, 1.0, 10.0]).\n"
         "    fit_intercept: Whether to fit an intercept (default True).", [None] * 4),
        ("Lasso", "Lasso(alpha=1.0, fit_intercept=True, max_iter=1000)\n--\n\n"
         "Lasso regression (L1-regularized linear regression).\n\nArgs:\n"
         "    alpha: Regularization strength (default 1.0).\n"
         "    fit_intercept: Whether to fit an intercept (default True).\n"
         "    max_iter: Maximum iterations for coordinate descent (default 1000).\n\n"
         "Against scikit-learn's Lasso: the squared error is not divided by the sample count\n"
         "(0.5 * ||y - Xw||^2 + alpha * ||w||_1 on centred data), so alpha * n_samples here\n"
         "fits what alpha fits there.", [None] * 4),
    ],
)
def test_texts(name, doc, method_docs):
    cls = getattr(_verided, name)
    assert getattr(vml, name) is cls and cls.__module__ == "verided.ml"
    signature, _, body = doc.partition("\n--\n\n")
    assert cls.__text_signature__ == signature[len(name):] and cls.__doc__ == body
    methods = (cls.fit, cls.predict, cls.score, cls.get_params)
    assert [m.__doc__ for m in methods] == method_docs
    assert [m.__text_signature__ for m in methods] == ["($self, x, y)", "($self, x)", "($self, x, y)", "($self, deep=True)"]
    assert repr(cls()) == f"{name}(unfitted)"


@pytest.mark.parametrize(
    "make, params",
    [
        (lambda: vml.Ridge(), {"alpha": 1.0, "fit_intercept": True}),
        (lambda: vml.Ridge(0.5, False), {"alpha": 0.5, "fit_intercept": False}),
        (lambda: vml.RidgeCV(), {"alphas": (0.1, 1.0, 10.0), "fit_intercept": True}),
        (lambda: vml.RidgeCV((1, 2), np.bool_(False)), {"alphas": (1.0, 2.0), "fit_intercept": False}),
        (lambda: vml.Lasso(max_iter=7), {"alpha": 1.0, "fit_intercept": True, "max_iter": 7}),
        (lambda: vml.Lasso(2, max_iter=0), {"alpha": 2.0, "fit_intercept": True, "max_iter": 0}),
    ],
)
def test_get_params(make, params):
    got = make().get_params()
    assert got == params and list(got) == sorted(params)
    assert [type(v) for v in got.values()] == [type(params[k]) for k in got]


@pytest.mark.parametrize(
    "call, exc, message, note",
    [
        (lambda: vml.RidgeCV(alphas="1.0"), TypeError, "Can't extract `str` to `Vec`", "alphas"),
        (lambda: vml.RidgeCV(alphas=3.0), TypeError, None, "alphas"),
        (lambda: vml.RidgeCV(alphas=[1.0, "x"]), TypeError, None, "alphas"),
        (lambda: vml.Ridge(fit_intercept=1), TypeError, "'int' object is not an instance of 'bool'", "fit_intercept"),
        (lambda: vml.Ridge(alpha="big"), TypeError, None, "alpha"),
        (lambda: vml.Lasso(max_iter=-1), OverflowError, None, "max_iter"),
    ],
)
def test_constructor_failures(call, exc, message, note):
    with pytest.raises(exc) as info:
        call()
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{note}'"]


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: vml.Ridge(alpha=-1), "invalid parameter `alpha`: must be >= 0, got -1"),
        (lambda: vml.Ridge(alpha=float("-inf")), "invalid parameter `alpha`: must be >= 0, got -inf"),
        (lambda: vml.Lasso(alpha=float("inf")), "invalid parameter `alpha`: must not be Inf"),
        (lambda: vml.Lasso(alpha=float("nan")), "invalid parameter `alpha`: must not be NaN"),
        (lambda: vml.RidgeCV(alphas=[]), "invalid parameter `alphas`: must have at least one alpha"),
    ],
)
def test_library_refusals_at_fit_store_nothing(make, message, regression):
    x, y = regression
    model = make()
    with pytest.raises(RuntimeError) as info:
        model.fit(x, y)
    assert str(info.value) == message
    name = type(model).__name__
    assert repr(model) == f"{name}(unfitted)"
    with pytest.raises(RuntimeError, match=f"^{name} is not fitted yet -- call fit\\(\\) first$"):
        model.predict(x)
    with pytest.raises(RuntimeError, match="^Estimator is not fitted yet -- call fit\\(\\) first$"):
        model.score(x, y)


def test_failed_refit_keeps_the_model(regression):
    x, y = regression
    for model in (vml.Ridge(alpha=0.0), vml.RidgeCV(), vml.Lasso(alpha=0.01)):
        model.fit(x, y)
        before = model.predict(x)
        with pytest.raises(RuntimeError, match="^dimension mismatch"):
            model.fit(x, y[:-1])
        assert repr(model).endswith("(fitted)")
        np.testing.assert_array_equal(model.predict(x), before)


@pytest.mark.parametrize(
    "ours, theirs",
    [
        (lambda: vml.Ridge(alpha=3.0), lambda: sk.Ridge(alpha=3.0)),
        (lambda: vml.Ridge(alpha=0.5, fit_intercept=False), lambda: sk.Ridge(alpha=0.5, fit_intercept=False)),
        (lambda: vml.RidgeCV(), lambda: sk.RidgeCV(alphas=[0.1, 1.0, 10.0])),
        (lambda: vml.RidgeCV(alphas=[0.01, 30.0, 100.0]), lambda: sk.RidgeCV(alphas=[0.01, 30.0, 100.0])),
        # The library's lasso penalty is not divided by the sample count (80 rows here).
        (lambda: vml.Lasso(alpha=8.0), lambda: sk.Lasso(alpha=0.1, tol=1e-8)),
        (lambda: vml.Lasso(alpha=4.0, fit_intercept=False), lambda: sk.Lasso(alpha=0.05, fit_intercept=False, tol=1e-8)),
    ],
)
def test_matches_scikit_learn(ours, theirs, regression):
    x, y = regression
    a, b = ours(), theirs().fit(x, y)
    a.fit(x, y)
    np.testing.assert_allclose(a.predict(x), b.predict(x), rtol=1e-4, atol=1e-4)
    assert abs(a.score(x, y) - b.score(x, y)) < 1e-6


def test_entry_points_take_the_configuration_only(regression):
    x, y = regression
    model = vml.Ridge(alpha=2.0)
    scores = vml.cross_val_score(model, x, y, cv=4, scoring="r2")
    assert scores.shape == (4,) and np.all(scores > 0.99)
    np.testing.assert_array_equal(scores, vml.cross_val_score(model, x, y, cv=4, scoring="r2"))
    for other in (vml.RidgeCV(), vml.Lasso(alpha=1.0)):
        assert np.all(vml.cross_val_score(other, x, y, cv=4, scoring="r2") > 0.99)
    search = vml.GridSearchCV(vml.Lasso(), {"alpha": [0.01, 10.0]}, cv=3, scoring="r2")
    search.fit(x, y)
    assert search.best_params_ == {"alpha": 0.01}
    assert repr(model) == "Ridge(unfitted)"
