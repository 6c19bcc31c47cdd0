"""The four gradient boosting classes of verided.ml through Python: texts, the bin-count
conversion, parameters, lifecycle and agreement with scikit-learn."""

import numpy as np
import pytest
from sklearn import ensemble as sk
from threadpoolctl import threadpool_limits

from verided import _verided
import verided.ml as vml

CLASSIC_ARGS = ("\n\nArgs:\n    n_estimators: Number of boosting stages (default 100).\n"
                "    learning_rate: Shrinkage factor (default 0.1).\n    max_depth: Maximum depth per tree (default 3).")
HIST_ARGS = ("\n\nArgs:\n    max_iter: Number of boosting iterations (default 100).\n"
             "    learning_rate: Shrinkage factor (default 0.1).\n    max_depth: Maximum tree depth (default 6).\n"
             "    max_bins: Maximum number of histogram bins (default 255).")
NAMES = ["GradientBoostingClassifier", "GradientBoostingRegressor", "HistGradientBoostingRegressor",
         "HistGradientBoostingClassifier"]


@pytest.fixture(scope="module")
def regression():
    rng = np.random.default_rng(41)
    x = rng.uniform(-2, 2, size=(400, 4))
    return x, np.sin(2 * x[:, 0]) + x[:, 1] ** 2 - 0.5 * x[:, 2] + rng.normal(scale=0.05, size=400)


@pytest.fixture(scope="module")
def classes():
    rng = np.random.default_rng(43)
    x = rng.normal(size=(400, 4))
    return x, ((x[:, 0] + x[:, 1] ** 2) > 1.0).astype(np.float64) + (x[:, 2] > 1.0)


@pytest.mark.parametrize(
    "name, doc",
    [
        ("GradientBoostingClassifier", "GradientBoostingClassifier(n_estimators=100, learning_rate=0.1, max_depth=3)"
         "\n--\n\nGradient Boosting Classifier." + CLASSIC_ARGS),
        ("GradientBoostingRegressor", "GradientBoostingRegressor(n_estimators=100, learning_rate=0.1, max_depth=3)"
         "\n--\n\nGradient Boosting Regressor." + CLASSIC_ARGS),
        ("HistGradientBoostingRegressor", "HistGradientBoostingRegressor(max_iter=100, learning_rate=0.1, max_depth=6, "
         "max_bins=255)\n--\n\nHistogram-based Gradient Boosting Regressor (LightGBM-style)." + HIST_ARGS),
        ("HistGradientBoostingClassifier", "HistGradientBoostingClassifier(max_iter=100, learning_rate=0.1, max_depth=6, "
         "max_bins=255)\n--\n\nHistogram-based Gradient Boosting Classifier (LightGBM-style)." + HIST_ARGS),
    ],
)
def test_texts(name, doc):
    cls = getattr(_verided, name)
    assert getattr(vml, name) is cls and cls.__module__ == "verided.ml"
    signature, _, body = doc.partition("\n--\n\n")
    assert cls.__text_signature__ == signature[len(name):] and cls.__doc__ == body
    assert [m.__doc__ for m in (cls.fit, cls.predict, cls.score, cls.get_params)] == [None] * 4
    model = cls()
    assert repr(model) == f"{name}(unfitted)"
    with pytest.raises(RuntimeError, match=f"^{name} is not fitted yet -- call fit\\(\\) first$"):
        model.predict(np.zeros((2, 2)))
    with pytest.raises(RuntimeError, match="^Estimator is not fitted yet -- call fit\\(\\) first$"):
        model.score(np.zeros((2, 2)), np.zeros(2))


@pytest.mark.parametrize(
    "make, params",
    [
        (lambda: vml.HistGradientBoostingRegressor(), {"learning_rate": 0.1, "max_bins": 255, "max_depth": 6, "max_iter": 100}),
        (lambda: vml.HistGradientBoostingClassifier(3, 1, 2, 0), {"learning_rate": 1.0, "max_bins": 0, "max_depth": 2, "max_iter": 3}),
        (lambda: vml.GradientBoostingRegressor(50, 0.05, 2), {"learning_rate": 0.05, "max_depth": 2, "n_estimators": 50}),
        (lambda: vml.GradientBoostingClassifier(n_estimators=0), {"learning_rate": 0.1, "max_depth": 3, "n_estimators": 0}),
    ],
)
def test_get_params(make, params):
    got = make().get_params()
    assert got == params and list(got) == sorted(params)
    assert [type(v) for v in got.values()] == [type(params[k]) for k in got]


