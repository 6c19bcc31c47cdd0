"""SGDClassifier, SGDRegressor, ARDRegression, BayesianRidge, HuberRegressor, GammaRegressor and
DartRegressor from Python: option parsing and its order, fixed configurations seen through
get_params, scores beside scikit-learn, and the fitted/unfitted life of each object."""

import numpy as np
import pytest
from sklearn import linear_model as sklin
from sklearn import metrics as skmetrics

import verided.ml as vml

RNG = np.random.default_rng(3)
X = RNG.normal(size=(300, 4))
COEF = np.array([1.5, -2.0, 0.0, 0.7])
Y_REG = X @ COEF + 0.5 + RNG.normal(scale=0.1, size=300)
Y_POS = np.exp(0.3 * (X @ COEF) / 3.0) + 0.1
Y_CLS = (X @ COEF > 0).astype(np.float64)

CLASSES = ["SGDClassifier", "SGDRegressor", "ARDRegression", "BayesianRidge", "HuberRegressor",
           "GammaRegressor", "DartRegressor"]


@pytest.mark.parametrize(
    "name, params",
    [
        ("SGDClassifier", {"alpha": 0.0001, "fit_intercept": True, "loss": "hinge", "max_iter": 1000,
                           "penalty": "l2"}),
        ("SGDRegressor", {"alpha": 0.0001, "fit_intercept": True, "loss": "squared_error", "max_iter": 1000,
                          "penalty": "l2"}),
        ("ARDRegression", {"fit_intercept": True, "max_iter": 300, "tol": 0.001}),
        ("BayesianRidge", {"fit_intercept": True, "max_iter": 300, "tol": 0.001}),
        ("HuberRegressor", {"alpha": 0.0001, "epsilon": 1.35, "fit_intercept": True, "max_iter": 100}),
        ("GammaRegressor", {"alpha": 1.0, "fit_intercept": True, "max_iter": 100}),
        ("DartRegressor", {"drop_rate": 0.1, "learning_rate": 0.1, "max_depth": 3, "n_estimators": 100,
                           "random_state": None}),
    ],
)
def test_new_objects_report_their_fixed_configuration(name, params):
    obj = getattr(vml, name)()
    assert type(obj).__module__ == "verided.ml"
    assert repr(obj) == f"{name}(unfitted)"
    got = obj.get_params()
    assert got == params and list(got) == list(params)
    assert all(type(got[k]) is type(v) for k, v in params.items())


def test_signatures_and_docstrings():
    assert vml.SGDClassifier.__text_signature__ == (
        '(loss="hinge", penalty="l2", alpha=1e-4, max_iter=1000, fit_intercept=True)')
    assert vml.DartRegressor.__text_signature__ == (
        "(n_estimators=100, learning_rate=0.1, max_depth=3, drop_rate=0.1, random_state=None)")
    assert vml.GammaRegressor.__doc__ == (
        "Gamma regressor (GLM for positive continuous data, uses log link).\n\nArgs:\n"
        "    alpha: Regularization strength (default 1.0).\n"
        "    fit_intercept: Whether to fit an intercept (default True).\n"
        "    max_iter: Maximum iterations (default 100).")
    assert vml.SGDRegressor.__doc__.splitlines()[3] == (
        '    loss: Loss function ("squared_error", "huber", "epsilon_insensitive").')


CLS_LOSSES = "hinge, log_loss, modified_huber, squared_hinge, perceptron"
REG_LOSSES = "squared_error, huber, epsilon_insensitive"


@pytest.mark.parametrize(
    "make, error, text",
    [
        (lambda: vml.SGDClassifier(loss="Hinge"), ValueError, f"unknown loss: 'Hinge' \u2014 use {CLS_LOSSES}"),
        (lambda: vml.SGDClassifier(loss="huber"), ValueError, f"unknown loss: 'huber' \u2014 use {CLS_LOSSES}"),
        (lambda: vml.SGDRegressor(loss="hinge"), ValueError, f"unknown loss: 'hinge' \u2014 use {REG_LOSSES}"),
        (lambda: vml.SGDClassifier(loss="x", penalty="y"), ValueError,
         f"unknown loss: 'x' \u2014 use {CLS_LOSSES}"),
        (lambda: vml.SGDRegressor(penalty="L2"), ValueError,
         "unknown penalty: 'L2' \u2014 use l1, l2, elasticnet, none"),
        (lambda: vml.SGDClassifier(loss="x", alpha="a"), TypeError, None),
        (lambda: vml.SGDClassifier(penalty=None), TypeError, None),
        (lambda: vml.SGDClassifier(fit_intercept=1), TypeError, None),
        (lambda: vml.HuberRegressor(max_iter=-1), OverflowError, None),
    ],
)
def test_constructor_refusals_in_their_order(make, error, text):
    with pytest.raises(error) as info:
        make()
    if text is not None:
        assert str(info.value) == text


