"""Bagging, AdaBoost, extra-trees, stacking and voting classes from Python: parameters and
representations, scores beside scikit-learn's counterparts on the same arrays, the fit
refusals with their texts, and the earlier model kept after a failed refit."""

import numpy as np
import pytest
from sklearn import ensemble as skens
from sklearn.metrics import accuracy_score, r2_score

import verided.ml as vml

RNG = np.random.default_rng(3)
XR = RNG.normal(size=(200, 4))
YR = XR[:, 0] * 2.0 + np.sin(XR[:, 1] * 2) + 0.1 * RNG.normal(size=200)
XC = RNG.normal(size=(200, 3))
YC = ((XC[:, 0] + XC[:, 1] > 0).astype(float) + (XC[:, 2] > 0.8)).astype(float)  # three classes


def test_defaults_params_and_reprs():
    # get_params shows the constructor's keywords with their values.
    cases = [
        (vml.BaggingRegressor(max_depth=4, random_state=7),
         {"max_depth": 4, "max_features": 1.0, "max_samples": 1.0, "n_estimators": 10, "random_state": 7}),
        (vml.BaggingClassifier(),
         {"max_depth": None, "max_features": 1.0, "max_samples": 1.0, "n_estimators": 10, "random_state": None}),
        (vml.AdaBoostRegressor(), {"learning_rate": 1.0, "max_depth": 3, "n_estimators": 50, "random_state": None}),
        (vml.AdaBoostClassifier(), {"learning_rate": 1.0, "max_depth": 1, "n_estimators": 50, "random_state": None}),
        (vml.ExtraTreesRegressor(),
         {"max_depth": None, "min_samples_split": 2, "n_estimators": 100, "random_state": None}),
        (vml.StackingRegressor(),
         {"cv": 5, "estimators": [(3, 2), (5, 2)], "final_estimator": (3, 2), "passthrough": False}),
        (vml.StackingClassifier(),
         {"cv": 5, "estimators": [(3, 2), (5, 2)], "final_estimator": (3, 2), "passthrough": False}),
        (vml.VotingRegressor(), {"estimators": [(2, 2), (3, 2), (5, 2)], "weights": None}),
        (vml.VotingClassifier(), {"estimators": [(1, 2), (3, 2), (5, 2)], "weights": None}),
    ]
    for obj, params in cases:
        got = obj.get_params()
        assert got == params and list(got) == sorted(params)
        assert type(obj).__module__ == "verided.ml"
    assert repr(vml.StackingClassifier(cv=3)) == "StackingClassifier(cv=3, unfitted)"
    assert repr(vml.VotingClassifier(estimators=[])) == "VotingClassifier(n_estimators=0, unfitted)"
    assert repr(vml.BaggingClassifier()) == "BaggingClassifier(unfitted)"
    assert vml.AdaBoostRegressor.__text_signature__ == "(n_estimators=50, learning_rate=1.0, max_depth=3, random_state=None)"
    assert vml.AdaBoostClassifier.__text_signature__ == "(n_estimators=50, learning_rate=1.0, max_depth=1, random_state=None)"
    assert vml.ExtraTreesRegressor.__doc__.startswith("Extra-Trees regressor.")
    assert vml.VotingClassifier.__doc__.startswith("Voting classifier: combines predictions")


def test_argument_refusals():
    for cls in (vml.AdaBoostRegressor, vml.AdaBoostClassifier):
        with pytest.raises(TypeError) as info:
            cls(max_depth=None)
        assert "while processing 'max_depth'" in info.value.__notes__
    for cls in (vml.BaggingRegressor, vml.BaggingClassifier, vml.ExtraTreesRegressor):
        cls(max_depth=None, n_estimators=0)
    with pytest.raises(OverflowError):
        vml.BaggingRegressor(n_estimators=-1)
    for cls in (vml.StackingRegressor, vml.VotingClassifier):
        with pytest.raises(TypeError) as info:
            cls(estimators=[[3, 2]])
        assert "while processing 'estimators'" in info.value.__notes__
        with pytest.raises(ValueError) as info:
            cls(estimators=[(3, 2, 1)])
        assert str(info.value) == "expected tuple of length 2, but got tuple of length 3"
        with pytest.raises(TypeError):
            cls(estimators="ab")
        with pytest.raises(OverflowError):
            cls(estimators=[(3, -2)])
    vml.StackingClassifier(estimators=[(None, 2)], final_estimator=(None, 4), cv=1)
    with pytest.raises(TypeError):
        vml.StackingClassifier(final_estimator=[3, 2])


REGRESSORS = [
    (lambda: vml.BaggingRegressor(random_state=0), lambda: skens.BaggingRegressor(random_state=0)),
    (lambda: vml.AdaBoostRegressor(random_state=0), lambda: skens.AdaBoostRegressor(random_state=0)),
    # Each extra tree sees a fixed subset of ceil(sqrt(n)) columns, where scikit-learn draws
    # columns per split; the scores are not comparable on few columns.
    (lambda: vml.ExtraTreesRegressor(random_state=0, n_estimators=50), None),
    (lambda: vml.StackingRegressor(), None),
    (lambda: vml.VotingRegressor(), None),
]


