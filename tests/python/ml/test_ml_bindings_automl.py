"""AutoMl of verided.ml through Python: the config dict, the ranking dict, the stop rules and
the refusals."""

import numpy as np
import pytest
from sklearn import model_selection as sk_selection
from sklearn import tree as sk_tree

from verided import _verided
import verided.ml as vml

RESULT_KEYS = ["rankings", "best_estimator_name", "best_score", "scoring", "elapsed_secs", "early_stop"]
RANKING_KEYS = ["estimator_name", "best_params", "best_score", "rank"]
ALL_FAILED = "invalid input: all candidate estimators failed \u2014 check data quality and scoring metric"


@pytest.fixture(scope="module")
def classes():
    rng = np.random.default_rng(17)
    x = np.vstack([rng.normal(loc=c, size=(30, 3)) for c in ([0, 0, 0], [4, 0, 0], [0, 4, 0])])
    return x, np.repeat([0.0, 1.0, 2.0], 30)


@pytest.fixture(scope="module")
def regression():
    rng = np.random.default_rng(19)
    x = rng.normal(size=(60, 3))
    return x, x @ np.array([1.0, -2.0, 0.5]) + rng.normal(scale=0.1, size=60)


def test_class_texts_and_no_constructor():
    cls = _verided.AutoMl
    assert vml.AutoMl is cls and cls.__module__ == "verided.ml"
    assert cls.__doc__.startswith("Automated model selection \u2014 evaluate a curated set of estimators with\n")
    assert cls.__doc__.endswith("predict-capable fitted handle. ")
    assert cls.__text_signature__ is None
    assert cls.classify.__text_signature__ == "(x, y, config=None)"
    assert cls.classify.__doc__ == "Auto-select a classifier; returns the ranked-results dict."
    assert cls.regress.__text_signature__ == "(x, y, config=None)"
    assert cls.regress.__doc__ == "Auto-select a regressor; returns the ranked-results dict."
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_ranking_dict_shape_order_and_parameters(classes):
    x, y = classes
    result = vml.AutoMl.classify(x, y, {"random_state": 3, "cv_folds": 3})
    assert list(result) == RESULT_KEYS
    assert result["scoring"] == "accuracy" and result["early_stop"] is False
    assert isinstance(result["elapsed_secs"], float) and result["elapsed_secs"] >= 0.0
    names = [r["estimator_name"] for r in result["rankings"]]
    assert sorted(names) == sorted(["LogisticRegression", "DecisionTreeClassifier", "RandomForestClassifier",
                                    "KNeighborsClassifier", "GaussianNB"])
    for position, ranking in enumerate(result["rankings"], start=1):
        assert list(ranking) == RANKING_KEYS and ranking["rank"] == position
    scores = [r["best_score"] for r in result["rankings"]]
    assert scores == sorted(scores, reverse=True)
    assert result["best_estimator_name"] == names[0] and result["best_score"] == scores[0]
    by_name = {r["estimator_name"]: r for r in result["rankings"]}
    assert by_name["GaussianNB"]["best_params"] == {}
    forest = by_name["RandomForestClassifier"]["best_params"]
    assert list(forest) == ["max_depth", "n_estimators"] and all(type(v) is int for v in forest.values())
    assert type(by_name["LogisticRegression"]["best_params"]["C"]) is float
    # The seed fixes the folds; the forest candidate itself is unseeded.
    again = {r["estimator_name"]: r for r in vml.AutoMl.classify(x, y, {"random_state": 3, "cv_folds": 3})["rankings"]}
    for name in ("LogisticRegression", "DecisionTreeClassifier", "KNeighborsClassifier", "GaussianNB"):
        assert (again[name]["best_params"], again[name]["best_score"]) == (by_name[name]["best_params"],
                                                                           by_name[name]["best_score"])


def test_regression_defaults(regression):
    x, y = regression
    result = vml.AutoMl.regress(x, y, {"max_estimators": 2, "random_state": None})
    assert result["scoring"] == "r2"
    assert [r["estimator_name"] for r in result["rankings"]] in (["LinearRegression", "Ridge"], ["Ridge", "LinearRegression"])
    assert {r["estimator_name"]: r["best_params"] for r in result["rankings"]}["LinearRegression"] == {}
    assert vml.AutoMl.regress(x, y, None)["scoring"] == vml.AutoMl.regress(x, y, {})["scoring"] == "r2"


