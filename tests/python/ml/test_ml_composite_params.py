"""get_params(deep=...) and set_params(**params) of the composites, as a user of the reference
expects them: the composite's own settings, each named member and each member's settings under
"<member>__<key>" at any depth; set_params changing an own setting, replacing a member or
reaching into one, returning the object; an unknown key refused with ValueError naming the
key and the valid ones; the searches resolving their keys the same way."""

import inspect

import numpy as np
import pytest
from sklearn import base as skbase
from sklearn import compose as skcompose
from sklearn import decomposition as skdec
from sklearn import linear_model as sklin
from sklearn import model_selection as skms
from sklearn import multiclass as skmulti
from sklearn import pipeline as skpipe
from sklearn import preprocessing as skpre

import verided.ml as vml

RNG = np.random.default_rng(0)
X = RNG.normal(size=(60, 4)) @ RNG.normal(size=(4, 4))
Y = X @ np.array([1.0, -0.5, 2.0, 0.3]) + 0.2 * RNG.normal(size=60)
XC = RNG.normal(size=(90, 3)) + np.repeat(np.eye(3) * 2.5, 30, axis=0)
YC = np.repeat([0.0, 1.0, 2.0], 30)


class Leaf(skbase.BaseEstimator):
    """One member class for both libraries, so that a composite's keys compare whole."""

    def __init__(self, scale=1.0, shift=0.0):
        self.scale = scale
        self.shift = shift

    def fit(self, X, y=None):
        self.mean_ = float(np.mean(y)) if y is not None else 0.0
        return self

    def transform(self, X):
        return np.asarray(X, dtype=np.float64) * self.scale + self.shift

    def predict(self, X):
        return np.full(len(X), self.mean_)


@pytest.fixture(autouse=True, scope="module")
def registered_leaf():
    vml.register_py_estimator(Leaf)
    yield
    vml.unregister_py_estimator(Leaf)


# (class, ours, the reference's equivalent). Every composite of the module that holds members.
def _pipe(m, leaf=Leaf):
    return m.Pipeline([("a", leaf(scale=2.0)), ("b", leaf())])


MEMBER_ROWS = [
    ("Pipeline", lambda: _pipe(vml), lambda: _pipe(skpipe)),
    ("ColumnTransformer",
     lambda: vml.ColumnTransformer([("num", _pipe(vml), [0, 1]), ("l", Leaf(), [2])]),
     lambda: skcompose.ColumnTransformer([("num", _pipe(skpipe), [0, 1]), ("l", Leaf(), [2])])),
    ("FeatureUnion",
     lambda: vml.FeatureUnion([("p", Leaf(shift=1.0)), ("q", Leaf())]),
     lambda: skpipe.FeatureUnion([("p", Leaf(shift=1.0)), ("q", Leaf())])),
    ("OneVsRestClassifier", lambda: vml.OneVsRestClassifier(_pipe(vml)),
     lambda: skmulti.OneVsRestClassifier(_pipe(skpipe))),
    ("OneVsOneClassifier", lambda: vml.OneVsOneClassifier(Leaf()), lambda: skmulti.OneVsOneClassifier(Leaf())),
    ("GridSearchCV", lambda: vml.GridSearchCV(_pipe(vml), {"b__shift": [0.0, 1.0]}),
     lambda: skms.GridSearchCV(_pipe(skpipe), {"b__shift": [0.0, 1.0]})),
    ("RandomizedSearchCV", lambda: vml.RandomizedSearchCV(_pipe(vml), {"b__shift": [0.0, 1.0]}),
     lambda: skms.RandomizedSearchCV(_pipe(skpipe), {"b__shift": [0.0, 1.0]})),
]

# The reference's own settings of these composites that ours has not (ours take no jobs,
# memory or verbosity) or names otherwise (a FeatureUnion's `transformer_list` is our
# `transformers`), at whatever depth the composite sits.
REFERENCE_ONLY = {"memory", "transform_input", "verbose", "n_jobs", "sparse_threshold", "transformer_weights",
                  "verbose_feature_names_out", "force_int_remainder_cols", "transformer_list", "error_score",
                  "pre_dispatch", "refit", "return_train_score"}

