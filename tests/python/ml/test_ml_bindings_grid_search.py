"""GridSearchCV, cross_val_score and user-registered estimators through Python: the search
on scikit-learn's unshuffled folds and scorer, the grid's conversion and order, the texts,
and registered Python estimators in the composites (which must finish, on the calling
thread)."""

import threading

import numpy as np
import pytest
from sklearn.metrics import mean_squared_error
from sklearn.model_selection import KFold as SkKFold

from verided import _verided
import verided.ml as vml


@pytest.fixture(scope="module")
def regression():
    rng = np.random.default_rng(3)
    x = rng.normal(size=(80, 4))
    y = x @ np.array([2.0, -1.0, 0.5, 0.0]) + rng.normal(scale=0.3, size=80)
    return x, y


class Mean:
    """A registered regressor predicting the training mean plus an offset."""

    def __init__(self, offset=0.0):
        self.offset = offset

    def get_params(self):
        return {"offset": self.offset}

    def set_params(self, **params):
        for key, value in params.items():
            setattr(self, key, value)
        return self

    def fit(self, X, y):
        self.mean_ = float(np.mean(y))
        return self

    def predict(self, X):
        return [self.mean_ + self.offset] * X.shape[0]


@pytest.fixture
def registered():
    vml.register_py_estimator(Mean)
    yield Mean
    vml.unregister_py_estimator(Mean)


def test_search_scores_scikit_learns_unshuffled_folds(regression):
    # Each candidate's folds are refitted here with the same class and scored by scikit-learn.
    x, y = regression
    grid = {"alpha": [0.01, 0.1, 1.0], "l1_ratio": [0.2, 0.8]}
    ours = vml.GridSearchCV(vml.ElasticNet(), grid, scoring="neg_mean_squared_error", cv=4)
    assert repr(ours) == "GridSearchCV(scoring='neg_mean_squared_error', cv=4, unfitted)"
    assert ours.fit(x, y) is ours
    assert repr(ours).endswith(", fitted)")
    results = ours.cv_results_
    assert [list(r) for r in results] == [["params", "mean_test_score", "std_test_score", "rank"]] * 6
    for r in results:
        folds = []
        for train, test in SkKFold(4).split(x):
            est = vml.ElasticNet(**r["params"])
            est.fit(x[train], y[train])
            folds.append(-mean_squared_error(y[test], est.predict(x[test])))
        assert r["mean_test_score"] == pytest.approx(np.mean(folds), rel=1e-12)
        assert r["std_test_score"] == pytest.approx(np.std(folds), rel=1e-9)
    means = [r["mean_test_score"] for r in results]
    assert [r["rank"] for r in results] == list(np.argsort(np.argsort(-np.array(means), kind="stable")) + 1)
    best = next(r for r in results if r["rank"] == 1)
    assert best["params"] == ours.best_params_ and best["mean_test_score"] == ours.best_score_
    refit = vml.ElasticNet(**ours.best_params_)
    refit.fit(x, y)
    np.testing.assert_array_equal(ours.predict(x), refit.predict(x))


@pytest.mark.parametrize("search", ["grid", "randomized"])
def test_without_scoring_a_search_scores_by_the_estimators_own_measure(search):
    # A classifier is searched by accuracy and a regressor by R², as the reference's default.
    from sklearn.datasets import load_breast_cancer, load_diabetes
    from sklearn.linear_model import LogisticRegression as SkLogistic, Ridge as SkRidge
    from sklearn.model_selection import GridSearchCV as SkGrid, StratifiedKFold
    from sklearn.preprocessing import StandardScaler
    cases = [(load_breast_cancer(return_X_y=True), vml.LogisticRegression, SkLogistic, {"C": [0.01, 0.1, 1.0]}),
             (load_diabetes(return_X_y=True), vml.Ridge, SkRidge, {"alpha": [0.1, 1.0, 10.0]})]
    for (x, y), ours_class, their_class, grid in cases:
        x = StandardScaler().fit_transform(x)
        y = y.astype(float)
        if search == "grid":
            ours = vml.GridSearchCV(ours_class(), grid, cv=5)
        else:
            ours = vml.RandomizedSearchCV(ours_class(), grid, n_iter=3, cv=5, random_state=0)
        assert ours.get_params(deep=False)["scoring"] is None
        ours.fit(x, y)
        folds = StratifiedKFold(5) if ours_class is vml.LogisticRegression else 5
        theirs = SkGrid(their_class(max_iter=5000) if their_class is SkLogistic else their_class(), grid, cv=folds)
        theirs.fit(x, y)
        # The same measure: every candidate's mean lies where that measure lies, and a
        # classifier's is a share of right labels.
        best = ours.best_score_
        if ours_class is vml.LogisticRegression:
            assert 0.9 < best <= 1.0 and abs(best - theirs.best_score_) < 0.05
        else:
            assert 0.3 < best < 0.6 and abs(best - theirs.best_score_) < 0.05


