"""An integer `cv` (and a StratifiedKFold) over a class with fewer rows than folds: the
reference warns (UserWarning "The least populated class in y has only {} members, which is
less than n_splits={}.") and scores on folds that leave the rare class out of some test
folds. Every road gives the same scores and the same warning as scikit-learn; only when every
class is that small are the folds refused."""

import warnings

import numpy as np
import pytest
from sklearn import ensemble as skens
from sklearn import linear_model as sklin
from sklearn import model_selection as skms
from sklearn import tree as sktree

import verided.ml as vml

RNG = np.random.default_rng(3)
Y = np.r_[np.zeros(18), np.ones(19), np.full(3, 2.0)]
X = RNG.normal(size=(40, 3)) + np.outer(Y, [1.5, -1.0, 0.5])
WARNING = "The least populated class in y has only 3 members, which is less than n_splits=5."


def run_warned(call):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        out = call()
    return out, [(w.category, str(w.message)) for w in seen]


# (id, our road, the reference's): each returns the scores it reports.
ROADS = [
    ("cross_val_score", lambda: vml.cross_val_score(vml.LogisticRegression(), X, Y, cv=5),
     lambda: skms.cross_val_score(sklin.LogisticRegression(), X, Y, cv=5)),
    ("GridSearchCV", lambda: _grid(),
     lambda: skms.GridSearchCV(sklin.LogisticRegression(), {"C": [0.1, 1.0]}, scoring="accuracy", cv=5)
     .fit(X, Y).cv_results_["mean_test_score"]),
    ("RandomizedSearchCV", lambda: _randomized(),
     lambda: skms.GridSearchCV(sklin.LogisticRegression(), {"C": [0.5]}, scoring="accuracy", cv=5)
     .fit(X, Y).cv_results_["mean_test_score"]),
    # Only the warning is compared: the members differ (trees here, any estimator there).
    ("StackingClassifier", lambda: [_stacked()],
     lambda: [type(skens.StackingClassifier([("tree", sktree.DecisionTreeClassifier(random_state=0))], cv=5)
                   .fit(X, Y)).__name__]),
    ("StratifiedKFold", lambda: [test for _, test in vml.StratifiedKFold(5).split(Y)],
     lambda: [list(test) for _, test in skms.StratifiedKFold(5).split(X, Y)]),
]


def _grid():
    search = vml.GridSearchCV(vml.LogisticRegression(), {"c": [0.1, 1.0]}, scoring="accuracy", cv=5)
    search.fit(X, Y)
    return [r["mean_test_score"] for r in search.cv_results_]


def _stacked():
    model = vml.StackingClassifier([(3, 2)], cv=5)
    model.fit(X, Y)
    return type(model).__name__


def _randomized():
    search = vml.RandomizedSearchCV(vml.LogisticRegression(), {"c": [0.5]}, n_iter=1, scoring="accuracy", cv=5,
                                    random_state=0)
    search.fit(X, Y)
    return [search.best_score_]


@pytest.mark.parametrize("ours, ref", [row[1:] for row in ROADS], ids=[row[0] for row in ROADS])
def test_a_class_smaller_than_the_folds_warns_and_scores(ours, ref):
    got, warned = run_warned(ours)
    expected, ref_warned = run_warned(ref)
    assert warned == [(UserWarning, WARNING)] == [w for w in ref_warned if w[0] is UserWarning]
    if isinstance(expected[0], (list, str)):
        assert got == expected
    else:
        np.testing.assert_allclose(got, expected, atol=1e-6)


def test_the_warning_follows_the_warnings_filter():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="least populated class"):
            vml.cross_val_score(vml.LogisticRegression(), X, Y, cv=5)


def test_a_regressor_gets_unstratified_folds_and_no_warning():
    _, warned = run_warned(lambda: vml.cross_val_score(vml.Ridge(), X, Y, cv=5, scoring="r2"))
    assert warned == []


def test_folds_no_class_can_fill_are_refused_as_the_reference_refuses_them():
    y = np.r_[np.zeros(4), np.ones(4)]
    with pytest.raises(ValueError, match="^n_splits=5 cannot be greater than the number of members in each class.$"):
        vml.StratifiedKFold(5).split(y)
    with pytest.raises(ValueError, match="n_splits=5 cannot be greater than the number of members in each class."):
        vml.cross_val_score(vml.LogisticRegression(), X[:8], y, cv=5)
