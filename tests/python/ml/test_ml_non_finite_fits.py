"""A fit that ends with non-finite parameters fails: it raises, naming the cause and the
remedy, instead of storing a model whose every prediction is NaN. Rows: the estimators
whose solvers overflow on X·1e308 (finite, but every product overflows) or on columns
scaled 1e-2..1e3, beside scikit-learn, which refuses the first with a ValueError of its
own and answers the second. An estimator that draws at random is built with random_state 0,
a seed on which it overflows: unseeded, a draw may stay finite (as MLPClassifier's does on
some seeds) and the row would pass or fail by chance."""

import warnings

import numpy as np
import pytest
from sklearn import linear_model as sklin

import verided.ml as vml

RNG = np.random.default_rng(0)
BASE = RNG.normal(size=(80, 4))
Y = BASE @ np.array([1.0, -2.0, 0.5, 3.0]) + 0.1 * RNG.normal(size=80)
Y_CLASS = (Y > np.median(Y)).astype(float)
CLASSIFIERS = {"RidgeClassifier", "MLPClassifier", "GaussianNB", "LinearDiscriminantAnalysis"}
HUGE = BASE / np.abs(BASE).max() * 1e308
BADLY_SCALED = BASE * np.array([1e-2, 1e0, 1e2, 1e3])

NON_FINITE = "the fit ended with non-finite .*; scale the input \\(for example with StandardScaler\\)"

# (estimator, data): every estimator the sweep found ending non-finite on these rows.
ROWS = [
    ("LinearRegression", HUGE),
    ("Ridge", HUGE),
    ("RidgeCV", HUGE),
    ("Lasso", HUGE),
    ("ElasticNet", HUGE),
    ("RidgeClassifier", HUGE),
    ("SGDRegressor", HUGE),
    ("BayesianRidge", HUGE),
    ("ARDRegression", HUGE),
    ("HuberRegressor", HUGE),
    ("RANSACRegressor", HUGE),
    ("SVR", HUGE),
    ("NuSVR", HUGE),
    ("MLPRegressor", HUGE),
    ("MLPClassifier", HUGE),
    ("GaussianNB", HUGE),
    ("LinearDiscriminantAnalysis", HUGE),
    ("PLSRegression", HUGE),
    ("CCA", HUGE),
    ("KMeans", HUGE),
    ("MeanShift", HUGE),
    ("GaussianMixture", HUGE),
    ("IncrementalPCA", HUGE),
    ("FastICA", HUGE),
    ("TruncatedSVD", HUGE),
    ("SparsePCA", HUGE),
    ("DictionaryLearning", HUGE),
    ("EmpiricalCovariance", HUGE),
    ("LedoitWolf", HUGE),
    ("MinCovDet", HUGE),
    ("GraphicalLasso", HUGE),
    ("PowerTransformer", HUGE),
    ("BernoulliRBM", HUGE),
    ("PCA", HUGE),
    ("MiniBatchKMeans", HUGE),
    ("SGDRegressor", BADLY_SCALED),
]


def build(name):
    """The estimator with its defaults, seeded with 0 when its constructor takes a seed."""
    cls = getattr(vml, name)
    if "random_state" in (cls.__text_signature__ or ""):
        return cls(random_state=0)
    return cls()


def fit(model, x):
    y = Y_CLASS if type(model).__name__ in CLASSIFIERS else Y
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if ", y" in (type(model).fit.__text_signature__ or ""):
            return model.fit(x, y)
        return model.fit(x)


@pytest.mark.parametrize("name, x", ROWS, ids=[f"{name}-{'huge' if x is HUGE else 'scaled'}" for name, x in ROWS])
def test_a_fit_ending_with_non_finite_parameters_raises(name, x):
    model = build(name)
    with pytest.raises(RuntimeError, match=NON_FINITE):
        fit(model, x)
    assert repr(model).endswith("unfitted)"), "nothing is stored"


def test_the_reference_refuses_the_huge_rows_and_answers_the_scaled_ones():
    with pytest.raises(ValueError):
        sklin.LinearRegression().fit(HUGE, Y)
    scaled = sklin.SGDRegressor(random_state=0).fit(vml.StandardScaler().fit_transform(BADLY_SCALED), Y)
    assert np.all(np.isfinite(scaled.coef_))


def test_the_same_estimators_fit_the_same_rows_once_scaled():
    for name, x in ROWS:
        scaled = vml.StandardScaler().fit_transform(x)
        model = build(name)
        fit(model, scaled)  # no error: the remedy named works


@pytest.mark.parametrize("make", [
    lambda: vml.Pipeline([("model", vml.Ridge())]),
    lambda: vml.OneVsRestClassifier(vml.RidgeClassifier()),
], ids=["Pipeline", "OneVsRestClassifier"])
def test_composites_pass_the_members_failure_on(make):
    with pytest.raises(RuntimeError, match=NON_FINITE):
        fit(make(), HUGE)


def test_cross_validation_and_searches_report_the_failure():
    with pytest.raises(RuntimeError, match=NON_FINITE):
        vml.cross_val_score(vml.LinearRegression(), HUGE, Y, cv=3, scoring="r2")
    with pytest.raises(RuntimeError, match=NON_FINITE):
        vml.GridSearchCV(vml.Ridge(), {"alpha": [1.0]}).fit(HUGE, Y)
