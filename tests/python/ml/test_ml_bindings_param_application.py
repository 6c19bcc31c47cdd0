"""How a search applies one candidate's parameters to the tree, forest, linear and SVM
classes: the keys each class honours, with the value kind it takes, on a copy that leaves
the given object as it was; a key a class does not honour is refused."""

import numpy as np
import pytest

import verided.ml as vml

RNG = np.random.default_rng(21)
X = RNG.normal(size=(120, 4))
Y_CLASS = (X[:, 0] + 0.8 * X[:, 1] * X[:, 2] + RNG.normal(scale=0.7, size=120) > 0).astype(np.float64)
Y_REG = X @ np.array([3.0, -2.0, 0.5, 0.0]) + np.sin(3 * X[:, 0]) + RNG.normal(scale=0.4, size=120)


def candidate_score(estimator, grid, y, scoring):
    search = vml.GridSearchCV(estimator, grid, scoring=scoring, cv=3)
    search.fit(X, y)
    (only,) = search.cv_results_
    return only["mean_test_score"]


# (given object, grid of one candidate, object built as the candidate should be, applied)
CASES = [
    ("tree max_depth int", lambda: vml.DecisionTreeClassifier(), {"max_depth": [1]},
     lambda: vml.DecisionTreeClassifier(max_depth=1), True),
    ("tree max_depth none is unlimited", lambda: vml.DecisionTreeClassifier(max_depth=1), {"max_depth": [None]},
     lambda: vml.DecisionTreeClassifier(), True),
    ("forest n_estimators int", lambda: vml.RandomForestRegressor(n_estimators=2, random_state=5),
     {"n_estimators": [15]}, lambda: vml.RandomForestRegressor(n_estimators=15, random_state=5), True),
    ("linear svc capital C", lambda: vml.LinearSVC(), {"C": [0.001]}, lambda: vml.LinearSVC(c=0.001), True),
    ("lasso changes as an elastic net", lambda: vml.Lasso(alpha=0.5), {"l1_ratio": [0.1]},
     lambda: vml.ElasticNet(alpha=0.5, l1_ratio=0.1), True),
]


@pytest.mark.parametrize("given, grid, expected, applied", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_candidate_applies_only_the_honoured_key_and_kind(given, grid, expected, applied):
    classifier = not isinstance(given(), (vml.RandomForestRegressor, vml.Lasso))
    y, scoring = (Y_CLASS, "accuracy") if classifier else (Y_REG, "r2")
    source = given()
    before = source.get_params()
    got = candidate_score(source, grid, y, scoring)
    assert got == pytest.approx(candidate_score(expected(), {}, y, scoring), rel=1e-12, abs=1e-12)
    unchanged = candidate_score(given(), {}, y, scoring)
    # An applied value must show in the score, or the row would prove nothing.
    assert (got != pytest.approx(unchanged, rel=1e-9)) is applied
    # The search works on its own copy: the given object is neither changed nor fitted.
    assert source.get_params() == before and repr(source).endswith("unfitted)")


# A key the class would ignore is refused with the keys it honours, so no search tunes nothing.
@pytest.mark.parametrize(
    "given, key, takes",
    [
        (vml.DecisionTreeClassifier, "min_samples_leaf", "max_depth, min_samples_split"),
        # not a constructor keyword, never read
        (vml.RandomForestRegressor, "oob_score", "max_depth, min_samples_split, n_estimators, random_state"),
        (vml.LinearSVC, "gamma", "c, max_iter"),  # the constructor's keywords
    ],
)
def test_a_key_the_class_does_not_honour_is_refused(given, key, takes):
    with pytest.raises(ValueError) as info:
        vml.GridSearchCV(given(), {key: [1]})
    assert str(info.value) == f"invalid parameter `{key}`: no such parameter; the estimator takes {takes}"


# A value of a kind the key does not take is refused when the search is made, as the
# constructor refuses it; an int where a float is meant is taken as that float.
@pytest.mark.parametrize(
    "given, grid",
    [
        (vml.ElasticNet, {"alpha": ["0.1"]}),
        (vml.ElasticNet, {"alpha": [0.1, None]}),
        (vml.ElasticNet, {"fit_intercept": [1]}),
        (vml.DecisionTreeClassifier, {"max_depth": [2.5]}),
        (vml.RandomForestRegressor, {"n_estimators": [10.0]}),
    ],
)
def test_a_value_of_the_wrong_kind_is_a_type_error(given, grid):
    ((key, values),) = grid.items()
    with pytest.raises(TypeError) as info:
        vml.GridSearchCV(given(), grid)
    assert str(info.value).startswith(f"invalid parameter `{key}`: expected ")
    with pytest.raises(TypeError):
        vml.RandomizedSearchCV(given(), grid, n_iter=2)


def test_an_int_is_widened_to_a_float():
    as_int = candidate_score(vml.ElasticNet(), {"alpha": [2]}, Y_REG, "r2")
    assert as_int == candidate_score(vml.ElasticNet(alpha=2.0), {}, Y_REG, "r2")
    assert vml.ElasticNet(alpha=2).get_params()["alpha"] == 2.0
