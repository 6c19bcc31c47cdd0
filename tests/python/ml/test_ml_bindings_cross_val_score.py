"""cross_val_score over every bound supervised estimator: the classes reach the library's
cross-validation through the one estimator list, and their fold scores stand beside
scikit-learn's on the same folds (exactly where the method is the same, within a tolerance
where it differs by design)."""

import numpy as np
import pytest
from sklearn import datasets, discriminant_analysis, ensemble, linear_model, model_selection, naive_bayes, neighbors, svm, tree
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


# The scorers that read scores: roc_auc and average_precision read the decision function
# where the estimator has one and its probabilities otherwise, the losses and the multiclass
# areas the probabilities only, as the reference's scorers of the same names do.
SCORE_SCORERS = ["roc_auc", "average_precision", "neg_log_loss", "neg_brier_score", "roc_auc_ovr", "roc_auc_ovo",
                 "roc_auc_ovr_weighted", "roc_auc_ovo_weighted"]
# Estimators whose methods are the reference's: their fold scores agree with its scorers',
# exactly, or as closely as an iterative solver's stop lets them (the relative tolerance by
# scorer). GaussianNB's log-likelihoods differ from the reference's in the last digits,
# which its log loss shows on rows of saturated probabilities.
EXACT = {}
SCORED = [
    (lambda: vml.GaussianNB(), lambda: naive_bayes.GaussianNB(), {"neg_log_loss": 2e-3}),
    (lambda: vml.NearestCentroid(), lambda: neighbors.NearestCentroid(), EXACT),
    (lambda: vml.KNeighborsClassifier(), lambda: neighbors.KNeighborsClassifier(), EXACT),
    (lambda: vml.LogisticRegression(), lambda: linear_model.LogisticRegression(), dict.fromkeys(SCORE_SCORERS, 5e-3)),
    # The rankings agree; the probabilities' scale differs a little from the reference's.
    (lambda: vml.LinearDiscriminantAnalysis(), lambda: discriminant_analysis.LinearDiscriminantAnalysis(),
     {"neg_log_loss": 3e-2, "neg_brier_score": 3e-2}),
    (lambda: vml.LinearSVC(), lambda: svm.LinearSVC(), dict.fromkeys(SCORE_SCORERS, 5e-3)),
]


def multiclass():
    x, y = datasets.load_wine(return_X_y=True)
    return StandardScaler().fit_transform(x), y.astype(np.float64)


def reference_scores(reference, x, y, scoring, cv=3):
    """The reference's fold scores, or the text ours refuses with where it refuses."""
    try:
        return model_selection.cross_val_score(reference, x, y, cv=cv, scoring=scoring, error_score="raise")
    except AttributeError:  # the reference's estimator has no such method
        return f"scoring '{scoring}' reads the estimator's predict_proba"
    except ValueError:  # "multi_class must be in ('ovo', 'ovr')"
        return f"scoring '{scoring}' takes a target of two classes"


@pytest.mark.parametrize("data", [classification, multiclass])
@pytest.mark.parametrize("ours, reference, tolerances", SCORED)
def test_score_based_scorers_read_the_estimators_scores_as_scikit_learn(data, ours, reference, tolerances):
    # Set to one thread by the suite's conftest, as the reference.
    x, y = data()
    for scoring in SCORE_SCORERS:
        expected = reference_scores(reference(), x, y, scoring)
        if isinstance(expected, str):
            with pytest.raises(RuntimeError, match=expected):
                vml.cross_val_score(ours(), x, y, cv=3, scoring=scoring)
            continue
        scores = vml.cross_val_score(ours(), x, y, cv=3, scoring=scoring)
        np.testing.assert_allclose(scores, expected, rtol=tolerances.get(scoring, 1e-9), atol=1e-12, err_msg=scoring)


def test_the_issue_fold_scores_are_the_reference_not_those_of_the_labels():
    # Scored from predicted labels, GaussianNB's folds would be 0.90 / 0.94 / 0.93.
    x, y = classification()
    scores = vml.cross_val_score(vml.GaussianNB(), x, y, cv=3, scoring="roc_auc")
    np.testing.assert_allclose(scores, model_selection.cross_val_score(naive_bayes.GaussianNB(), x, y, cv=3,
                                                                       scoring="roc_auc"), rtol=1e-9)
    assert scores.min() > 0.97


@pytest.mark.parametrize("search", ["grid", "randomized"])
def test_searches_rank_by_the_scores_the_reference_ranks_by(search):
    x, y = classification()
    grid = {"n_neighbors": [1, 3, 9, 27]}
    for scoring in ["roc_auc", "average_precision", "neg_log_loss"]:
        if search == "grid":
            ours = vml.GridSearchCV(vml.KNeighborsClassifier(), grid, scoring=scoring, cv=3)
        else:
            ours = vml.RandomizedSearchCV(vml.KNeighborsClassifier(), grid, n_iter=4, scoring=scoring, cv=3,
                                          random_state=0)
        ours.fit(x, y)
        expected = {k: model_selection.cross_val_score(neighbors.KNeighborsClassifier(n_neighbors=k), x, y, cv=3,
                                                       scoring=scoring).mean() for k in grid["n_neighbors"]}
        for result in getattr(ours, "cv_results_", []):
            assert result["mean_test_score"] == pytest.approx(expected[result["params"]["n_neighbors"]], rel=1e-9)
        reference = model_selection.GridSearchCV(neighbors.KNeighborsClassifier(), grid, scoring=scoring, cv=3)
        reference.fit(x, y)
        if search == "grid":
            assert ours.best_params_["n_neighbors"] == reference.best_params_["n_neighbors"], scoring
        # The draws may miss the reference's best: the best drawn is the best of its scores.
        assert ours.best_score_ == pytest.approx(expected[ours.best_params_["n_neighbors"]], rel=1e-9), scoring
        assert ours.best_score_ <= reference.best_score_ + 1e-12


@pytest.mark.parametrize("scoring, methods", [
    ("roc_auc", "decision_function or predict_proba; this estimator has neither"),
    ("average_precision", "decision_function or predict_proba; this estimator has neither"),
    ("neg_log_loss", "predict_proba; this estimator has none"),
    ("neg_brier_score", "predict_proba; this estimator has none"),
    ("roc_auc_ovr", "predict_proba; this estimator has none"),
])
def test_an_estimator_without_scores_is_refused_naming_the_scorer(scoring, methods):
    # A regressor has neither method; SVC (without probabilities) has no predict_proba, as in
    # the reference.
    x, y = classification()
    make = vml.Ridge if "neither" in methods else vml.SVC
    with pytest.raises(RuntimeError, match=f"scoring '{scoring}' reads the estimator's {methods}"):
        vml.cross_val_score(make(), x, y, cv=3, scoring=scoring)
    grid = {"alpha": [1.0]} if make is vml.Ridge else {"c": [1.0]}
    with pytest.raises(RuntimeError, match=f"scoring '{scoring}' reads the estimator's"):
        vml.GridSearchCV(make(), grid, scoring=scoring, cv=3).fit(x, y)


def test_a_roc_area_of_more_than_two_classes_is_refused_pointing_to_the_multiclass_names():
    x, y = multiclass()
    with pytest.raises(RuntimeError, match="scoring 'roc_auc' takes a target of two classes, found 3; for more use "
                                           "'roc_auc_ovr' or 'roc_auc_ovo'"):
        vml.cross_val_score(vml.GaussianNB(), x, y, cv=3, scoring="roc_auc")