def test_decision_tree_score_matches_a_scikit_learn_grid_search_on_the_same_folds(classes):
    x, y = classes
    result = vml.AutoMl.classify(x, y, {"max_estimators": 2, "cv_folds": 3, "random_state": 5})
    ours = {r["estimator_name"]: r for r in result["rankings"]}["DecisionTreeClassifier"]
    grid = sk_selection.GridSearchCV(sk_tree.DecisionTreeClassifier(random_state=0), {"max_depth": [3, 5, 10, 20]},
                                     cv=sk_selection.KFold(3, shuffle=True, random_state=5)).fit(x, y)
    assert ours["best_params"]["max_depth"] in (3, 5, 10, 20)
    assert abs(ours["best_score"] - grid.best_score_) <= 0.1


@pytest.mark.parametrize(
    "config, names, early",
    [
        ({"max_estimators": 1}, ["LogisticRegression"], False),
        ({"max_trials": 1}, ["LogisticRegression"], True),
        ({"max_trials": 5}, None, True),
        ({"time_budget_secs": 1e9}, None, False),
        ({"max_estimators": 99}, None, False),
    ],
)
def test_limits(config, names, early, classes):
    x, y = classes
    result = vml.AutoMl.classify(x, y, config)
    assert result["early_stop"] is early
    got = [r["estimator_name"] for r in result["rankings"]]
    if names is not None:
        assert got == names
    if config.get("max_trials") == 5:
        assert sorted(got) == ["DecisionTreeClassifier", "LogisticRegression"]
    if "time_budget_secs" in config or "max_estimators" in config and config["max_estimators"] == 99:
        assert len(got) == 5


@pytest.mark.parametrize(
    "config, exc, message, notes",
    [
        ([("cv_folds", 3)], TypeError, "'list' object is not an instance of 'dict'", ["while processing 'config'"]),
        ({"scoring": 1}, TypeError, None, None),
        ({"random_state": "3"}, TypeError, None, None),
        ({"cv_folds": 2.0}, TypeError, None, None),
        ({"cv_folds": -1}, ValueError, None, None),
        ({"max_trials": 2 ** 64}, OverflowError, None, ["while processing AutoMl config key 'max_trials'"]),
        ({"time_budget_secs": "1"}, TypeError, None, None),
        ({"max_estimators": 0}, RuntimeError,
         "invalid input: no candidate estimators available \u2014 enable the required features", None),
        ({"time_budget_secs": 0}, RuntimeError, ALL_FAILED, None),
        ({"time_budget_secs": -1.5}, ValueError, None, None),
        ({"scoring": "no_such_scorer"}, RuntimeError, ALL_FAILED, None),
        ({"cv_folds": 1}, RuntimeError, ALL_FAILED, None),
        ({"cv_folds": 0}, RuntimeError, ALL_FAILED, None),
        ({"cv_folds": 1000}, RuntimeError, ALL_FAILED, None),
    ],
)
def test_refusals(config, exc, message, notes, classes):
    x, y = classes
    with pytest.raises(exc) as info:
        vml.AutoMl.classify(x, y, config)
    if message is not None:
        assert str(info.value) == message
    assert getattr(info.value, "__notes__", None) == notes


def test_array_refusals():
    with pytest.raises(RuntimeError, match="^dimension mismatch: expected X has 3 samples, got y has 4 samples$"):
        vml.AutoMl.classify(np.zeros((3, 2)), np.zeros(4))
    with pytest.raises(RuntimeError, match="^invalid input: X has 0 samples$"):
        vml.AutoMl.regress(np.zeros((0, 2)), np.zeros(0))
    with pytest.raises(TypeError) as info:
        vml.AutoMl.regress(np.zeros((3, 2), dtype=np.complex128), np.zeros(3))
    assert info.value.__notes__ == ["while processing 'x'"]
    with pytest.raises(TypeError):
        vml.AutoMl.classify(np.zeros((3, 2)))