def test_candidates_follow_key_order_and_values_keep_their_kind(regression, registered):
    x, y = regression
    gs = vml.GridSearchCV(vml.ElasticNet(), {"fit_intercept": [True, False], "alpha": [1.0, 2.0]}, cv=3)
    gs.fit(x, y)
    assert [r["params"] for r in gs.cv_results_] == [
        {"alpha": 1.0, "fit_intercept": True},
        {"alpha": 1.0, "fit_intercept": False},
        {"alpha": 2.0, "fit_intercept": True},
        {"alpha": 2.0, "fit_intercept": False},
    ]
    assert sorted(r["rank"] for r in gs.cv_results_) == [1, 2, 3, 4]
    mixed = vml.GridSearchCV(registered(), {"k": [True, 1, 1.0, 2**70, "rbf", None, np.int64(4), np.float64(0.5)]}, cv=2)
    mixed.fit(x, y)  # a key the registered class stores but never reads: eight equal candidates
    values = [r["params"]["k"] for r in mixed.cv_results_]
    assert [type(v) for v in values] == [bool, int, float, float, str, type(None), int, float]
    assert values[3] == float(2**70)
    assert [r["rank"] for r in mixed.cv_results_] == list(range(1, 9))  # ties keep candidate order
    empty = vml.GridSearchCV(vml.ElasticNet(), {}, cv=2)
    empty.fit(x, y)
    assert empty.best_params_ == {} and len(empty.cv_results_) == 1


@pytest.mark.parametrize(
    "grid, exc, text",
    [
        ({"alpha": (0.1, 1.0)}, TypeError, "param_grid values must be lists, got tuple for key 'alpha'"),
        ({"alpha": [{}]}, TypeError, "unsupported parameter value type: dict"),
        ({"alpha": [object()]}, TypeError, "unsupported parameter value type: object"),
        ({1: [1.0]}, TypeError, "is not an instance of 'str'"),
    ],
)
def test_grid_refusals(grid, exc, text):
    with pytest.raises(exc, match=text.replace("(", r"\(").replace(")", r"\)")):
        vml.GridSearchCV(vml.ElasticNet(), grid)


@pytest.mark.parametrize("search", ["grid", "randomized"])
@pytest.mark.parametrize(
    "make, grid, takes",
    [
        (vml.ElasticNet, {"alphaa": [0.1]}, "alpha, fit_intercept, l1_ratio, max_iter"),
        (vml.ElasticNet, {"alpha": [0.1], "l1ratio": [0.5]}, "alpha, fit_intercept, l1_ratio, max_iter"),
        (vml.Ridge, {"Alpha": [1.0]}, None),
        (vml.DecisionTreeClassifier, {"max_depht": [2]}, None),
        (vml.SVC, {"C": [1.0], "gama": [0.1]}, None),
    ],
)
def test_a_key_the_estimator_does_not_take_is_refused_with_the_keys_it_takes(make, grid, takes, search):
    misspelt = next(k for k in grid if k not in make().get_params() and k != "gamma")
    with pytest.raises(ValueError) as info:
        if search == "grid":
            vml.GridSearchCV(make(), grid)
        else:
            vml.RandomizedSearchCV(make(), grid, n_iter=2)
    text = str(info.value)
    assert text.startswith(f"invalid parameter `{misspelt}`: no such parameter; the estimator takes ")
    if takes is not None:
        assert text.endswith(takes)
    # Every key it lists is one the search tunes.
    for key in text.rsplit("takes ", 1)[1].split(", "):
        vml.GridSearchCV(make(), {key: []})


