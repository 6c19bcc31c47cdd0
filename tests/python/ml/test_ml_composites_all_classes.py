"""Composites take what users give them, over every class of verided.ml (found from the
module, so a class added later is covered): the get_params round trip, every transformer
as a Pipeline step and every estimator as its final step, cross_val_score of every
supervised class, GridSearchCV over every key get_params reports, and NaN through a leading
imputer in Pipeline, GridSearchCV and cross_val_score beside scikit-learn.

A class that does not hold yet is listed with the reason and marked xfail(strict): fixing
it turns the mark into a failure that asks for the row to go."""

import inspect

import numpy as np
import pytest
from sklearn import impute as skimpute
from sklearn import ensemble as skens
from sklearn import linear_model as sklin
from sklearn import metrics as skmetrics
from sklearn import tree as sktree
from sklearn import model_selection as skms
from sklearn import pipeline as skpipe

import verided.ml as vml

RNG = np.random.default_rng(11)
X = np.abs(RNG.normal(size=(60, 12))) + 0.1
Y_CLASS = (X[:, 0] + X[:, 1] > np.median(X[:, 0] + X[:, 1])).astype(float)
Y_REG = X @ np.linspace(1.0, 2.0, 12) + 0.1 * RNG.normal(size=60)

# Classes whose construction needs an argument: one made with it.
WITH_ARGUMENTS = {
    "OneVsRestClassifier": lambda: vml.OneVsRestClassifier(vml.LogisticRegression()),
    "OneVsOneClassifier": lambda: vml.OneVsOneClassifier(vml.LogisticRegression()),
    "RFE": lambda: vml.RFE(n_features_to_select=3),
    # The default radius of 1 holds no neighbour in these twelve dimensions.
    "RadiusNeighborsClassifier": lambda: vml.RadiusNeighborsClassifier(radius=5.0),
    "RadiusNeighborsRegressor": lambda: vml.RadiusNeighborsRegressor(radius=5.0),
}
# Classes whose fit takes a y it does not learn from.
UNSUPERVISED = {"OneClassSVM"}
# Estimators that learn from one feature.
ONE_FEATURE = {"IsotonicRegression", "CalibratedClassifierCV"}
# get_params round trips that do not hold yet (none: every class reports its constructor's
# keywords; a class added later whose get_params does not is listed here with the reason).
ROUND_TRIP_GAPS = {}
# Estimators the composites cannot copy yet (none today): a class without get_params.
COPY_GAPS = {}
# Transformers that are not X -> X steps: target encoders and text vectorizers.
NOT_STEPS = {"LabelEncoder", "LabelBinarizer", "CountVectorizer", "HashingVectorizer", "TfidfVectorizer"}


def module_classes():
    for name in vml.__all__:
        cls = getattr(vml, name)
        if isinstance(cls, type) and cls.__module__ == "verided.ml":
            yield name, cls


def made(name, cls):
    if name in WITH_ARGUMENTS:
        return WITH_ARGUMENTS[name]()
    try:
        return cls()
    except TypeError:
        return None


def instances(keep):
    out = []
    for name, cls in module_classes():
        obj = made(name, cls)
        if obj is not None and keep(name, obj):
            out.append(name)
    return out


def is_supervised(obj):
    fit = getattr(type(obj), "fit", None)
    return type(obj).__name__ not in UNSUPERVISED and hasattr(obj, "predict") and fit is not None and ", y" in (fit.__text_signature__ or "")


def is_classifier(name):
    return "Classifier" in name or name in {
        "LogisticRegression", "SVC", "NuSVC", "LinearSVC", "Perceptron", "GaussianNB", "MultinomialNB", "BernoulliNB",
        "NearestCentroid", "LinearDiscriminantAnalysis", "QuadraticDiscriminantAnalysis", "LabelPropagation",
        "LabelSpreading", "CalibratedClassifierCV", "RidgeClassifier"}


def data_for(name):
    x = X[:, :1] if name in ONE_FEATURE else X
    return (x, Y_CLASS, "accuracy") if is_classifier(name) else (x, Y_REG, "r2")


def gap_marked(names, gaps):
    return [pytest.param(n, marks=pytest.mark.xfail(strict=True, reason=gaps[n])) if n in gaps else n for n in names]


