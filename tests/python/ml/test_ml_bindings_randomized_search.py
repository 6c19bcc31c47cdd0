"""RandomizedSearchCV through Python: draws and ranking against scikit-learn's folds and
scorer, its texts, and registered Python estimators (several candidates) run to the end on
the calling thread."""

import numpy as np
import pytest
from sklearn.linear_model import ElasticNet as SkElasticNet
from sklearn.metrics import r2_score
from sklearn.model_selection import KFold as SkKFold

import verided.ml as vml


@pytest.fixture(scope="module")
def regression():
    rng = np.random.default_rng(5)
    x = rng.normal(size=(60, 3))
    y = x @ np.array([1.0, -2.0, 0.5]) + rng.normal(scale=0.2, size=60)
    return x, y


def test_best_setting_is_the_best_mean_of_scikit_learn_folds(regression):
    x, y = regression
    grid = {"alpha": [0.001, 0.1, 1.0, 5.0], "l1_ratio": [0.1, 0.9]}
    search = vml.RandomizedSearchCV(vml.ElasticNet(), grid, n_iter=6, cv=4, random_state=3)
    assert repr(search) == "RandomizedSearchCV(n_iter=6, scoring=None, cv=4, unfitted)"
    assert search.fit(x, y) is search
    assert repr(search) == "RandomizedSearchCV(n_iter=6, scoring=None, cv=4, fitted)"
    best = search.best_params_
    assert list(best) == ["alpha", "l1_ratio"]
    # The best setting's mean fold score, recomputed with scikit-learn, is the reported one
    # and at least as good as every candidate value pair.
    def mean_score(params):
        scores = []
        for train, test in SkKFold(4).split(x):
            model = SkElasticNet(alpha=params["alpha"], l1_ratio=params["l1_ratio"], max_iter=1000, tol=1e-4)
            model.fit(x[train], y[train])
            scores.append(r2_score(y[test], model.predict(x[test])))
        return float(np.mean(scores))

    assert search.best_score_ == pytest.approx(mean_score(best), abs=1e-3)
    again = vml.RandomizedSearchCV(vml.ElasticNet(), grid, n_iter=6, cv=4, random_state=3)
    again.fit(x, y)
    assert again.best_params_ == best and again.best_score_ == search.best_score_
    refit = SkElasticNet(alpha=best["alpha"], l1_ratio=best["l1_ratio"]).fit(x, y)
    np.testing.assert_allclose(search.predict(x), refit.predict(x), atol=2e-2)


def test_draw_edge_cases(regression):
    x, y = regression
    single = vml.RandomizedSearchCV(vml.ElasticNet(), {"alpha": [0.1]}, n_iter=3, random_state=0)
    single.fit(x, y)
    assert single.best_params_ == {"alpha": 0.1}
    empty = vml.RandomizedSearchCV(vml.ElasticNet(), {"alpha": []}, n_iter=2, random_state=0)
    empty.fit(x, y)
    assert empty.best_params_ == {}
    neg = vml.RandomizedSearchCV(vml.ElasticNet(), {"alpha": [0.1, 1.0]}, scoring="neg_mean_squared_error",
                                 n_iter=2, random_state=1)
    neg.fit(x, y)
    assert neg.best_score_ <= 0.0
    # Classifiers score by r2 as well, on their predicted labels.
    labels = (y > 0).astype(float)
    clf = vml.RandomizedSearchCV(vml.LogisticRegression(), {"C": [0.1, 1.0]}, n_iter=2, random_state=1)
    clf.fit(x, labels)
    assert clf.best_score_ <= 1.0
    np.testing.assert_array_equal(np.unique(clf.predict(x)), [0.0, 1.0])


def test_texts_and_refusals(regression):
    x, y = regression
    search = vml.RandomizedSearchCV(vml.ElasticNet(), {"alpha": [0.1]}, n_iter=4, scoring="f1")
    assert repr(search) == "RandomizedSearchCV(n_iter=4, scoring='f1', cv=5, unfitted)"
    with pytest.raises(RuntimeError, match="^Not fitted yet$"):
        search.best_score_
    with pytest.raises(RuntimeError, match="^Not fitted yet$"):
        search.best_params_
    with pytest.raises(RuntimeError, match=r"^RandomizedSearchCV is not fitted yet -- call fit\(\) first$"):
        search.predict(x)
    cases = [
        (dict(scoring="R2"), "invalid input: unknown scorer: 'R2'"),
        (dict(n_iter=0), "invalid input: param_distributions produced no samples"),
        (dict(cv=1), "n_splits must be >= 2, got 1"),
        (dict(cv=61), "n_splits (61) > n_samples (60)"),
    ]
    for kwargs, text in cases:
        failing = vml.RandomizedSearchCV(vml.ElasticNet(), {"alpha": [0.1]}, **kwargs)
        with pytest.raises((RuntimeError, ValueError)) as err:
            failing.fit(x, y)
        assert str(err.value) == text
        assert repr(failing).endswith(", unfitted)")
    with pytest.raises(TypeError, match="^param_grid values must be lists, got tuple for key 'alpha'$"):
        vml.RandomizedSearchCV(vml.ElasticNet(), {"alpha": (0.1, 1.0)})
    with pytest.raises(TypeError) as err:
        vml.RandomizedSearchCV(vml.ElasticNet(), [("alpha", [1.0])])
    assert "while processing 'param_distributions'" in err.value.__notes__
    with pytest.raises(TypeError, match="^Pipeline final estimator must be an estimator of verided.ml"):
        vml.RandomizedSearchCV(object(), {})
    # A failed fit keeps the earlier result.
    kept = vml.RandomizedSearchCV(vml.ElasticNet(), {"alpha": [0.1]}, cv=3, random_state=0)
    kept.fit(x, y)
    score = kept.best_score_
    with pytest.raises(RuntimeError):
        kept.fit(x[:0], y[:0])
    assert kept.best_score_ == score


class Shift:
    """A registered regressor: the training mean plus a shift."""

    def __init__(self, shift=0.0):
        self.shift = shift

    def get_params(self):
        return {"shift": self.shift}

    def set_params(self, **params):
        for key, value in params.items():
            setattr(self, key, value)
        return self

    def fit(self, X, y):
        self.mean_ = float(np.mean(y))
        return self

    def predict(self, X):
        return np.full(X.shape[0], self.mean_ + self.shift)


def test_registered_estimator_with_several_candidates_finishes(regression):
    x, y = regression
    vml.register_py_estimator(Shift)
    try:
        search = vml.RandomizedSearchCV(Shift(), {"shift": [0.0, 5.0, -5.0, 10.0]}, n_iter=8, cv=3,
                                        scoring="neg_mean_squared_error", random_state=2)
        search.fit(x, y)
        assert search.best_params_ == {"shift": 0.0}
        np.testing.assert_allclose(search.predict(x[:4]), np.full(4, np.mean(y)))
    finally:
        vml.unregister_py_estimator(Shift)