def test_keys_outside_get_params_that_the_estimator_takes_are_tuned(regression):
    x, y = regression
    labels = (y > np.median(y)).astype(np.float64)
    gs = vml.GridSearchCV(vml.SVC(), {"gamma": [0.01, 0.5], "kernel": ["rbf"]}, scoring="accuracy", cv=3)
    gs.fit(x, labels)
    from sklearn.model_selection import GridSearchCV as SkGridSearchCV
    from sklearn.svm import SVC as SkSVC
    # A classifier's integer cv means unshuffled stratified folds, as in the reference.
    ref = SkGridSearchCV(SkSVC(), {"gamma": [0.01, 0.5], "kernel": ["rbf"]}, scoring="accuracy", cv=3)
    ref.fit(x, labels)
    scores = [r["mean_test_score"] for r in gs.cv_results_]
    np.testing.assert_allclose(scores, ref.cv_results_["mean_test_score"], atol=1e-12)
    assert scores[0] != scores[1]


def test_constructor_refuses_estimators_it_cannot_adapt():
    for obj in (vml.StandardScaler(), object()):
        name = type(obj).__name__
        with pytest.raises(TypeError) as err:
            vml.GridSearchCV(obj, {})
        assert str(err.value) == (
            "Pipeline final estimator must be an estimator of verided.ml or a class registered via "
            f"`verided.ml.register_py_estimator`. Got '{name}'. Register a custom class with: "
            f"`verided.ml.register_py_estimator({name})` \u2014 the class must define fit(self, X, y) and predict(self, X)."
        )
    with pytest.raises(TypeError) as err:
        vml.GridSearchCV(vml.ElasticNet(), [])
    assert "while processing 'param_grid'" in err.value.__notes__[0]


def test_fit_failures_keep_the_last_result(regression):
    x, y = regression
    fresh = vml.GridSearchCV(vml.ElasticNet(), {"alpha": [0.1]})
    for read in (lambda: fresh.best_score_, lambda: fresh.best_params_, lambda: fresh.cv_results_):
        with pytest.raises(RuntimeError, match="^GridSearchCV is not fitted yet$"):
            read()
    with pytest.raises(RuntimeError, match=r"^GridSearchCV is not fitted yet -- call fit\(\) first$"):
        fresh.predict(x)
    with pytest.raises(ValueError, match="^n_splits must be >= 2, got 1$"):
        vml.GridSearchCV(vml.ElasticNet(), {"alpha": [0.1]}, cv=1).fit(x, y)
    with pytest.raises(ValueError, match=r"^n_splits \(5\) > n_samples \(3\)$"):
        fresh.fit(x[:3], y[:3])
    with pytest.raises(RuntimeError, match="^invalid input: unknown scorer: 'nope'$"):
        vml.GridSearchCV(vml.ElasticNet(), {}, scoring="nope").fit(x, y)
    with pytest.raises(RuntimeError, match="^invalid input: param_grid is empty$"):
        vml.GridSearchCV(vml.ElasticNet(), {"alpha": []}).fit(x, y)
    fresh.fit(x, y)
    first = fresh.best_score_
    with pytest.raises(RuntimeError, match="^dimension mismatch: expected X has 80 samples, got y has 79 samples$"):
        fresh.fit(x, y[:-1])
    assert fresh.best_score_ == first


def test_the_estimator_is_copied_at_construction(regression):
    x, y = regression
    est = vml.ElasticNet(alpha=0.5)
    gs = vml.GridSearchCV(est, {})
    est.fit(x, y)
    gs.fit(x, y)
    assert repr(est) == "ElasticNet(fitted)" and gs.best_params_ == {}
    alone = vml.GridSearchCV(vml.ElasticNet(alpha=0.5), {})
    alone.fit(x, y)
    assert gs.best_score_ == alone.best_score_


def test_registry_functions():
    @vml.register_py_estimator
    class OnlyTransform:
        def fit(self, X, y=None):
            return self

        def transform(self, X):
            return X

    try:
        assert id(OnlyTransform) in vml.registered_estimator_ids()
        with pytest.raises(TypeError, match="^Pipeline final estimator must be"):
            vml.GridSearchCV(OnlyTransform(), {})
    finally:
        assert vml.unregister_py_estimator(OnlyTransform) is True
    assert vml.unregister_py_estimator(OnlyTransform) is False
    for bad, text in [
        (OnlyTransform(), "register_estimator: argument must be a class"),
        (type("NoFit", (), {"predict": lambda s, X: X}), "register_estimator: class must define a fit(self, X, y=None) method"),
        (type("FitOnly", (), {"fit": lambda s, X, y=None: s}), "register_estimator: class must define predict(self, X) and/or transform(self, X)"),
    ]:
        with pytest.raises(TypeError) as err:
            vml.register_py_estimator(bad)
        assert str(err.value) == text
    with pytest.raises(TypeError, match="^unregister_estimator: argument must be a class$"):
        vml.unregister_py_estimator(1)