# Composites whose members are fixed tree configurations rather than estimator objects: their
# settings are their constructor's keywords alone, at any depth. (class, settings to set)
FLAT_ROWS = [
    ("StackingClassifier", {"estimators": [(2, 2), (4, 3)], "cv": 3}),
    ("StackingRegressor", {"final_estimator": (3, 4), "passthrough": True}),
    ("VotingClassifier", {"estimators": [(2, 2), (3, 2)], "weights": [1.0, 2.0]}),
    ("VotingRegressor", {"estimators": [(2, 2), (3, 2)]}),
    ("BaggingClassifier", {"n_estimators": 4, "max_depth": 3}),
    ("BaggingRegressor", {"max_samples": 0.5, "random_state": 1}),
    ("AdaBoostClassifier", {"learning_rate": 0.5}),
    ("AdaBoostRegressor", {"n_estimators": 7, "max_depth": 2}),
    ("CalibratedClassifierCV", {"method": "isotonic", "cv": 3}),
]


def own_keys_of(cls):
    return set(inspect.signature(cls).parameters)


def test_the_tables_hold_every_composite_of_the_module():
    composites = {name for name in vml.__all__
                  if isinstance(getattr(vml, name), type) and hasattr(getattr(vml, name), "set_params")}
    assert composites == {row[0] for row in MEMBER_ROWS} | {row[0] for row in FLAT_ROWS}


def keys_without_reference_only(params):
    return {key for key in params if key.rsplit("__", 1)[-1] not in REFERENCE_ONLY}


@pytest.mark.parametrize("name,ours,reference", MEMBER_ROWS, ids=[r[0] for r in MEMBER_ROWS])
def test_deep_keys_are_the_references(name, ours, reference):
    model, expected = ours(), reference()
    own = set(model.get_params(deep=False))
    assert own == own_keys_of(type(model))
    ref_own = set(expected.get_params(deep=False))
    assert set(model.get_params(deep=True)) - own == keys_without_reference_only(expected.get_params(deep=True)) - ref_own
    assert set(model.get_params()) == set(model.get_params(deep=True))
    # Each member reported is the object the composite holds.
    members = {k: v for k, v in model.get_params().items() if isinstance(v, Leaf)}
    assert members and all(model.get_params()[k + "__scale"] == v.scale for k, v in members.items())
    # The deepest member's setting is one set_params reaches, as the reference's does.
    key = max((k for k in model.get_params() if k.endswith("__shift")), key=lambda k: k.count("__"))
    assert model.set_params(**{key: 5.0}) is model
    assert model.get_params()[key] == 5.0 and expected.set_params(**{key: 5.0}).get_params()[key] == 5.0


def as_given(value):
    return [tuple(v) if isinstance(v, (list, tuple)) else v for v in value] if isinstance(value, list) else value


@pytest.mark.parametrize("name,settings", FLAT_ROWS, ids=[r[0] for r in FLAT_ROWS])
def test_a_composite_of_fixed_members_reports_its_keywords_at_any_depth(name, settings):
    model = getattr(vml, name)()
    assert set(model.get_params(deep=True)) == set(model.get_params(deep=False)) == own_keys_of(type(model))
    assert model.set_params(**settings) is model
    shown = model.get_params()
    for key, value in settings.items():
        assert as_given(shown[key]) == as_given(value), key
    assert repr(type(model)(**shown)) == repr(model)


def nested():
    num = vml.Pipeline([("scale", vml.StandardScaler()), ("pca", vml.PCA(n_components=2))])
    ct = vml.ColumnTransformer([("num", num, [0, 1, 2]), ("m", vml.MinMaxScaler(), [3])])
    return vml.Pipeline([("ct", ct), ("r", vml.Ridge())])


def nested_reference():
    num = skpipe.Pipeline([("scale", skpre.StandardScaler()), ("pca", skdec.PCA(n_components=2))])
    ct = skcompose.ColumnTransformer([("num", num, [0, 1, 2]), ("m", skpre.MinMaxScaler(), [3])])
    return skpipe.Pipeline([("ct", ct), ("r", sklin.Ridge())])


# (settings, the reference's same settings): a leaf's setting at depth 4, a member's own
# setting, a step replaced, a replaced member's setting in the same call, a step that passes
# its input through.
SET_ROWS = [
    ("nested-leaf", {"ct__num__pca__n_components": 1}, {"ct__num__pca__n_components": 1}),
    ("own-setting-of-member", {"ct__remainder": "passthrough", "ct__num__pca__n_components": 3},
     {"ct__remainder": "passthrough", "ct__num__pca__n_components": 3}),
    ("replace-step", {"r": vml.LinearRegression()}, {"r": sklin.LinearRegression()}),
    ("replace-and-reach-into", {"r": vml.Ridge(fit_intercept=False), "r__alpha": 20.0},
     {"r": sklin.Ridge(fit_intercept=False), "r__alpha": 20.0}),
    ("replace-column-entry", {"ct__m": vml.StandardScaler(), "ct__m__with_mean": False},
     {"ct__m": skpre.StandardScaler(), "ct__m__with_mean": False}),
    ("step-passes-through", {"ct__num__scale": "passthrough"}, {"ct__num__scale": "passthrough"}),
]


