"""Composites inside composites, beside scikit-learn: a ColumnTransformer, a FeatureUnion
and a Pipeline ending in a transformer are steps of a Pipeline and entries of the other
two; NaN reaches a ColumnTransformer's and a FeatureUnion's entries, each of which takes it
(an imputer) or refuses it; and a search names a wrapped estimator's settings by nested keys
(`estimator__c`, `model__estimator__c`)."""

import numpy as np
import pytest
from sklearn import compose as skcompose
from sklearn import decomposition as skdec
from sklearn import impute as skimpute
from sklearn import linear_model as sklin
from sklearn import model_selection as skms
from sklearn import multiclass as skmulti
from sklearn import pipeline as skpipe
from sklearn import preprocessing as skpre

import verided.ml as vml

RNG = np.random.default_rng(5)
X = RNG.normal(size=(90, 6)) * np.array([1.0, 3.0, 0.5, 2.0, 1.0, 4.0]) + np.array([0, 5, -2, 1, 0, 3])
Y = X @ np.array([1.0, -0.5, 2.0, 0.3, -1.0, 0.2]) + 0.1 * RNG.normal(size=90)
HOLES = X.copy()
HOLES[3::7, 0] = np.nan
HOLES[5::11, 4] = np.nan


def ours_ct(remainder="passthrough"):
    return vml.ColumnTransformer([("scale", vml.StandardScaler(), [0, 1]), ("range", vml.MinMaxScaler(), [2, 3])],
                                 remainder=remainder)


def ref_ct(remainder="passthrough"):
    return skcompose.ColumnTransformer([("scale", skpre.StandardScaler(), [0, 1]),
                                        ("range", skpre.MinMaxScaler(), [2, 3])], remainder=remainder)


def ours_union():
    return vml.FeatureUnion([("pca", vml.PCA(n_components=2)), ("range", vml.MinMaxScaler())])


def ref_union():
    return skpipe.FeatureUnion([("pca", skdec.PCA(n_components=2)), ("range", skpre.MinMaxScaler())])


# (id, our composite, the reference's, data): each fitted with a Ridge after it.
NESTED = [
    ("ColumnTransformer-in-Pipeline", ours_ct, ref_ct, X),
    ("FeatureUnion-in-Pipeline", ours_union, ref_union, X),
    ("Pipeline-ending-in-a-transformer-in-Pipeline",
     lambda: vml.Pipeline([("scale", vml.StandardScaler()), ("pca", vml.PCA(n_components=3))]),
     lambda: skpipe.Pipeline([("scale", skpre.StandardScaler()), ("pca", skdec.PCA(n_components=3))]), X),
    ("ColumnTransformer-in-FeatureUnion",
     lambda: vml.FeatureUnion([("ct", ours_ct("drop")), ("range", vml.MinMaxScaler())]),
     lambda: skpipe.FeatureUnion([("ct", ref_ct("drop")), ("range", skpre.MinMaxScaler())]), X),
    ("FeatureUnion-and-Pipeline-in-ColumnTransformer",
     lambda: vml.ColumnTransformer([("union", vml.FeatureUnion([("scale", vml.StandardScaler()),
                                                                ("range", vml.MinMaxScaler())]), [0, 1, 2]),
                                    ("chain", vml.Pipeline([("scale", vml.StandardScaler()),
                                                            ("range", vml.MinMaxScaler())]), [3, 4])]),
     lambda: skcompose.ColumnTransformer([("union", skpipe.FeatureUnion([("scale", skpre.StandardScaler()),
                                                                         ("range", skpre.MinMaxScaler())]), [0, 1, 2]),
                                          ("chain", skpipe.Pipeline([("scale", skpre.StandardScaler()),
                                                                     ("range", skpre.MinMaxScaler())]), [3, 4])]), X),
    ("imputing-ColumnTransformer-takes-NaN",
     lambda: vml.ColumnTransformer([("fill", vml.SimpleImputer(), [0, 4]), ("scale", vml.StandardScaler(), [1, 2])]),
     lambda: skcompose.ColumnTransformer([("fill", skimpute.SimpleImputer(), [0, 4]),
                                          ("scale", skpre.StandardScaler(), [1, 2])]), HOLES),
    ("imputing-Pipeline-in-ColumnTransformer-takes-NaN",
     lambda: vml.ColumnTransformer([("fill", vml.Pipeline([("impute", vml.SimpleImputer(strategy="median")),
                                                           ("scale", vml.StandardScaler())]), [0, 4])],
                                   remainder="passthrough"),
     lambda: skcompose.ColumnTransformer([("fill", skpipe.Pipeline([("impute", skimpute.SimpleImputer(strategy="median")),
                                                                    ("scale", skpre.StandardScaler())]), [0, 4])],
                                         remainder="passthrough"), HOLES),
    ("imputing-FeatureUnion-takes-NaN",
     lambda: vml.FeatureUnion([("mean", vml.SimpleImputer()), ("median", vml.SimpleImputer(strategy="median"))]),
     lambda: skpipe.FeatureUnion([("mean", skimpute.SimpleImputer()),
                                  ("median", skimpute.SimpleImputer(strategy="median"))]), HOLES),
]