def test_registered_estimator_with_many_candidates_finishes(regression, registered):
    x, y = regression
    done = {}

    def run():
        gs = vml.GridSearchCV(registered(), {"offset": [3.0, 0.0, -3.0, 5.0]}, scoring="neg_mean_squared_error", cv=4)
        gs.fit(x, y)
        done["gs"] = gs

    worker = threading.Thread(target=run, daemon=True)
    worker.start()
    worker.join(timeout=60)
    assert not worker.is_alive(), "the search over a registered estimator did not finish"
    gs = done["gs"]
    assert gs.best_params_ == {"offset": 0.0}
    np.testing.assert_allclose(gs.predict(x[:3]), [np.mean(y)] * 3)


def test_subclass_of_registered_class_is_accepted_and_wrapper_errors_are_texts(regression, registered):
    x, y = regression

    class Sub(registered):
        pass

    vml.GridSearchCV(Sub(), {}).fit(x, y)

    class Column(registered):
        def predict(self, X):
            return X[:, :1]

    with pytest.raises(RuntimeError, match=r"Column.predict\(\) must return a 1-D numpy.ndarray \(n_samples,\) of float64: expected 1-D array$"):
        vml.GridSearchCV(Column(), {}, cv=2).fit(x, y)

    class Raising(registered):
        def fit(self, X, y):
            raise ValueError("no data today")

    with pytest.raises(RuntimeError, match=r"^invalid input: Raising.fit\(\) raised: no data today$"):
        vml.GridSearchCV(Raising(), {}, cv=2).fit(x, y)

    class ReturnsNone(registered):
        def fit(self, X, y):
            return None

    with pytest.raises(RuntimeError, match=r"ReturnsNone.fit\(\) must return an object with a predict\(\) method \(sklearn returns self\)$"):
        vml.GridSearchCV(ReturnsNone(), {}, cv=2).fit(x, y)


def test_registered_estimator_without_set_params_is_copied(regression, registered):
    x, y = regression

    class Plain:
        def __init__(self):
            self.offset = 0.0

        def fit(self, X, y):
            self.mean_ = float(np.mean(y))
            return self

        def predict(self, X):
            return np.full(X.shape[0], self.mean_ + self.offset)

    vml.register_py_estimator(Plain)
    try:
        original = Plain()
        gs = vml.GridSearchCV(original, {"offset": [3.0, 0.0]}, scoring="neg_mean_squared_error", cv=2)
        gs.fit(x, y)
        assert gs.best_params_ == {"offset": 0.0} and original.offset == 0.0
    finally:
        vml.unregister_py_estimator(Plain)


def test_cross_val_score_dispatch(regression, registered):
    x, y = regression
    est = vml.ElasticNet(alpha=0.1)
    scores = vml.cross_val_score(est, x, y, cv=4, scoring="r2")
    assert scores.shape == (4,) and scores.dtype == np.float64
    np.testing.assert_array_equal(scores, vml.cross_val_score(est, x, y, cv=4, scoring="r2"))
    assert repr(est) == "ElasticNet(unfitted)"
    assert np.all(scores > 0.8)
    for refused in (vml.OneClassSVM(), registered()):
        with pytest.raises(TypeError, match="^cross_val_score requires a built-in classifier or regressor of verided.ml; got '"):
            vml.cross_val_score(refused, x, y)
    with pytest.raises(ValueError, match="^n_splits must be >= 2, got 1$"):
        vml.cross_val_score(est, x, y, cv=1)
    with pytest.raises(RuntimeError, match="^invalid input: unknown scorer: 'nope'$"):
        vml.cross_val_score(est, x, y, scoring="nope")
    labels = (y > 0).astype(np.float64)
    acc = vml.cross_val_score(vml.Perceptron(), x, labels, cv=3)
    assert np.all((acc >= 0) & (acc <= 1))
    assert "cross_val_score" in vml.__all__ and vml.cross_val_score is _verided.cross_val_score