@pytest.mark.parametrize("make, make_ref", REGRESSORS)
def test_regressors_score_like_sklearn(make, make_ref):
    train, test = slice(0, 150), slice(150, 200)
    model = make()
    assert model.fit(XR[train], YR[train]) is model
    assert repr(model).endswith("(fitted)")
    predicted = model.predict(XR[test])
    assert predicted.dtype == np.float64 and predicted.shape == (50,)
    ours = model.score(XR[test], YR[test])
    assert ours == pytest.approx(r2_score(YR[test], predicted))
    assert ours > 0.5
    if make_ref is not None:
        ref = make_ref().fit(XR[train], YR[train]).score(XR[test], YR[test])
        assert ours > ref - 0.15


CLASSIFIERS = [
    (lambda: vml.BaggingClassifier(random_state=0), lambda: skens.BaggingClassifier(random_state=0)),
    (lambda: vml.AdaBoostClassifier(random_state=0), lambda: skens.AdaBoostClassifier(random_state=0)),
    (lambda: vml.StackingClassifier(), None),
    (lambda: vml.VotingClassifier(), None),
]


@pytest.mark.parametrize("make, make_ref", CLASSIFIERS)
def test_classifiers_score_like_sklearn(make, make_ref):
    train, test = slice(0, 150), slice(150, 200)
    model = make()
    model.fit(XC[train], YC[train])
    predicted = model.predict(XC[test])
    assert set(np.unique(predicted)) <= {0.0, 1.0, 2.0}
    ours = model.score(XC[test], YC[test])
    assert ours == pytest.approx(accuracy_score(YC[test], predicted))
    assert ours > 0.6
    if make_ref is not None:
        assert ours > make_ref().fit(XC[train], YC[train]).score(XC[test], YC[test]) - 0.15


def test_seeded_fits_repeat():
    for make in (lambda: vml.ExtraTreesRegressor(random_state=0, n_estimators=20),
                 lambda: vml.BaggingRegressor(random_state=5)):
        a, b = make(), make()
        a.fit(XR, YR)
        b.fit(XR, YR)
        assert np.array_equal(a.predict(XR), b.predict(XR))


@pytest.mark.parametrize(
    "model, x, y, message",
    [(vml.BaggingRegressor(max_samples=0.0), XR, YR,
      "invalid input: bagged tree 0 failed: invalid input: X has 0 samples"),
     (vml.AdaBoostClassifier(), XC, np.ones(200), "invalid input: AdaBoost requires at least 2 classes"),
     (vml.StackingRegressor(estimators=[]), XR, YR,
      "invalid input: StackingRegressor requires at least one base estimator"),
     (vml.StackingClassifier(estimators=[]), XC, YC,
      "invalid input: StackingClassifier requires at least one base estimator"),
     (vml.StackingClassifier(cv=1), XC, YC, "invalid parameter `cv`: must be >= 2"),
     (vml.VotingClassifier(estimators=[]), XC, YC, "invalid input: VotingClassifier requires at least one estimator"),
     (vml.VotingRegressor(estimators=[]), XR, YR, "invalid input: VotingRegressor requires at least one estimator"),
     (vml.VotingClassifier(weights=[1.0, 2.0]), XC, YC,
      "invalid input: weights length (2) must match estimators length (3)"),
     (vml.BaggingClassifier(), XC, YC[:10], "dimension mismatch: expected X has 200 samples, got y has 10 samples")],
)
def test_fit_refusals(model, x, y, message):
    with pytest.raises(RuntimeError) as info:
        model.fit(x, y)
    assert str(info.value) == message
    assert repr(model).endswith("unfitted)")


@pytest.mark.parametrize("make", [vml.BaggingClassifier, vml.StackingClassifier, vml.VotingClassifier,
                                  vml.AdaBoostClassifier])
def test_failed_refit_keeps_model_and_columns_checked(make):
    model = make()
    model.fit(XC, YC)
    before = model.predict(XC)
    with pytest.raises(RuntimeError):
        model.fit(XC[:0], YC[:0])
    assert repr(model).endswith("fitted)")
    assert np.array_equal(model.predict(XC), before)
    with pytest.raises(RuntimeError, match="dimension mismatch"):
        model.predict(XC[:, :2])


@pytest.mark.parametrize("cls", [vml.StackingClassifier, vml.VotingClassifier, vml.StackingRegressor,
                                 vml.BaggingRegressor])
def test_not_fitted_texts(cls):
    obj = cls()
    with pytest.raises(RuntimeError) as info:
        obj.predict(XC)
    assert str(info.value) == f"{cls.__name__} is not fitted yet -- call fit() first"
    with pytest.raises(RuntimeError) as info:
        obj.score(XC, YC)
    own = cls in (vml.StackingClassifier, vml.VotingClassifier)
    assert str(info.value) == (f"{cls.__name__} is not fitted yet -- call fit() first" if own
                               else "Estimator is not fitted yet -- call fit() first")


def test_voting_rules():
    one_class = vml.VotingClassifier()
    one_class.fit(XC, np.full(200, 2.0))
    assert np.all(one_class.predict(XC) == 2.0)
    clf = vml.VotingClassifier()
    clf.fit(XC, YC)
    assert repr(clf) == "VotingClassifier(n_estimators=3, fitted)"
    # score pairs up to the shorter length and divides by len(y)
    assert clf.score(XC[:50], YC) == pytest.approx(np.sum(clf.predict(XC[:50]) == YC[:50]) / 200)
    sc = vml.StackingClassifier()
    sc.fit(XC, YC)
    assert sc.score(XC[:50], YC) == pytest.approx(np.sum(sc.predict(XC[:50]) == YC[:50]) / 200)
    tiny = vml.StackingRegressor()
    tiny.fit(XR[:3], YR[:3])  # three folds of one row
    assert tiny.predict(XR[:3]).shape == (3,)