ROUND_TRIP = instances(lambda name, obj: hasattr(obj, "get_params"))


@pytest.mark.parametrize("name", gap_marked(ROUND_TRIP, ROUND_TRIP_GAPS))
def test_get_params_is_the_constructors_keywords_and_round_trips(name):
    cls = getattr(vml, name)
    params = made(name, cls).get_params(deep=False)
    assert sorted(params) == sorted(inspect.signature(cls).parameters)
    assert cls(**params).get_params(deep=False) == params


# Keywords away from their defaults, for the classes whose get_params is written by hand or
# translates an option: each value given comes back, of the type given.
GIVEN_KEYWORDS = [
    ("SGDClassifier", {"loss": "log_loss", "penalty": "elasticnet"}),
    ("SGDRegressor", {"loss": "huber", "penalty": "none"}),
    ("GaussianProcessRegressor", {"kernel": "white", "random_state": 3}),
    ("IsotonicRegression", {"increasing": "auto", "out_of_bounds": "error"}),
    ("DartRegressor", {"drop_rate": 0.3, "max_depth": 2}),
    ("KMeans", {"n_init": 3, "random_state": 4}),
    ("MiniBatchKMeans", {"batch_size": 50, "random_state": 4}),
    ("SpectralClustering", {"gamma": 0.5, "random_state": 4}),
    ("IsolationForest", {"max_samples": 32, "random_state": 4}),
    ("IncrementalPCA", {"batch_size": 20, "whiten": True}),
    ("TruncatedSVD", {"n_iter": 3, "random_state": 4}),
    ("KernelPCA", {"kernel": "cosine", "gamma": 0.25}),
    ("FastICA", {"n_components": 2, "random_state": 4}),
    ("NMF", {"tol": 0.01, "random_state": 4}),
    ("LatentDirichletAllocation", {"max_iter": 5, "random_state": 4}),
    ("SparsePCA", {"alpha": 0.5, "random_state": 4}),
    ("DictionaryLearning", {"alpha": 0.5, "random_state": 4}),
    ("TSNE", {"perplexity": 5.0, "random_state": 4}),
    ("RBFSampler", {"gamma": 0.5, "random_state": 4}),
    ("Nystroem", {"n_components": 10, "random_state": 4}),
    ("GaussianMixture", {"covariance_type": "spherical", "random_state": 4}),
    ("BernoulliRBM", {"batch_size": 5, "random_state": 4}),
    ("MinCovDet", {"support_fraction": 0.8, "random_state": 4}),
]


@pytest.mark.parametrize("name, given", GIVEN_KEYWORDS, ids=[name for name, _ in GIVEN_KEYWORDS])
def test_get_params_gives_back_the_keywords_given(name, given):
    cls = getattr(vml, name)
    params = cls(**given).get_params()
    assert {key: params[key] for key in given} == given
    assert all(type(params[key]) is type(value) for key, value in given.items())
    assert cls(**params).get_params() == params


COMPOSITES = [
    lambda: vml.Pipeline([("scale", vml.StandardScaler()), ("model", vml.Ridge(alpha=0.5))]),
    lambda: vml.FeatureUnion([("pca", vml.PCA(n_components=2)), ("range", vml.MinMaxScaler())]),
    lambda: vml.ColumnTransformer([("scale", vml.StandardScaler(), [0, 1]), ("norm", vml.Normalizer(), [2, 3])],
                                  remainder="passthrough"),
]


@pytest.mark.parametrize("make", COMPOSITES, ids=["Pipeline", "FeatureUnion", "ColumnTransformer"])
def test_composites_report_their_entries_as_given_and_round_trip(make):
    obj = make()
    params = obj.get_params(deep=False)
    assert sorted(params) == sorted(inspect.signature(type(obj)).parameters)
    key = next(iter(inspect.signature(type(obj)).parameters))  # the list of entries
    params[key].append(("extra", vml.StandardScaler()))  # a new list each time: the object keeps its own
    assert len(obj.get_params()[key]) == len(params[key]) - 1
    copy = type(obj)(**obj.get_params(deep=False))
    assert copy.get_params() == obj.get_params()
    if isinstance(obj, vml.Pipeline):
        obj.fit(X, Y_REG)
        copy.fit(X, Y_REG)
        np.testing.assert_array_equal(copy.predict(X), obj.predict(X))
    else:
        np.testing.assert_array_equal(copy.fit_transform(X), obj.fit_transform(X))


