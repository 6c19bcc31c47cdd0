"""LinearRegression, RidgeClassifier and LogisticRegression through Python: agreement with
scikit-learn, the constructor's keywords and kinds, get_params order, not-fitted texts and
the library's refusals."""

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression as SkLinearRegression
from sklearn.linear_model import LogisticRegression as SkLogisticRegression
from sklearn.linear_model import RidgeClassifier as SkRidgeClassifier

import verided.ml as vml


@pytest.fixture(scope="module")
def regression():
    rng = np.random.default_rng(7)
    x = rng.normal(size=(120, 4))
    y = x @ np.array([1.5, -2.0, 0.25, 3.0]) + 0.7 + rng.normal(scale=0.1, size=120)
    return x, y


@pytest.fixture(scope="module")
def classification():
    rng = np.random.default_rng(11)
    x = rng.normal(size=(200, 3))
    y = (x @ np.array([1.0, -1.5, 0.5]) + 0.2 > 0).astype(np.float64)
    return x, y


@pytest.mark.parametrize("fit_intercept", [True, False])
def test_linear_regression_matches_scikit_learn(regression, fit_intercept):
    x, y = regression
    ours = vml.LinearRegression(fit_intercept=fit_intercept)
    assert repr(ours) == "LinearRegression(unfitted)"
    assert ours.fit(x, y) is ours
    assert repr(ours) == "LinearRegression(fitted)"
    theirs = SkLinearRegression(fit_intercept=fit_intercept).fit(x, y)
    np.testing.assert_allclose(ours.predict(x), theirs.predict(x), rtol=1e-8, atol=1e-8)
    assert ours.score(x, y) == pytest.approx(theirs.score(x, y), abs=1e-10)
    # Fortran order and a strided view read the same values.
    np.testing.assert_allclose(ours.predict(np.asfortranarray(x)), theirs.predict(x), rtol=1e-8, atol=1e-8)
    wide = np.zeros((x.shape[0], 8))
    wide[:, ::2] = x
    np.testing.assert_allclose(ours.predict(wide[:, ::2]), theirs.predict(x), rtol=1e-8, atol=1e-8)


def test_classifiers_agree_with_scikit_learn(classification):
    x, y = classification
    ridge = vml.RidgeClassifier(0.5, True)
    ridge.fit(x, y)
    sk_ridge = SkRidgeClassifier(alpha=0.5).fit(x, y)
    assert np.mean(ridge.predict(x) == sk_ridge.predict(x)) >= 0.99
    assert ridge.score(x, y) == pytest.approx(sk_ridge.score(x, y), abs=0.01)

    logistic = vml.LogisticRegression(c=2.0, max_iter=200)
    logistic.fit(x, y)
    sk_logistic = SkLogisticRegression(C=2.0, max_iter=200).fit(x, y)
    assert np.mean(logistic.predict(x) == sk_logistic.predict(x)) >= 0.98
    assert logistic.score(x, y) == pytest.approx(sk_logistic.score(x, y), abs=0.02)
    assert set(np.unique(logistic.predict(x))) <= {0.0, 1.0}


def test_get_params_orders_and_values():
    # The constructor's keywords: c (the library map's C), no fixed settings.
    assert list(vml.LogisticRegression().get_params().items()) == [
        ("c", 1.0), ("fit_intercept", True), ("max_iter", 100)]
    assert vml.LogisticRegression(2.0).get_params()["c"] == 2.0
    assert vml.LogisticRegression(c=3.0).get_params()["c"] == 3.0
    assert list(vml.RidgeClassifier(0.5, False).get_params().items()) == [("alpha", 0.5), ("fit_intercept", False)]
    assert vml.RidgeClassifier(alpha=1).get_params()["alpha"] == 1.0
    assert vml.LinearRegression().get_params() == {"fit_intercept": True}