@pytest.mark.parametrize(
    "call, exc, message, note",
    [
        (lambda: vml.HistGradientBoostingRegressor(max_bins=256), OverflowError,
         "out of range integral type conversion attempted", "max_bins"),
        (lambda: vml.HistGradientBoostingClassifier(max_bins=-1), OverflowError,
         "out of range integral type conversion attempted", "max_bins"),
        (lambda: vml.HistGradientBoostingRegressor(max_bins=2 ** 31), OverflowError,
         "signed integer is greater than maximum", "max_bins"),
        (lambda: vml.HistGradientBoostingRegressor(max_bins=2 ** 70), OverflowError, None, "max_bins"),
        (lambda: vml.HistGradientBoostingRegressor(max_bins=8.0), TypeError, None, "max_bins"),
        (lambda: vml.GradientBoostingClassifier(n_estimators=-1), OverflowError, None, "n_estimators"),
        (lambda: vml.GradientBoostingRegressor(max_depth=3.0), TypeError, None, "max_depth"),
        (lambda: vml.HistGradientBoostingRegressor(learning_rate="x"), TypeError, None, "learning_rate"),
    ],
)
def test_conversion_failures(call, exc, message, note):
    with pytest.raises(exc) as info:
        call()
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{note}'"]


def test_zero_settings_are_refused_and_a_failed_fit_keeps_the_model(regression):
    x, y = regression
    for make, text in ((lambda: vml.HistGradientBoostingRegressor(max_iter=0), "`max_iter`: must be in [1, inf), got 0"),
                       (lambda: vml.GradientBoostingRegressor(0, 0.1, 3), "`n_estimators`: must be in [1, inf), got 0"),
                       (lambda: vml.GradientBoostingRegressor(5, 0.0, 3), "`learning_rate`: must be in (0, inf), got 0"),
                       (lambda: vml.GradientBoostingRegressor(5, 0.1, 0), "`max_depth`: must be in [1, inf), got 0")):
        with pytest.raises(ValueError) as info:
            make().fit(x, y)
        assert str(info.value) == "invalid parameter " + text
    model = vml.HistGradientBoostingRegressor(max_bins=2)
    model.fit(x, y)
    assert model.predict(x).shape == (400,)
    vml.HistGradientBoostingRegressor(max_bins=1)  # constructs; the library judges it at fit
    model = vml.HistGradientBoostingRegressor(max_iter=20)
    model.fit(x, y)
    before = model.predict(x)
    with pytest.raises(RuntimeError, match="^dimension mismatch: expected X has 400 samples, got y has 399 samples$"):
        model.fit(x, y[:-1])
    assert repr(model) == "HistGradientBoostingRegressor(fitted)"
    np.testing.assert_array_equal(model.predict(x), before)


def test_scores_match_scikit_learn(regression, classes):
    x, y = regression
    xc, yc = classes
    half = 200
    cases = [
        (vml.GradientBoostingRegressor(100, 0.1, 3), sk.GradientBoostingRegressor(random_state=0), x, y, 0.03),
        (vml.HistGradientBoostingRegressor(), sk.HistGradientBoostingRegressor(max_depth=6, early_stopping=False), x, y, 0.05),
        (vml.GradientBoostingClassifier(), sk.GradientBoostingClassifier(random_state=0), xc, yc, 0.05),
        (vml.HistGradientBoostingClassifier(), sk.HistGradientBoostingClassifier(max_depth=6, early_stopping=False), xc, yc, 0.05),
    ]
    for ours, theirs, xs, ys, tolerance in cases:
        ours.fit(xs[:half], ys[:half])
        # scikit-learn's OpenMP team spins against the library's workers in one process.
        with threadpool_limits(1):
            theirs.fit(xs[:half], ys[:half])
        assert ours.score(xs[half:], ys[half:]) >= theirs.score(xs[half:], ys[half:]) - tolerance


def test_boosting_classes_feed_the_estimator_entry_points(regression, classes):
    x, y = regression
    xc, yc = classes
    fitted = vml.HistGradientBoostingClassifier(max_iter=5)
    fitted.fit(xc, yc)
    before = fitted.predict(xc)
    search = vml.GridSearchCV(fitted, {"max_iter": [2, 4]}, cv=3)
    search.fit(xc, yc)
    np.testing.assert_array_equal(fitted.predict(xc), before)
    scores = vml.cross_val_score(vml.GradientBoostingRegressor(20), x, y, cv=3, scoring="r2")
    assert scores.shape == (3,) and np.all(scores > 0.5)