@pytest.mark.parametrize("ours,theirs", [r[1:] for r in SET_ROWS], ids=[r[0] for r in SET_ROWS])
def test_set_params_changes_the_model_as_the_references(ours, theirs):
    model = nested()
    assert model.set_params(**ours) is model
    shown = model.get_params()
    for key, value in ours.items():
        if isinstance(value, (int, float, str)):
            assert shown[key] == value
        elif any(k.startswith(key + "__") for k in ours):
            # A member reached into is a new object of its class: a configuration never changes.
            assert type(shown[key]) is type(value) and shown[key] is not value
        else:
            assert shown[key] is value
    expected = nested_reference().set_params(**theirs).fit(X, Y)
    np.testing.assert_allclose(model.fit(X, Y).predict(X), expected.predict(X), rtol=1e-9, atol=1e-9)


# An entry or step set to stand for its input or for nothing, where the reference takes it:
# (a maker over the composite's module and the scalers' module, the settings).
PLACEHOLDER_ROWS = [
    ("union-drop", lambda m, s: m.FeatureUnion([("m", s.MinMaxScaler()), ("s", s.StandardScaler())]), {"s": "drop"}),
    ("union-passthrough", lambda m, s: m.FeatureUnion([("m", s.MinMaxScaler()), ("s", s.StandardScaler())]),
     {"m": "passthrough"}),
    ("column-drop", lambda m, s: m.ColumnTransformer([("a", s.StandardScaler(), [0, 1]), ("b", s.MinMaxScaler(), [2])],
                                                     remainder="passthrough"), {"a": "drop"}),
    ("column-passthrough", lambda m, s: m.ColumnTransformer([("a", s.StandardScaler(), [0, 1]),
                                                             ("b", s.MinMaxScaler(), [2])]), {"b": "passthrough"}),
    ("pipeline-none", lambda m, s: m.Pipeline([("s", s.StandardScaler()), ("m", s.MinMaxScaler())]), {"m": None}),
]


@pytest.mark.parametrize("make,settings", [r[1:] for r in PLACEHOLDER_ROWS], ids=[r[0] for r in PLACEHOLDER_ROWS])
def test_an_entry_set_to_pass_through_or_drop_transforms_as_the_references(make, settings):
    ours = make(vml, vml)
    module = skcompose if isinstance(ours, vml.ColumnTransformer) else skpipe
    assert ours.set_params(**settings) is ours
    assert {k: ours.get_params()[k] for k in settings} == settings
    reference = make(module, skpre).set_params(**settings)
    got = ours.fit(X).transform(X) if isinstance(ours, vml.Pipeline) else ours.fit_transform(X)
    np.testing.assert_allclose(got, reference.fit_transform(X), rtol=1e-9, atol=1e-9)


def test_set_params_leaves_unnamed_members_as_they_were():
    model = nested()
    ct_before = model.get_params()["ct"]
    model.set_params(r__alpha=3.0)
    assert model.get_params()["ct"] is ct_before
    assert model.set_params() is model


def test_set_params_replaces_the_whole_list_and_own_settings():
    model = vml.Pipeline([("s", vml.StandardScaler()), ("r", vml.Ridge())])
    steps = [("m", vml.MinMaxScaler()), ("l", vml.Ridge(alpha=0.1))]
    model.set_params(steps=steps)
    assert [n for n, _ in model.get_params()["steps"]] == ["m", "l"]
    assert model.get_params()["l"] is steps[1][1]
    expected = skpipe.Pipeline([("m", skpre.MinMaxScaler()), ("l", sklin.Ridge(alpha=0.1))]).fit(X, Y)
    np.testing.assert_allclose(model.fit(X, Y).predict(X), expected.predict(X), rtol=1e-9, atol=1e-9)