def test_the_table_covers_the_module():
    assert len(ROUND_TRIP) > 60
    assert not set(ROUND_TRIP_GAPS) - set(ROUND_TRIP), "a gap row names no class"


STEPS = instances(lambda name, obj: hasattr(obj, "transform") and hasattr(obj, "fit") and name not in NOT_STEPS
                  and not name.endswith("CV"))


@pytest.mark.parametrize("name", STEPS)
def test_every_transformer_is_a_pipeline_step(name):
    pipe = vml.Pipeline([("step", made(name, getattr(vml, name))), ("model", vml.Ridge())])
    pipe.fit(X, Y_REG)
    predicted = pipe.predict(X)
    assert predicted.shape == (60,) and np.all(np.isfinite(predicted))


# One setting of each transformer tuned inside a Pipeline: the step as made, the key and two
# values that give different models. Imputers are tuned on data with holes.
TUNED = {
    "StandardScaler": (vml.StandardScaler, "with_std", [True, False]),
    "MinMaxScaler": (vml.MinMaxScaler, "feature_range_max", [1.0, 5.0]),
    "RobustScaler": (vml.RobustScaler, "with_scaling", [True, False]),
    "Normalizer": (vml.Normalizer, "norm", ["l1", "max"]),
    "Binarizer": (vml.Binarizer, "threshold", [0.5, 1.0]),
    "SimpleImputer": (vml.SimpleImputer, "strategy", ["mean", "median"]),
    "KNNImputer": (vml.KNNImputer, "n_neighbors", [2, 5]),
    "IterativeImputer": (vml.IterativeImputer, "max_iter", [1, 10]),
    "SelectKBest": (lambda: vml.SelectKBest(score_func="f_regression", k=5), "k", [3, 8]),
    "PolynomialFeatures": (vml.PolynomialFeatures, "degree", [1, 2]),
    "PowerTransformer": (vml.PowerTransformer, "method", ["yeo-johnson", "box-cox"]),
    "QuantileTransformer": (lambda: vml.QuantileTransformer(n_quantiles=20), "output_distribution",
                            ["uniform", "normal"]),
    "TfidfTransformer": (vml.TfidfTransformer, "sublinear_tf", [False, True]),
    "PCA": (vml.PCA, "n_components", [2, 5]),
    "IncrementalPCA": (vml.IncrementalPCA, "n_components", [2, 5]),
    "TruncatedSVD": (lambda: vml.TruncatedSVD(random_state=0), "n_components", [2, 5]),
    "FactorAnalysis": (vml.FactorAnalysis, "n_components", [2, 5]),
    "KernelPCA": (vml.KernelPCA, "n_components", [2, 5]),
    "SparsePCA": (lambda: vml.SparsePCA(random_state=0), "n_components", [2, 5]),
    "FastICA": (lambda: vml.FastICA(n_components=2, random_state=0), "n_components", [2, 5]),
    "NMF": (lambda: vml.NMF(random_state=0), "n_components", [2, 5]),
    # Its alternating fit drifts to equal topics on these rows, so the iteration count is the key.
    "LatentDirichletAllocation": (lambda: vml.LatentDirichletAllocation(random_state=0), "max_iter", [1, 10]),
    "DictionaryLearning": (lambda: vml.DictionaryLearning(random_state=0), "n_components", [2, 5]),
    "RBFSampler": (lambda: vml.RBFSampler(random_state=0), "n_components", [20, 50]),
    "Nystroem": (lambda: vml.Nystroem(random_state=0), "n_components", [10, 30]),
    "BernoulliRBM": (lambda: vml.BernoulliRBM(random_state=0), "n_components", [4, 8]),
}
IMPUTING = {"SimpleImputer", "KNNImputer", "IterativeImputer"}


def by_hand_fold_scores(step, key, value, x, y):
    """Unshuffled 3-fold r2 of Pipeline(step with key=value, Ridge), each fold fitted afresh."""
    scores = []
    for train, test in vml.KFold(n_splits=3).split(len(y)):
        made = type(step)(**{**step.get_params(), key: value})
        pipe = vml.Pipeline([("step", made), ("model", vml.Ridge())])
        pipe.fit(x[train], y[train])
        scores.append(skmetrics.r2_score(y[test], pipe.predict(x[test])))
    return np.mean(scores)