def test_constructors_enforce_no_ranges_and_convert_numbers():
    vml.SGDClassifier(penalty="none", max_iter=0, alpha=-1.0)
    vml.DartRegressor(drop_rate=1.5)
    vml.SGDRegressor(fit_intercept=np.bool_(False))
    assert vml.HuberRegressor(alpha=1).get_params()["alpha"] == 1.0


@pytest.mark.parametrize(
    "ours, theirs, y, tolerance",
    [
        (lambda: vml.BayesianRidge(), lambda: sklin.BayesianRidge(), Y_REG, 1e-6),
        (lambda: vml.ARDRegression(), lambda: sklin.ARDRegression(), Y_REG, 1e-4),
        (lambda: vml.HuberRegressor(), lambda: sklin.HuberRegressor(), Y_REG, 1e-3),
        (lambda: vml.GammaRegressor(), lambda: sklin.GammaRegressor(), Y_POS, 1e-3),
        (lambda: vml.SGDRegressor(), lambda: sklin.SGDRegressor(random_state=42), Y_REG, 1e-2),
        (lambda: vml.SGDClassifier(), lambda: sklin.SGDClassifier(random_state=42), Y_CLS, 5e-2),
    ],
)
def test_scores_beside_scikit_learn(ours, theirs, y, tolerance):
    model = ours()
    model.fit(X, y)
    assert repr(model).endswith("(fitted)")
    prediction = model.predict(X)
    assert prediction.shape == (300,) and prediction.dtype == np.float64
    peer = theirs().fit(X, y)
    # R² for every regressor (scikit-learn's GLMs score by explained deviance instead).
    expected = skmetrics.accuracy_score(y, peer.predict(X)) if y is Y_CLS else skmetrics.r2_score(y, peer.predict(X))
    assert model.score(X, y) == pytest.approx(expected, abs=tolerance)


def test_dart_regressor_fits_and_scores_r2():
    model = vml.DartRegressor(n_estimators=50)
    model.fit(X, Y_REG)
    assert repr(model) == "DartRegressor(fitted)"
    assert model.score(X, Y_REG) > 0.8


def test_not_fitted_texts_and_failed_fits_keep_the_model():
    huber = vml.HuberRegressor()
    with pytest.raises(RuntimeError) as info:
        huber.predict(X)
    assert str(info.value) == "HuberRegressor is not fitted yet -- call fit() first"
    with pytest.raises(RuntimeError) as info:
        huber.score(X, Y_REG)
    assert str(info.value) == "Estimator is not fitted yet -- call fit() first"

    sgd = vml.SGDClassifier()
    sgd.fit(X, Y_CLS)
    before = sgd.predict(X)
    with pytest.raises(RuntimeError) as info:
        sgd.fit(X, np.ones(300))
    assert str(info.value) == "invalid input: y must contain at least 2 classes"
    np.testing.assert_array_equal(sgd.predict(X), before)

    with pytest.raises(RuntimeError) as info:
        vml.GammaRegressor().fit(X, -Y_POS)
    assert str(info.value) == "invalid input: y must be non-negative for Poisson/Gamma/Tweedie with power >= 1"


@pytest.mark.parametrize("name", CLASSES)
def test_cross_val_score_accepts_each_class(name):
    y = Y_CLS if name == "SGDClassifier" else (Y_POS if name == "GammaRegressor" else Y_REG)
    scoring = "accuracy" if name == "SGDClassifier" else "r2"
    obj = getattr(vml, name)(**({"n_estimators": 10} if name == "DartRegressor" else {}))
    scores = vml.cross_val_score(obj, X, y, cv=3, scoring=scoring)
    assert scores.shape == (3,)
    assert repr(obj).endswith("(unfitted)")