def test_a_fitted_composite_fits_again_after_set_params():
    model = vml.Pipeline([("s", vml.StandardScaler()), ("r", vml.Ridge())]).fit(X, Y)
    model.set_params(r__alpha=10.0)
    expected = skpipe.Pipeline([("s", skpre.StandardScaler()), ("r", sklin.Ridge(alpha=10.0))]).fit(X, Y)
    np.testing.assert_allclose(model.fit(X, Y).predict(X), expected.predict(X), rtol=1e-9, atol=1e-9)


# (settings, the key the error names, a key the valid ones list)
UNKNOWN_ROWS = [
    ({"nope": 1}, "nope", "steps"),
    ({"r__nope": 1}, "nope", "alpha"),
    ({"ct__num__nope": 1}, "nope", "pca"),
    ({"ct__num__pca__nope": 1}, "nope", "n_components"),
    ({"ct__nope__pca": 1}, "nope", "num"),
]


@pytest.mark.parametrize("settings,named,listed", UNKNOWN_ROWS, ids=[next(iter(r[0])) for r in UNKNOWN_ROWS])
def test_an_unknown_key_is_refused_with_the_valid_ones(settings, named, listed):
    model = nested()
    before = model.get_params()
    with pytest.raises(ValueError, match=rf"Invalid parameter '{named}' for estimator .*'{listed}'"):
        model.set_params(**settings)
    assert model.get_params().keys() == before.keys()
    assert model.get_params()["ct__num__pca__n_components"] == 2


def test_a_search_refuses_an_unknown_key_the_same_way():
    with pytest.raises(ValueError, match="ct__num__pca__n_components"):
        vml.GridSearchCV(nested(), {"ct__num__nope": [1]}, cv=3).fit(X, Y)


def test_set_params_reaches_through_a_search_and_a_wrapper():
    search = vml.GridSearchCV(vml.Pipeline([("s", vml.StandardScaler()), ("r", vml.Ridge())]), {"r__alpha": [1.0]})
    search.set_params(cv=3, param_grid={"r__alpha": [0.01, 100.0]}, estimator__s__with_std=False)
    assert search.get_params()["estimator__s__with_std"] is False
    search.fit(X, Y)
    expected = skms.GridSearchCV(skpipe.Pipeline([("s", skpre.StandardScaler(with_std=False)), ("r", sklin.Ridge())]),
                                 {"r__alpha": [0.01, 100.0]}, cv=3, scoring="r2").fit(X, Y)
    np.testing.assert_allclose([r["mean_test_score"] for r in search.cv_results_],
                               expected.cv_results_["mean_test_score"], atol=1e-9)
    ovr = vml.OneVsRestClassifier(vml.LogisticRegression())
    ovr.set_params(estimator__c=0.01)
    assert ovr.get_params()["estimator__c"] == 0.01
    ref = skmulti.OneVsRestClassifier(sklin.LogisticRegression(C=0.01)).fit(XC, YC)
    np.testing.assert_array_equal(ovr.fit(XC, YC).predict(XC), ref.predict(XC))


def test_a_search_over_a_set_params_built_pipeline_scores_as_the_references():
    model = vml.Pipeline([("s", vml.StandardScaler()), ("r", vml.Ridge())])
    model.set_params(r=vml.Ridge(fit_intercept=False), s__with_mean=False)
    search = vml.GridSearchCV(model, {"r__alpha": [0.1, 10.0, 100.0]}, cv=4).fit(X, Y)
    reference = skpipe.Pipeline([("s", skpre.StandardScaler()), ("r", sklin.Ridge())])
    reference.set_params(r=sklin.Ridge(fit_intercept=False), s__with_mean=False)
    expected = skms.GridSearchCV(reference, {"r__alpha": [0.1, 10.0, 100.0]}, cv=4, scoring="r2").fit(X, Y)
    np.testing.assert_allclose([r["mean_test_score"] for r in search.cv_results_],
                               expected.cv_results_["mean_test_score"], atol=1e-7)
    assert search.best_params_ == expected.best_params_


@pytest.mark.parametrize("make", [
    lambda: vml.Ridge(alpha=2.0),
    lambda: vml.StandardScaler(with_mean=False),
    lambda: nested(),
    lambda: vml.GridSearchCV(nested(), {"r__alpha": [1.0, 2.0]}, cv=3),
], ids=["leaf", "transformer", "composite", "search"])
def test_the_references_clone_copies_ours(make):
    model = make()
    copy = skbase.clone(model)
    assert type(copy) is type(model) and copy is not model
    assert copy.get_params(deep=False).keys() == model.get_params(deep=False).keys()
    assert set(copy.get_params()) == set(model.get_params())
