"""Trees and forests beside scikit-learn on small fixtures.

Every split of a forest's tree weighs its own random ceil(sqrt(p)) of the p columns, as the
reference's classifiers do (its regressors weigh all p, so they are compared with
max_features="sqrt"); the two draw their random numbers differently, so the forests are
compared by held-out score. A decision tree's leaves keep their class fractions, which
predict_proba gives as the reference does."""

import numpy as np
import pytest
from sklearn import ensemble as sken
from sklearn import tree as sktree
from sklearn.datasets import load_breast_cancer, make_classification, make_regression
from sklearn.model_selection import train_test_split

import verided.ml as vml


def _twelve_classes():
    x, y = make_classification(n_samples=1500, n_features=20, n_informative=10, n_classes=12,
                               n_clusters_per_class=1, random_state=0)
    return x, y.astype(np.float64)


def _cancer():
    x, y = load_breast_cancer(return_X_y=True)
    return x, y.astype(np.float64)


def _regression():
    return make_regression(n_samples=600, n_features=10, n_informative=6, noise=10.0, random_state=0)


FIXTURES = {"twelve": _twelve_classes, "cancer": _cancer, "regression": _regression}


@pytest.fixture(scope="module")
def splits():
    return {name: train_test_split(*make(), test_size=0.3, random_state=0) for name, make in FIXTURES.items()}


# (id, fixture, ours, the reference's, how far below the reference's held-out score ours may
# be). Drawing the columns once per tree instead scored 0.53 against 0.62 on twelve classes
# and an R² of 0.60 against 0.83 on the regression.
FORESTS = [
    ("RandomForestClassifier-twelve", "twelve", lambda: vml.RandomForestClassifier(60, random_state=0),
     lambda: sken.RandomForestClassifier(60, random_state=0), 0.03),
    ("ExtraTreesClassifier-twelve", "twelve", lambda: vml.ExtraTreesClassifier(60, random_state=0),
     lambda: sken.ExtraTreesClassifier(60, random_state=0), 0.03),
    ("RandomForestClassifier-cancer", "cancer", lambda: vml.RandomForestClassifier(60, random_state=0),
     lambda: sken.RandomForestClassifier(60, random_state=0), 0.02),
    ("ExtraTreesClassifier-cancer", "cancer", lambda: vml.ExtraTreesClassifier(60, random_state=0),
     lambda: sken.ExtraTreesClassifier(60, random_state=0), 0.02),
    ("RandomForestRegressor-regression", "regression", lambda: vml.RandomForestRegressor(60, random_state=0),
     lambda: sken.RandomForestRegressor(60, max_features="sqrt", random_state=0), 0.03),
    ("ExtraTreesRegressor-regression", "regression", lambda: vml.ExtraTreesRegressor(60, random_state=0),
     lambda: sken.ExtraTreesRegressor(60, max_features="sqrt", random_state=0), 0.03),
]


@pytest.mark.parametrize("fixture, ours, ref, below", [row[1:] for row in FORESTS], ids=[row[0] for row in FORESTS])
def test_forest_scores_reach_the_reference(splits, fixture, ours, ref, below):
    xtr, xte, ytr, yte = splits[fixture]
    model = ours()
    model.fit(xtr, ytr)
    expected = ref().fit(xtr, ytr).score(xte, yte)
    assert model.score(xte, yte) >= expected - below


@pytest.mark.parametrize("fixture, depth", [("cancer", 3), ("twelve", 4)])
def test_tree_probabilities_are_the_leaf_class_fractions(splits, fixture, depth):
    xtr, xte, ytr, yte = splits[fixture]
    model = vml.DecisionTreeClassifier(max_depth=depth)
    model.fit(xtr, ytr)
    reference = sktree.DecisionTreeClassifier(max_depth=depth, random_state=0).fit(xtr, ytr)
    proba = model.predict_proba(xte)
    assert proba.shape == (len(xte), len(np.unique(ytr)))
    np.testing.assert_allclose(proba.sum(axis=1), 1.0, rtol=0, atol=1e-12)
    # The same splits give the same leaves: the fractions agree on (nearly) every row.
    close = np.all(np.abs(proba - reference.predict_proba(xte)) < 1e-12, axis=1)
    assert close.mean() >= 0.97
    assert len(np.unique(proba[:, -1])) > 2


def test_tree_probability_columns_follow_the_labels_in_ascending_order():
    x = np.arange(9, dtype=np.float64).reshape(-1, 1)
    y = np.array([7.0, 7.0, 7.0, -1.0, -1.0, 3.0, 3.0, 3.0, 3.0])
    model = vml.DecisionTreeClassifier(max_depth=1)
    model.fit(x, y)
    reference = sktree.DecisionTreeClassifier(max_depth=1, random_state=0).fit(x, y)
    np.testing.assert_allclose(model.predict_proba(x), reference.predict_proba(x), rtol=0, atol=1e-15)
    with pytest.raises(RuntimeError):
        vml.DecisionTreeClassifier().predict_proba(x)