@pytest.mark.parametrize(
    "make, error, note",
    [
        (lambda: vml.LogisticRegression(C=2.0), TypeError, None),
        (lambda: vml.LinearRegression(fit_intercept=1), TypeError, "while processing 'fit_intercept'"),
        (lambda: vml.RidgeClassifier(alpha="1.0"), TypeError, "while processing 'alpha'"),
        (lambda: vml.LogisticRegression(max_iter=-1), OverflowError, "while processing 'max_iter'"),
        (lambda: vml.LogisticRegression(max_iter=2**64), OverflowError, "while processing 'max_iter'"),
        (lambda: vml.LogisticRegression(max_iter=1.5), TypeError, "while processing 'max_iter'"),
    ],
)
def test_constructor_argument_errors(make, error, note):
    with pytest.raises(error) as err:
        make()
    if note is None:
        # The reference's `C` is this library's `c`: the message says so.
        assert str(err.value) == ("LogisticRegression.__new__() got an unexpected keyword argument 'C'; the keyword "
                                  "here is 'c'")
    else:
        assert note in getattr(err.value, "__notes__", [])


def test_not_fitted_texts(classification):
    x, y = classification
    for cls, score_text in [
        (vml.LinearRegression, "LinearRegression is not fitted yet -- call fit() first"),
        (vml.RidgeClassifier, "Estimator is not fitted yet -- call fit() first"),
        (vml.LogisticRegression, "Estimator is not fitted yet -- call fit() first"),
    ]:
        model = cls()
        with pytest.raises(RuntimeError, match=f"^{cls.__name__} is not fitted yet -- call fit\\(\\) first$"):
            model.predict(x)
        with pytest.raises(RuntimeError) as err:
            model.score(x, y)
        assert str(err.value) == score_text


def test_library_refusals_and_kept_model(regression):
    x, y = regression
    cases = [
        (vml.LogisticRegression(max_iter=0), x, y, "invalid parameter `max_iter`: must be > 0"),
        (vml.LogisticRegression(c=0.0), x, y, "invalid parameter `C`: must be > 0"),
        (vml.LogisticRegression(c=-1.0, max_iter=0), x, y, "invalid parameter `C`: must be > 0"),
        (vml.LinearRegression(), x[:3], y[:2], "dimension mismatch: expected X has 3 samples, got y has 2 samples"),
        (vml.LinearRegression(), x[:0], y[:0], "invalid input: X has 0 samples"),
    ]
    for model, xs, ys, text in cases:
        with pytest.raises(RuntimeError) as err:
            model.fit(xs, ys)
        assert str(err.value) == text
    model = vml.LinearRegression()
    model.fit(x, y)
    before = model.predict(x)
    with pytest.raises(RuntimeError):
        model.fit(x[:3], y[:2])
    np.testing.assert_array_equal(model.predict(x), before)
    assert model.score(x, np.full(len(y), 4.0)) == 0.0


def test_array_kinds_are_not_coerced(regression):
    x, y = regression
    model = vml.LinearRegression()
    for bad, error, text in [
        (x.astype(np.complex128), TypeError,
         "expected a real numeric array or a nested list of numbers, got ndarray of dtype complex128"),
        ([["a", "b"]], TypeError,
         "expected a real numeric array or a nested list of numbers, got list of dtype <U1"),
        (x[:, 0].copy(), ValueError, "expected a 2-D array, got a 1-D array of shape (120,) "
         "(reshape a single feature with x.reshape(-1, 1), a single sample with x.reshape(1, -1))"),
    ]:
        with pytest.raises(error) as err:
            model.fit(bad, y)
        assert str(err.value) == text
        assert "while processing 'x'" in err.value.__notes__
    model.fit(x=x, y=y)
    with pytest.raises(TypeError, match=r"^LinearRegression.fit\(\) got an unexpected keyword argument 'X'; the "
                                        r"keyword here is 'x'$"):
        model.fit(X=x, y=y)