@pytest.mark.parametrize("name", gap_marked(STEPS, ROUND_TRIP_GAPS))
def test_grid_search_tunes_each_transformer_inside_a_pipeline(name):
    step = made(name, getattr(vml, name))
    if name not in TUNED:
        assert step.get_params() == {}, f"{name} has settings: add a TUNED row"
        return
    make, key, values = TUNED[name]
    step = make()
    x, y = (with_holes(), Y_HOLES) if name in IMPUTING else (X, Y_REG)
    search = vml.GridSearchCV(vml.Pipeline([("step", step), ("model", vml.Ridge())]), {f"step__{key}": values},
                              scoring="r2", cv=3)
    search.fit(x, y)
    means = [r["mean_test_score"] for r in search.cv_results_]
    assert [r["params"] for r in search.cv_results_] == [{f"step__{key}": v} for v in values]
    np.testing.assert_allclose(means, [by_hand_fold_scores(step, key, v, x, y) for v in values], rtol=1e-9, atol=1e-12)
    assert means[0] != means[1], "the two values should give different models"
    assert search.best_params_ == {f"step__{key}": values[int(np.argmax(means))]}


SUPERVISED = instances(lambda name, obj: is_supervised(obj))


@pytest.mark.parametrize("name", gap_marked(SUPERVISED, COPY_GAPS))
def test_every_estimator_is_a_final_step(name):
    x, y, _ = data_for(name)
    first = vml.SimpleImputer() if name in ONE_FEATURE else vml.StandardScaler()
    pipe = vml.Pipeline([("first", first), ("model", made(name, getattr(vml, name)))])
    pipe.fit(x, y)
    assert pipe.predict(x).shape == (60,)


@pytest.mark.parametrize("name", gap_marked(SUPERVISED, COPY_GAPS))
def test_cross_val_score_takes_every_supervised_class(name):
    x, y, scoring = data_for(name)
    scores = vml.cross_val_score(made(name, getattr(vml, name)), x, y, cv=3, scoring=scoring)
    assert scores.shape == (3,) and np.all(np.isfinite(scores))


def grid_cases():
    for name in SUPERVISED:
        obj = made(name, getattr(vml, name))
        if not hasattr(obj, "get_params") or name in ROUND_TRIP_GAPS:
            continue
        for key, value in obj.get_params().items():
            yield name, key, value


@pytest.mark.parametrize("name, key, value", list(grid_cases()))
def test_grid_search_takes_every_reported_key_with_its_value(name, key, value):
    x, y, scoring = data_for(name)
    search = vml.GridSearchCV(made(name, getattr(vml, name)), {key: [value]}, scoring=scoring, cv=3)
    search.fit(x, y)
    assert search.best_params_ == {key: value}
    assert np.isfinite(search.best_score_)


# NaN through a leading imputer, beside scikit-learn on the same folds: for a regressor
# cross_val_score and GridSearchCV both take consecutive folds. KNNImputer's own answers are compared elsewhere; here the composite
# must give what the same steps give run by hand.

def with_holes():
    x = X[:, :5].copy()
    x[::9, 1] = np.nan  # never two holes in a row, so the nearest rows hold each value
    x[4::13, 3] = np.nan
    return x


Y_HOLES = X[:, :5] @ np.array([1.0, -2.0, 0.5, 3.0, 1.5]) + 0.1 * RNG.normal(size=60)


def by_hand_knn():
    return skpipe.Pipeline([("impute", OwnKnnImputer()), ("model", sklin.Ridge())])


class OwnKnnImputer:
    """Our KNNImputer as a scikit-learn step, so only the composite is compared."""

    def __init__(self):
        self.inner = None

    def get_params(self, deep=True):
        return {}

    def set_params(self, **params):
        return self

    def fit(self, x, y=None):
        self.inner = vml.KNNImputer(n_neighbors=3)
        self.inner.fit(np.asarray(x, dtype=float))
        return self

    def transform(self, x):
        return self.inner.transform(np.asarray(x, dtype=float))