@pytest.mark.parametrize("ours, ref, x", [row[1:] for row in NESTED], ids=[row[0] for row in NESTED])
def test_a_nested_composite_is_a_pipeline_step(ours, ref, x):
    pipe = vml.Pipeline([("features", ours()), ("model", vml.Ridge())])
    pipe.fit(x, Y)
    expected = skpipe.Pipeline([("features", ref()), ("model", sklin.Ridge())]).fit(x, Y)
    np.testing.assert_allclose(pipe.predict(x), expected.predict(x), rtol=1e-8, atol=1e-8)


@pytest.mark.parametrize("ours, ref, x", [row[1:] for row in NESTED], ids=[row[0] for row in NESTED])
def test_a_nested_composite_transforms_as_the_reference(ours, ref, x):
    made = ours()
    out = made.fit_transform(x) if not isinstance(made, vml.Pipeline) else None
    if out is None:
        made.fit(x)
        out = made.transform(x)
    np.testing.assert_allclose(out, ref().fit_transform(x), rtol=1e-8, atol=1e-8)


@pytest.mark.parametrize("ours, ref, x", [row[1:] for row in NESTED], ids=[row[0] for row in NESTED])
def test_cross_validation_refits_a_nested_composite_per_fold(ours, ref, x):
    scores = vml.cross_val_score(vml.Pipeline([("features", ours()), ("model", vml.Ridge())]), x, Y, cv=3,
                                 scoring="r2")
    expected = skms.cross_val_score(skpipe.Pipeline([("features", ref()), ("model", sklin.Ridge())]), x, Y,
                                    cv=skms.KFold(3), scoring="r2")
    np.testing.assert_allclose(scores, expected, rtol=1e-8, atol=1e-8)


# NaN that an entry does not take is refused by that entry, or, passed through, before the
# final estimator learns from it or predicts from it.
REFUSED = [
    ("scaler-entry", lambda: vml.ColumnTransformer([("scale", vml.StandardScaler(), [0, 1])])),
    ("min-max-entry", lambda: vml.ColumnTransformer([("range", vml.MinMaxScaler(), [0, 1])])),
    ("passed-through", lambda: vml.ColumnTransformer([("scale", vml.StandardScaler(), [1, 2])],
                                                     remainder="passthrough")),
    ("union-member", lambda: vml.FeatureUnion([("fill", vml.SimpleImputer()), ("range", vml.MinMaxScaler())])),
]


@pytest.mark.parametrize("make", [row[1] for row in REFUSED], ids=[row[0] for row in REFUSED])
def test_nan_an_entry_does_not_take_is_refused(make):
    with pytest.raises((ValueError, RuntimeError), match="NaN"):
        vml.Pipeline([("features", make()), ("model", vml.Ridge())]).fit(HOLES, Y)
    pipe = vml.Pipeline([("features", make()), ("model", vml.Ridge())])
    pipe.fit(X, Y)
    with pytest.raises((ValueError, RuntimeError), match="NaN"):
        pipe.predict(HOLES)


IRIS_LIKE_X = RNG.normal(size=(120, 4)) + np.repeat(np.eye(3, 4) * 2.0, 40, axis=0)
IRIS_LIKE_Y = np.repeat([0.0, 1.0, 2.0], 40)

# (our estimator, our grid, the reference's estimator, its grid)
SEARCHES = [
    ("wrapped", lambda: vml.OneVsRestClassifier(vml.LogisticRegression()), {"estimator__c": [0.001, 0.01, 1.0]},
     lambda: skmulti.OneVsRestClassifier(sklin.LogisticRegression()), {"estimator__C": [0.001, 0.01, 1.0]}),
    ("wrapped-in-a-pipeline",
     lambda: vml.Pipeline([("scale", vml.StandardScaler()),
                           ("model", vml.OneVsRestClassifier(vml.LogisticRegression()))]),
     {"model__estimator__c": [0.001, 0.01, 1.0]},
     lambda: skpipe.Pipeline([("scale", skpre.StandardScaler()),
                              ("model", skmulti.OneVsRestClassifier(sklin.LogisticRegression()))]),
     {"model__estimator__C": [0.001, 0.01, 1.0]}),
]


@pytest.mark.parametrize("ours, grid, ref, ref_grid", [row[1:] for row in SEARCHES], ids=[row[0] for row in SEARCHES])
def test_a_search_tunes_a_wrapped_estimator_by_nested_keys(ours, grid, ref, ref_grid):
    search = vml.GridSearchCV(ours(), grid, scoring="accuracy", cv=3)
    search.fit(IRIS_LIKE_X, IRIS_LIKE_Y)
    expected = skms.GridSearchCV(ref(), ref_grid, scoring="accuracy", cv=3).fit(IRIS_LIKE_X, IRIS_LIKE_Y)
    means = [r["mean_test_score"] for r in search.cv_results_]
    np.testing.assert_allclose(means, expected.cv_results_["mean_test_score"], atol=1e-9)
    assert len(set(means)) > 1, "the values should give different models"
    key = next(iter(grid))
    assert search.best_params_[key] == expected.best_params_[next(iter(ref_grid))]


def test_an_unknown_nested_key_is_refused_with_the_known_ones():
    with pytest.raises(ValueError, match="estimator__c"):
        vml.GridSearchCV(vml.OneVsRestClassifier(vml.LogisticRegression()), {"estimator__nope": [1.0]}).fit(
            IRIS_LIKE_X, IRIS_LIKE_Y)
