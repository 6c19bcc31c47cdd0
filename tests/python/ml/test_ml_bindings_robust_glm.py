"""RANSACRegressor, TheilSenRegressor, PoissonRegressor and TweedieRegressor through Python:
agreement with scikit-learn where the algorithms match, fixed seeds, get_params, the
library's refusals and argument kinds."""

import numpy as np
import pytest
from sklearn.linear_model import PoissonRegressor as SkPoisson
from sklearn.linear_model import TweedieRegressor as SkTweedie
from sklearn.metrics import r2_score

import verided.ml as vml


@pytest.fixture(scope="module")
def counts():
    rng = np.random.default_rng(8)
    x = rng.normal(scale=0.5, size=(300, 3))
    y = rng.poisson(np.exp(x @ np.array([0.4, -0.3, 0.2]) + 0.5)).astype(np.float64)
    return x, y


@pytest.fixture(scope="module")
def outliers():
    rng = np.random.default_rng(9)
    x = rng.normal(size=(120, 2))
    y = x @ np.array([2.0, -1.0]) + 0.5 + rng.normal(scale=0.05, size=120)
    y[:10] += 40.0
    return x, y


def test_glms_match_scikit_learn(counts):
    x, y = counts
    poisson = vml.PoissonRegressor(alpha=0.1, max_iter=300)
    poisson.fit(x, y)
    sk = SkPoisson(alpha=0.1, max_iter=300).fit(x, y)
    np.testing.assert_allclose(poisson.predict(x), sk.predict(x), rtol=2e-3)
    tweedie = vml.TweedieRegressor(power=1.0, alpha=0.1, max_iter=300)
    tweedie.fit(x, y)
    np.testing.assert_allclose(tweedie.predict(x), poisson.predict(x), rtol=1e-12)
    # The library's Tweedie models all use the log link, whatever the power.
    for power in (0.0, 1.5):
        ours = vml.TweedieRegressor(power=power, alpha=0.5)
        ours.fit(x, y)
        theirs = SkTweedie(power=power, alpha=0.5, link="log").fit(x, y)
        np.testing.assert_allclose(ours.predict(x), theirs.predict(x), rtol=2e-3)
        # score is R² here (scikit-learn's GLMs score by deviance explained).
        assert ours.score(x, y) == pytest.approx(r2_score(y, theirs.predict(x)), abs=1e-3)


def test_robust_regressors_ignore_outliers_and_repeat(outliers):
    x, y = outliers
    clean = x @ np.array([2.0, -1.0]) + 0.5
    for cls in (vml.RANSACRegressor, vml.TheilSenRegressor):
        a, b = cls(), cls()
        assert repr(a) == f"{cls.__name__}(unfitted)"
        a.fit(x, y)
        b.fit(x, y)
        assert repr(a) == f"{cls.__name__}(fitted)"
        np.testing.assert_array_equal(a.predict(x), b.predict(x))  # fixed seed
        assert np.max(np.abs(a.predict(x) - clean)) < 0.5


def test_get_params_and_kinds():
    assert vml.RANSACRegressor().get_params() == vml.RANSACRegressor(100, True).get_params() == \
        {"fit_intercept": True, "max_trials": 100}
    assert list(vml.TweedieRegressor().get_params().items()) == [
        ("alpha", 1.0), ("fit_intercept", True), ("max_iter", 100), ("power", 0.0)]
    assert list(vml.PoissonRegressor(alpha=2).get_params().items()) == [
        ("alpha", 2.0), ("fit_intercept", True), ("max_iter", 100)]
    assert vml.TheilSenRegressor().get_params() == {"fit_intercept": True, "max_subpopulation": 10000}
    for make, error, name in [
        (lambda: vml.PoissonRegressor(max_iter=-1), OverflowError, "max_iter"),
        (lambda: vml.PoissonRegressor(fit_intercept=1), TypeError, "fit_intercept"),
        (lambda: vml.RANSACRegressor(max_trials=1.0), TypeError, "max_trials"),
        (lambda: vml.TweedieRegressor(power="1"), TypeError, "power"),
    ]:
        with pytest.raises(error) as err:
            make()
        assert f"while processing '{name}'" in err.value.__notes__


def test_library_refusals(counts):
    x, y = counts
    cases = [
        (vml.PoissonRegressor(), x[:3], np.array([1.0, -1.0, 2.0]),
         "invalid input: y must be non-negative for Poisson/Gamma/Tweedie with power >= 1"),
        (vml.TweedieRegressor(power=1.5), x[:3], np.array([1.0, -1.0, 2.0]),
         "invalid input: y must be non-negative for Poisson/Gamma/Tweedie with power >= 1"),
        (vml.TheilSenRegressor(), x[:1], y[:1], "invalid input: TheilSen requires at least 2 samples"),
        (vml.RANSACRegressor(max_trials=0), x, y,
         "convergence failed after 0 iterations: RANSAC could not find a valid consensus set"),
    ]
    for model, xs, ys, text in cases:
        with pytest.raises(RuntimeError) as err:
            model.fit(xs, ys)
        assert str(err.value) == text
        assert repr(model).endswith("(unfitted)")
    with pytest.raises(RuntimeError, match=r"^RANSACRegressor is not fitted yet -- call fit\(\) first$"):
        vml.RANSACRegressor().predict(x)
    with pytest.raises(RuntimeError, match=r"^Estimator is not fitted yet -- call fit\(\) first$"):
        vml.TweedieRegressor().score(x, y)
    # The robust regressors take part in the searches.
    search = vml.RandomizedSearchCV(vml.TweedieRegressor(), {"alpha": [0.1, 1.0]}, n_iter=2, cv=3, random_state=0)
    search.fit(x, y)
    assert search.best_params_["alpha"] in (0.1, 1.0)
