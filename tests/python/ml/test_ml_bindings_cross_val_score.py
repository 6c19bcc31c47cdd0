"""cross_val_score over every bound supervised estimator: the classes reach the library's
cross-validation through the one estimator list, and their fold scores stand beside
scikit-learn's on the same folds (exactly where the method is the same, within a tolerance
where it differs by design)."""

import numpy as np
import pytest
from sklearn import datasets, ensemble, model_selection, svm, tree
from sklearn.preprocessing import StandardScaler

import verided.ml as vml

CV = 4


def folds(y, scoring):
    # An integer cv splits a classifier's rows as StratifiedKFold(cv) does, a regressor's as
    # KFold(cv): neither shuffles.
    if scoring == "accuracy":
        made = vml.StratifiedKFold(n_splits=CV).split(y)
    else:
        made = vml.KFold(n_splits=CV).split(len(y))
    return [(np.asarray(a), np.asarray(b)) for a, b in made]


def classification():
    x, y = datasets.load_breast_cancer(return_X_y=True)
    return StandardScaler().fit_transform(x), y.astype(np.float64)


def regression():
    x, y = datasets.make_regression(n_samples=240, n_features=6, noise=5.0, random_state=3)
    return x, (y - y.mean()) / y.std()


@pytest.mark.parametrize(
    "ours, reference, data, scoring, tolerance",
    [
        # The same method: the fold scores agree.
        (lambda: vml.SVC(c=1.0, gamma=0.05), lambda: svm.SVC(C=1.0, gamma=0.05), classification, "accuracy", 1e-9),
        (lambda: vml.SVC(c=1.0, kernel="linear"), lambda: svm.SVC(C=1.0, kernel="linear"), classification,
         "accuracy", 1e-9),
        (lambda: vml.SVR(c=1.0, epsilon=0.1, gamma=0.1), lambda: svm.SVR(C=1.0, epsilon=0.1, gamma=0.1),
         regression, "r2", 0.02),
        # Tie-breaking between equal splits and the random members differ: the mean score agrees.
        (lambda: vml.DecisionTreeClassifier(max_depth=4), lambda: tree.DecisionTreeClassifier(max_depth=4,
         random_state=0), classification, "accuracy", 0.04),
        # Every split of the forests' trees weighs ceil(sqrt(6)) = 3 columns drawn afresh: the
        # reference's forests with max_features=3.
        (lambda: vml.RandomForestRegressor(n_estimators=60, random_state=1),
         lambda: ensemble.RandomForestRegressor(n_estimators=60, max_features=3, random_state=1), regression,
         "r2", 0.06),
        (lambda: vml.ExtraTreesRegressor(n_estimators=60, random_state=1),
         lambda: ensemble.ExtraTreesRegressor(n_estimators=60, max_features=3, random_state=1), regression,
         "r2", 0.06),
        (lambda: vml.BaggingClassifier(n_estimators=20, random_state=1),
         lambda: ensemble.BaggingClassifier(n_estimators=20, random_state=1), classification, "accuracy", 0.04),
        (lambda: vml.BaggingRegressor(n_estimators=20, random_state=1),
         lambda: ensemble.BaggingRegressor(n_estimators=20, random_state=1), regression, "r2", 0.08),
    ],
)
def test_cross_val_score_accepts_the_estimator_and_agrees_with_scikit_learn(ours, reference, data, scoring,
                                                                           tolerance):
    x, y = data()
    estimator = ours()
    scores = vml.cross_val_score(estimator, x, y, cv=CV, scoring=scoring)
    expected = model_selection.cross_val_score(reference(), x, y, cv=folds(y, scoring), scoring=scoring)
    assert scores.shape == (CV,)
    if tolerance < 1e-6:
        np.testing.assert_allclose(scores, expected, atol=tolerance)
    else:
        assert abs(scores.mean() - expected.mean()) <= tolerance, (scores, expected)
    assert repr(estimator).endswith("(unfitted)")  # the object's own configuration is not fitted


@pytest.mark.parametrize(
    "make",
    [
        vml.GaussianNB, vml.BernoulliNB, vml.LinearDiscriminantAnalysis, vml.AdaBoostClassifier,
        vml.GradientBoostingClassifier, vml.StackingRegressor, vml.VotingRegressor, vml.NuSVC,
    ],
)
def test_every_bound_supervised_class_is_reached(make):
    x, y = classification()
    scores = vml.cross_val_score(make(), x, y, cv=3, scoring="accuracy" if "Regressor" not in make.__name__ else "r2")
    assert scores.shape == (3,) and np.all(np.isfinite(scores))


@pytest.mark.parametrize("refused", [lambda: vml.OneClassSVM(), lambda: object(), lambda: vml.KMeans()])
def test_refusal_names_the_class_and_not_an_internal_type(refused):
    x, y = classification()
    obj = refused()
    with pytest.raises(TypeError) as info:
        vml.cross_val_score(obj, x, y, cv=3)
    assert str(info.value) == (
        f"cross_val_score requires a built-in classifier or regressor of verided.ml; got '{type(obj).__name__}'")