IMPUTERS = [
    pytest.param(lambda: vml.SimpleImputer(), lambda: skpipe.Pipeline(
        [("impute", skimpute.SimpleImputer()), ("model", sklin.Ridge())]), id="SimpleImputer"),
    pytest.param(lambda: vml.KNNImputer(n_neighbors=3), by_hand_knn, id="KNNImputer"),
]


@pytest.mark.parametrize("ours, reference", IMPUTERS)
def test_pipeline_with_a_leading_imputer_takes_nan(ours, reference):
    x = with_holes()
    pipe = vml.Pipeline([("impute", ours()), ("model", vml.Ridge())])
    pipe.fit(x, Y_HOLES)
    np.testing.assert_allclose(pipe.predict(x), reference().fit(x, Y_HOLES).predict(x), rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("ours, reference", IMPUTERS)
def test_cross_val_score_with_a_leading_imputer_takes_nan(ours, reference):
    x = with_holes()
    scores = vml.cross_val_score(vml.Pipeline([("impute", ours()), ("model", vml.Ridge())]), x, Y_HOLES, cv=3,
                                 scoring="r2")
    # A regressor's integer cv: consecutive folds, the same the searches use.
    expected = skms.cross_val_score(reference(), x, Y_HOLES, cv=skms.KFold(3), scoring="r2")
    np.testing.assert_allclose(scores, expected, rtol=1e-9, atol=1e-9)
    assert np.all(scores > 0.5)


@pytest.mark.parametrize("ours, reference", IMPUTERS)
def test_grid_search_over_a_pipeline_with_a_leading_imputer_takes_nan(ours, reference):
    x = with_holes()
    grid = {"model__alpha": [0.01, 1.0, 100.0]}
    search = vml.GridSearchCV(vml.Pipeline([("impute", ours()), ("model", vml.Ridge())]), grid, scoring="r2", cv=3)
    search.fit(x, Y_HOLES)
    expected = skms.GridSearchCV(reference(), grid, scoring="r2", cv=skms.KFold(3)).fit(x, Y_HOLES)
    assert search.best_params_ == expected.best_params_
    np.testing.assert_allclose([r["mean_test_score"] for r in search.cv_results_],
                               expected.cv_results_["mean_test_score"], rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(search.predict(x), expected.predict(x), rtol=1e-9, atol=1e-9)


def test_nan_is_still_refused_without_a_leading_imputer():
    x = with_holes()
    for run in (lambda: vml.Pipeline([("scale", vml.StandardScaler()), ("model", vml.Ridge())]).fit(x, Y_REG),
                lambda: vml.cross_val_score(vml.Ridge(), x, Y_REG, cv=3, scoring="r2"),
                lambda: vml.GridSearchCV(vml.Ridge(), {"alpha": [1.0]}).fit(x, Y_REG),
                lambda: vml.Pipeline([("model", vml.Ridge())]).fit(x, Y_REG)):
        with pytest.raises(ValueError, match="input contains NaN"):
            run()


def test_a_pipeline_step_is_fitted_in_place_and_searches_fit_copies():
    imputer = vml.SimpleImputer()
    pipe = vml.Pipeline([("impute", imputer), ("model", vml.Ridge())])
    pipe.fit(with_holes(), Y_REG)
    assert "unfitted" not in repr(imputer)
    forest = vml.RandomForestClassifier(n_estimators=5, max_depth=2, random_state=3)
    vml.cross_val_score(forest, X, Y_CLASS, cv=3)
    assert repr(forest).endswith("unfitted)")
    assert forest.get_params() == {"max_depth": 2, "min_samples_split": 2, "n_estimators": 5, "random_state": 3}


def test_a_search_copy_keeps_every_setting():
    # The search refits KMeans(**get_params()): the copy keeps the seed and the single start,
    # so it finds the clusters the object finds itself (another seed finds others here).
    def labels(seed):
        model = vml.KMeans(n_clusters=2, n_init=1, random_state=seed)
        model.fit(X)
        return model.predict(X)

    search = vml.GridSearchCV(vml.KMeans(n_clusters=2, n_init=1, random_state=5), {"n_clusters": [2]})
    search.fit(X, Y_CLASS)
    assert np.array_equal(search.predict(X), labels(5))
    assert not np.array_equal(labels(5), labels(6))


# A list of estimators is a grid value, as scikit-learn takes one: the voting members are
# trees given as (max_depth, min_samples_split), there estimator objects. Each candidate
# scores as that member list cross-validated by hand; the refitted best predicts as
# scikit-learn's VotingRegressor of the same trees.
MEMBER_LISTS = [[(2, 2)], [(4, 2), (None, 2)], [(1, 2), (3, 2), (6, 2)]]


def reference_members(specs):
    return [(f"t{i}", sktree.DecisionTreeRegressor(max_depth=d, min_samples_split=m, random_state=0))
            for i, (d, m) in enumerate(specs)]


def voting_fold_scores(specs):
    scores = []
    for train, test in vml.KFold(n_splits=3).split(60):
        model = vml.VotingRegressor(estimators=specs)
        model.fit(X[train], Y_REG[train])
        scores.append(skmetrics.r2_score(Y_REG[test], model.predict(X[test])))
    return np.mean(scores)


def test_a_list_of_estimators_is_a_grid_value():
    search = vml.GridSearchCV(vml.VotingRegressor(), {"estimators": MEMBER_LISTS}, scoring="r2", cv=3)
    search.fit(X, Y_REG)
    means = [r["mean_test_score"] for r in search.cv_results_]
    assert [r["params"] for r in search.cv_results_] == [{"estimators": m} for m in MEMBER_LISTS]
    np.testing.assert_allclose(means, [voting_fold_scores(m) for m in MEMBER_LISTS], rtol=1e-9, atol=1e-12)
    best = MEMBER_LISTS[int(np.argmax(means))]
    assert search.best_params_ == {"estimators": best}
    reference = skens.VotingRegressor(reference_members(best)).fit(X, Y_REG)
    np.testing.assert_allclose(search.predict(X), reference.predict(X), rtol=1e-9, atol=1e-9)


def test_estimator_objects_and_lists_beside_none_are_grid_values():
    # The wrapped estimator of a one-vs-rest classifier, and weights that are None or a list.
    strong, weak = vml.LogisticRegression(c=1.0), vml.LogisticRegression(c=1e-4)
    search = vml.GridSearchCV(vml.OneVsRestClassifier(strong), {"estimator": [weak, strong]}, scoring="accuracy",
                              cv=3)
    search.fit(X, Y_CLASS)
    assert search.best_params_["estimator"] is strong
    assert [r["params"]["estimator"] for r in search.cv_results_] == [weak, strong]
    pipe = vml.Pipeline([("scale", vml.StandardScaler()), ("vote", vml.VotingRegressor(estimators=[(2, 2), (5, 2)]))])
    weighted = vml.RandomizedSearchCV(pipe, {"vote__weights": [None, [1.0, 3.0]]}, n_iter=4, cv=3, random_state=0)
    weighted.fit(X, Y_REG)
    assert weighted.best_params_["vote__weights"] in (None, [1.0, 3.0])
    with pytest.raises(TypeError, match="unsupported parameter value type: dict"):
        vml.GridSearchCV(vml.VotingRegressor(), {"estimators": [[(2, 2)], {}]})


@pytest.mark.parametrize("ours, reference", IMPUTERS)
def test_randomized_search_over_a_pipeline_with_a_leading_imputer_takes_nan(ours, reference):
    x = with_holes()
    lists = {"model__alpha": [0.01, 1.0, 100.0]}
    search = vml.RandomizedSearchCV(vml.Pipeline([("impute", ours()), ("model", vml.Ridge())]), lists, n_iter=6,
                                    scoring="r2", cv=3, random_state=0)
    search.fit(x, Y_HOLES)
    expected = skms.GridSearchCV(reference(), lists, scoring="r2", cv=skms.KFold(3)).fit(x, Y_HOLES)
    assert search.best_params_ == expected.best_params_
    np.testing.assert_allclose(search.predict(x), expected.predict(x), rtol=1e-9, atol=1e-9)
    with pytest.raises(ValueError, match="input contains NaN"):
        vml.RandomizedSearchCV(vml.Ridge(), {"alpha": [1.0]}, n_iter=2, cv=3).fit(x, Y_HOLES)
