"""A search names a setting anywhere inside a composite by the reference's nested keys: a
Pipeline's step, a ColumnTransformer's or a FeatureUnion's entry and, below it, that entry's
own step or entry (`ct__num__pca__n_components`, `ct__fu__p__n_components`). Each key must
change the model as it does in scikit-learn (same scores per candidate), and a key that names
nothing is refused with the keys the composite takes."""

import numpy as np
import pytest
from sklearn import compose as skcompose
from sklearn import decomposition as skdec
from sklearn import linear_model as sklin
from sklearn import model_selection as skms
from sklearn import pipeline as skpipe
from sklearn import preprocessing as skpre

import verided.ml as vml

RNG = np.random.default_rng(11)
X = RNG.normal(size=(90, 6)) @ RNG.normal(size=(6, 6))
Y = X @ np.array([1.0, -0.5, 2.0, 0.3, -1.0, 0.2]) + 0.3 * RNG.normal(size=90)


def ours():
    num = vml.Pipeline([("scale", vml.StandardScaler()), ("pca", vml.PCA(n_components=2))])
    union = vml.FeatureUnion([("p", vml.PCA(n_components=1)), ("m", vml.MinMaxScaler())])
    ct = vml.ColumnTransformer([("num", num, [0, 1, 2]), ("fu", union, [3, 4, 5])])
    return vml.Pipeline([("ct", ct), ("fu2", vml.FeatureUnion([("s", vml.StandardScaler())])),
                         ("r", vml.Ridge())])


def reference():
    num = skpipe.Pipeline([("scale", skpre.StandardScaler()), ("pca", skdec.PCA(n_components=2))])
    union = skpipe.FeatureUnion([("p", skdec.PCA(n_components=1)), ("m", skpre.MinMaxScaler())])
    ct = skcompose.ColumnTransformer([("num", num, [0, 1, 2]), ("fu", union, [3, 4, 5])])
    return skpipe.Pipeline([("ct", ct), ("fu2", skpipe.FeatureUnion([("s", skpre.StandardScaler())])),
                            ("r", sklin.Ridge())])


# Every composite on the road: the Pipeline's final step, a ColumnTransformer entry's step
# (depth 3), a FeatureUnion entry inside a ColumnTransformer (depth 3), a FeatureUnion entry
# of the Pipeline (depth 2), and two keys at once.
GRIDS = [
    ("pipeline-step", {"r__alpha": [0.01, 30.0]}),
    ("column-entry-step", {"ct__num__pca__n_components": [1, 3]}),
    ("union-entry-in-column-entry", {"ct__fu__p__n_components": [1, 3]}),
    ("union-entry", {"fu2__s__with_std": [True, False]}),
    ("two-depths", {"ct__num__pca__n_components": [1, 3], "ct__fu__p__n_components": [1, 2]}),
]

SEARCHES = [
    ("grid", lambda est, grid: vml.GridSearchCV(est, grid, cv=3),
     lambda est, grid: skms.GridSearchCV(est, grid, cv=3)),
    ("randomized", lambda est, grid: vml.RandomizedSearchCV(est, grid, n_iter=2, cv=3, random_state=0), None),
]


@pytest.mark.parametrize("grid", [row[1] for row in GRIDS], ids=[row[0] for row in GRIDS])
def test_a_grid_search_reaches_every_composite_setting(grid):
    search = vml.GridSearchCV(ours(), grid, cv=3)
    search.fit(X, Y)
    expected = skms.GridSearchCV(reference(), grid, cv=3).fit(X, Y)
    ours_by = {tuple(sorted(r["params"].items())): r["mean_test_score"] for r in search.cv_results_}
    ref_by = {tuple(sorted(p.items())): s
              for p, s in zip(expected.cv_results_["params"], expected.cv_results_["mean_test_score"])}
    assert ours_by.keys() == ref_by.keys()
    for key, score in ref_by.items():
        assert ours_by[key] == pytest.approx(score, abs=1e-9), key
    assert len(set(ours_by.values())) > 1, "the values should give different models"


@pytest.mark.parametrize("grid", [row[1] for row in GRIDS], ids=[row[0] for row in GRIDS])
def test_a_randomized_search_takes_the_same_keys(grid):
    search = vml.RandomizedSearchCV(ours(), grid, n_iter=2, cv=3, random_state=0)
    search.fit(X, Y)
    assert set(search.best_params_) == set(grid)


@pytest.mark.parametrize("key", ["ct__num__nope", "ct__fu__q__n_components", "ct__nope__pca__n_components"])
def test_a_nested_key_naming_nothing_is_refused(key):
    with pytest.raises(ValueError, match="ct__num__pca__n_components"):
        vml.GridSearchCV(ours(), {key: [1]}, cv=3).fit(X, Y)


def test_a_wrapped_pipelines_step_is_reached_through_the_wrapper():
    # Depth 3 through a meta-estimator: Pipeline > OneVsRestClassifier > Pipeline > step.
    from sklearn import multiclass as skmulti

    x = RNG.normal(size=(120, 4)) + np.repeat(np.eye(3, 4) * 2.0, 40, axis=0)
    y = np.repeat([0.0, 1.0, 2.0], 40)
    ours_model = vml.Pipeline([("m", vml.OneVsRestClassifier(
        vml.Pipeline([("s", vml.StandardScaler()), ("l", vml.LogisticRegression())])))])
    ref_model = skpipe.Pipeline([("m", skmulti.OneVsRestClassifier(
        skpipe.Pipeline([("s", skpre.StandardScaler()), ("l", sklin.LogisticRegression())])))])
    search = vml.GridSearchCV(ours_model, {"m__estimator__l__c": [0.001, 0.01, 1.0]}, scoring="accuracy", cv=3)
    search.fit(x, y)
    expected = skms.GridSearchCV(ref_model, {"m__estimator__l__C": [0.001, 0.01, 1.0]}, scoring="accuracy",
                                 cv=3).fit(x, y)
    np.testing.assert_allclose([r["mean_test_score"] for r in search.cv_results_],
                               expected.cv_results_["mean_test_score"], atol=1e-9)
