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
CLASSIFIERS = {"RidgeClassifier", "MLPClassifier", "GaussianNB", "LinearDiscriminantAnalysis",
               "LinearSVC", "QuadraticDiscriminantAnalysis", "LogisticRegression"}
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
    ("LogisticRegression", HUGE),
    ("SGDRegressor", HUGE),
    ("BayesianRidge", HUGE),
    ("ARDRegression", HUGE),
    ("HuberRegressor", HUGE),
    ("RANSACRegressor", HUGE),
    ("SVR", HUGE),
    ("LinearSVC", HUGE),
    ("LinearSVR", HUGE),
    ("NuSVR", HUGE),
    ("MLPRegressor", HUGE),
    ("MLPClassifier", HUGE),
    ("GaussianNB", HUGE),
    ("LinearDiscriminantAnalysis", HUGE),
    ("QuadraticDiscriminantAnalysis", HUGE),
    ("PLSRegression", HUGE),
    ("CCA", HUGE),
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
    ("BernoulliRBM", HUGE),
    ("PCA", HUGE),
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


def test_power_transformer_answers_rows_near_the_largest_double():
    # Its statistics are taken relative to each column's scale, so rows of 1e308 have a sound
    # answer (the reference's is NaN): standardised columns that move with the rows.
    out = np.asarray(vml.PowerTransformer().fit(HUGE).transform(HUGE))
    assert np.all(np.isfinite(out))
    np.testing.assert_allclose(out.mean(axis=0), 0.0, atol=1e-9)
    np.testing.assert_allclose(out.std(axis=0), 1.0, rtol=1e-9)
    for j in range(BASE.shape[1]):
        assert np.corrcoef(out[:, j], BASE[:, j])[0, 1] > 0.99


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


# --- Scaled and shifted rows beside the reference ------------------------------------------
# Every regressor, classifier, clusterer, transformer and covariance estimator of the
# catalogue is fitted on the same rows scaled by 1e-20 .. 1e154 and shifted by 1e8 / 1e9
# (timestamps in seconds are this size), with scikit-learn on the same rows. A row holds when
# the reference raises; or when ours answers no further below the reference than TOL; or when
# ours lost nothing against its own answer on the unscaled rows (the gap is then the unscaled
# one, which the reference sweep judges). Ours may raise the non-finite rule's error only
# where the reference's answer is no better than a constant. Scores: held-out accuracy
# (make_classification), held-out R² (make_regression), the adjusted Rand index (blobs); a
# transformer's output is compared with the reference's column by column (the smallest
# |correlation| of a reference column with its best match), a covariance estimator's by the
# correlation of the Mahalanobis distances it gives.

import functools

from sklearn import base as sk_base
from sklearn import datasets as sk_datasets
from sklearn.metrics import accuracy_score, adjusted_rand_score, r2_score
from sklearn.utils import all_estimators

SK_CLASSES = dict(all_estimators())
FORMS = {
    "x1e-20": lambda x: x * 1e-20,
    "x1e-16": lambda x: x * 1e-16,
    "x1e20": lambda x: x * 1e20,
    "x1e100": lambda x: x * 1e100,
    "x1e154": lambda x: x * 1e154,
    "+1e8": lambda x: x + 1e8,
    "+1e9": lambda x: x + 1e9,
}
TOL = 0.05
COVARIANCE = ("EmpiricalCovariance", "LedoitWolf", "MinCovDet", "GraphicalLasso")
MIXTURES = ("GaussianMixture",)
POSITIVE_TARGET = ("PoissonRegressor", "GammaRegressor", "TweedieRegressor")
NON_NEGATIVE = ("MultinomialNB", "NMF", "LatentDirichletAllocation")
TAKES_TARGET = ("SelectKBest",)
# An RBF kernel's default width: ours is 1 / n_features, the reference's 1 / (n_features ·
# X.var()). Both sides are given the reference's, computed on the rows at hand, so that the
# comparison is of the solvers, not of the default.
RBF_WIDTH = ("SVC", "NuSVC", "SVR", "NuSVR")
# Decompositions whose default sizes differ (ours 2 components, the reference's all of them):
# both sides are given 3, so that their outputs have one shape to compare.
FIXED_COMPONENTS = ("PCA", "IncrementalPCA", "KernelPCA", "NMF", "SparsePCA",
                    "DictionaryLearning", "FactorAnalysis")
# Names the table leaves out, with the reason.
LEFT_OUT = {
    "OneHotEncoder": "takes values as category labels: scaling renames the categories",
    "OrdinalEncoder": "takes values as category labels: scaling renames the categories",
    "LabelEncoder": "encodes a target, not rows",
    "LabelBinarizer": "encodes a target, not rows",
    "HashingVectorizer": "takes text",
    "TfidfTransformer": "takes counts",
    "IsotonicRegression": "takes one feature; its order does not move with a scale",
    "CCA": "two blocks of targets; PLSRegression covers the solver",
    "TSNE": "a long stochastic embedding; its distances are those of KNN and DBSCAN",
    "RBFSampler": "random features of an absolute kernel width: off unit scale both sides "
                  "degenerate alike, and the draws differ",
    "Nystroem": "random features of an absolute kernel width: off unit scale both sides "
                "degenerate alike, and the draws differ",
    "StackingClassifier": "composites: their members are rows of this table",
    "StackingRegressor": "composites: their members are rows of this table",
    "VotingClassifier": "composites: their members are rows of this table",
    "VotingRegressor": "composites: their members are rows of this table",
    "CalibratedClassifierCV": "composites: their members are rows of this table",
}
# Rows on which the reference does not return (liblinear on rows of 1e100 and more, HDBSCAN's
# tree on rows of 1e154): only ours is fitted there, and it must answer or name the
# non-finite rule.
REFERENCE_DOES_NOT_RETURN = {(name, form) for name in ("LinearSVC", "LinearSVR")
                             for form in ("x1e100", "x1e154")} | {("HDBSCAN", "x1e154")}
# Rows where ours is the sound answer and the reference's is not comparable: skipped with why.
_TINY_ROWS_SGD = ("on tiny rows the penalised hinge is least with the intercept alone at the "
                  "training majority, which ours answers; the reference stops above that "
                  "least objective, its intercept between -0.7 and 2.4 by the seed, so its "
                  "held-out score is the majority's or the minority's by chance")
NOT_COMPARABLE = {
    ("Normalizer", "x1e-20"): "the reference leaves rows whose norm is below 10ε unscaled",
    ("Normalizer", "x1e-16"): "the reference leaves rows whose norm is below 10ε unscaled",
    ("Normalizer", "x1e154"): "the reference's squared norms overflow on rows of 1e154",
    ("SelectKBest", "+1e8"): "the reference's F statistics subtract sums of squares of 1e16 "
                             "and lose their digits; ours are taken about the means",
    ("SelectKBest", "+1e9"): "the reference's F statistics subtract sums of squares of 1e18 "
                             "and lose their digits; ours are taken about the means",
    ("SGDClassifier", "x1e-20"): _TINY_ROWS_SGD,
    ("SGDClassifier", "x1e-16"): _TINY_ROWS_SGD,
    ("SelectKBest", "x1e154"): "the reference's F statistics overflow on rows of 1e154: every "
                               "score is NaN",
    ("BernoulliRBM", "x1e-16"): "the hidden units' inputs vary by 1e-17 about biases of 1e-3, "
                                "below the resolution of probabilities near 0.5: both sides' "
                                "columns are constant but for one-ulp steps where rounding falls",
    **{("NMF", form): "rows shifted by 1e8 leave both factorisations far from the rows: each "
                      "errs by more than the rows' own spread (ours 3e5, the reference's 1.2e7, "
                      "the spread 34), so neither answer holds the rows' structure to compare"
       for form in ("+1e8", "+1e9")},
    **{("SparsePCA", form): "two models: ours puts the penalty on the codes and the reference on "
                            "the components, and an absolute penalty vanishes on rows of 1e20, "
                            "so our codes turn dense as the objective says"
       for form in ("x1e20", "x1e100")},
    ("DictionaryLearning", "x1e20"): "an absolute penalty vanishes on rows of 1e20 and our "
                                     "lasso codes turn dense as the objective says; the "
                                     "reference codes with a fixed number of atoms (OMP)",
    **{("FastICA", form): "the fixture's two redundant columns leave two null directions, "
                          "which whitening turns into rounding noise on both sides: the "
                          "reference agrees with its own unscaled answer to 0.48 here"
       for form in ("x1e-20", "x1e-16")},
    **{("MLPClassifier", form): "rows of 1e8 leave both networks one class for every row; which "
                                "one is chance (the reference's flips with the seed)"
       for form in ("+1e8", "+1e9")},
    **{("MLPRegressor", form): "Adam steps of 0.001 on rows of 1e8 move both networks' outputs "
                               "by 1e7: an R² of -1e8 on either side, its size a matter of chance"
       for form in ("+1e8", "+1e9")},
}
# Rows the sweep found and that are still open: (name, form) -> what differs. Each is an
# expected failure (strict, so a fix turns it into a failure to remove the row).
OPEN = {
}


def _kind(name):
    if name in COVARIANCE:
        return "cov"
    if name in MIXTURES:
        return "clu"
    cls = SK_CLASSES.get(name)
    if cls is None:
        return None
    for kind, mixin in (("clf", sk_base.ClassifierMixin), ("reg", sk_base.RegressorMixin),
                        ("clu", sk_base.ClusterMixin), ("tr", sk_base.TransformerMixin)):
        if issubclass(cls, mixin):
            return kind
    return None


SWEPT = [name for name in vml.__all__ if _kind(name) and name not in LEFT_OUT]


def _buildable(name):
    try:
        getattr(vml, name)()
        return True
    except TypeError:  # a composite that needs its members
        return False


SWEPT = [name for name in SWEPT if _buildable(name)]


@functools.lru_cache(maxsize=None)
def _data(kind):
    if kind == "clf":
        x, y = sk_datasets.make_classification(300, 8, n_informative=4, random_state=0)
    elif kind == "reg":
        x, y = sk_datasets.make_regression(200, 5, noise=1.0, random_state=0)
    elif kind == "clu":
        x, y = sk_datasets.make_blobs(200, 3, centers=3, cluster_std=0.6, random_state=1)
    else:
        x, y = sk_datasets.make_classification(200, 6, n_informative=4, random_state=0)
    return x, y


def _rows_and_target(name, kind, form):
    x, y = _data(kind)
    if name in NON_NEGATIVE:
        x = np.abs(x)
    if name in POSITIVE_TARGET:
        y = np.exp(y / np.std(y))
    return form(x), y


def _settings(name, x, for_reference):
    settings = {}
    if name in RBF_WIDTH:
        settings["gamma"] = 1.0 / (x.shape[1] * x.var())
    if name == "SelectKBest":
        settings["k"] = 3  # both defaults (10) exceed the rows' six features
    if name in FIXED_COMPONENTS:
        settings["n_components"] = 3
    if name == "KernelPCA":
        settings["kernel"] = "linear"  # the reference's default; ours is an RBF of absolute width
    return settings


def _ours(name, x):
    cls = getattr(vml, name)
    settings = _settings(name, x, False)
    if "random_state" in (cls.__text_signature__ or ""):
        settings["random_state"] = 0
    return cls(**settings)


def _reference(name, x):
    import inspect
    cls = SK_CLASSES[name]
    settings = _settings(name, x, True)
    if "random_state" in inspect.signature(cls).parameters:
        settings["random_state"] = 0
    return cls(**settings)


def _split(n):
    order = np.random.default_rng(0).permutation(n)
    cut = int(n * 0.7)
    return order[:cut], order[cut:]


def _mahalanobis(model, x):
    d = x - np.asarray(getattr(model, "location_", x.mean(axis=0)))
    return np.einsum("ij,jk,ik->i", d, np.asarray(model.precision_), d)


def _figure(model, name, kind, x, y):
    """The estimator's figure on these rows: a score, or the output to compare."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if kind in ("clf", "reg"):
            train, test = _split(len(y))
            model.fit(x[train], y[train])
            predicted = np.asarray(model.predict(x[test]), dtype=float).ravel()
            return accuracy_score(y[test], predicted) if kind == "clf" else r2_score(y[test], predicted)
        if kind == "clu":
            labels = model.fit_predict(x) if hasattr(model, "fit_predict") else model.fit(x).predict(x)
            return adjusted_rand_score(y, np.asarray(labels))
        if kind == "cov":
            return _mahalanobis(model.fit(x), x)
        if name in TAKES_TARGET:
            return np.asarray(model.fit(x, y).transform(x), dtype=float)
        out = model.fit_transform(x) if hasattr(model, "fit_transform") else model.fit(x).transform(x)
        return np.asarray(out, dtype=float)


def _unit_columns(values):
    """Each column over the power of two of its largest magnitude: np.corrcoef squares the
    values, which overflows for columns of 1e154 and more (products of rows of 1e100, a
    centring that leaves rows of 1e154 as they are); a power of two scales exactly, so every
    other correlation is the same to the last bit."""
    _, exponent = np.frexp(np.max(np.abs(values), axis=0))
    return np.ldexp(values, -exponent)


def _agreement(ours, theirs):
    """1.0 when every reference column has a column of ours moving with it."""
    ours, theirs = np.atleast_2d(ours.T).T, np.atleast_2d(theirs.T).T
    if ours.shape != theirs.shape or not np.all(np.isfinite(ours)):
        return 0.0
    ours, theirs = _unit_columns(ours), _unit_columns(theirs)
    worst = 1.0
    for j in range(theirs.shape[1]):
        column = theirs[:, j]
        # A column is constant when its values are equal (np.std of 200 equal values can be
        # 1e-16, whose correlations are rounding noise).
        if np.ptp(column) == 0:
            worst = min(worst, 1.0 if np.ptp(ours[:, j]) == 0 else 0.0)
            continue
        best = max((abs(np.corrcoef(ours[:, i], column)[0, 1]) if np.ptp(ours[:, i]) > 0 else 0.0)
                   for i in range(ours.shape[1]))
        worst = min(worst, best)
    return worst


def _outcome(make, name, kind, x, y):
    # The reference refuses in many ways (a ValueError, a LinAlgError, an IndexError from an
    # empty spectrum); ours refuses with a RuntimeError or a ValueError only.
    refusals = Exception if make is _reference else (RuntimeError, ValueError)
    try:
        return _figure(make(name, x), name, kind, x, y), None
    except refusals as error:
        return None, error


def _constant_score(kind, y):
    if kind == "clf":
        return np.max(np.bincount(y.astype(int))) / len(y)
    return 0.0


@functools.lru_cache(maxsize=None)
def _unscaled(name):
    kind = _kind(name)
    x, y = _rows_and_target(name, kind, lambda v: v)
    ours, _ = _outcome(_ours, name, kind, x, y)
    theirs, _ = _outcome(_reference, name, kind, x, y)
    return ours, theirs


def _sweep_rows():
    for name in SWEPT:
        for form in FORMS:
            marks = []
            if (name, form) in NOT_COMPARABLE:
                marks.append(pytest.mark.skip(reason=NOT_COMPARABLE[(name, form)]))
            if (name, form) in OPEN:
                marks.append(pytest.mark.xfail(reason=OPEN[(name, form)], strict=True))
            yield pytest.param(name, form, marks=marks, id=f"{name}-{form}")


@pytest.mark.parametrize("name, form", list(_sweep_rows()))
def test_scaled_and_shifted_rows_answer_as_the_reference(name, form):
    kind = _kind(name)
    x, y = _rows_and_target(name, kind, FORMS[form])
    ours, our_error = _outcome(_ours, name, kind, x, y)
    if (name, form) in REFERENCE_DOES_NOT_RETURN:
        assert our_error is None or "non-finite" in str(our_error), our_error
        return
    theirs, their_error = _outcome(_reference, name, kind, x, y)
    if their_error is not None:
        return  # the reference refuses these rows; ours may answer or refuse
    unscaled_ours, unscaled_theirs = _unscaled(name)
    if kind in ("tr", "cov"):
        assert our_error is None, f"{name} refuses rows the reference takes: {our_error}"
        if not np.all(np.isfinite(theirs)):
            return  # the reference's output overflows too (squares of 1e154): no answer to match
        agreement = _agreement(ours, theirs)
        # Where either side refuses the unscaled rows there is no unscaled gap to allow for.
        unscaled = unscaled_ours is not None and unscaled_theirs is not None
        baseline = _agreement(unscaled_ours, unscaled_theirs) if unscaled else 1.0
        # As for the models below: an output that moves with the unscaled one (the same
        # columns, each up to its own scale and offset) has lost nothing to these rows.
        lost_nothing = unscaled_ours is not None and _agreement(ours, unscaled_ours) >= 1.0 - TOL
        assert lost_nothing or agreement >= baseline - TOL, (
            f"{name} on {form}: agreement with the reference {agreement:.3f}, unscaled {baseline:.3f}")
        return
    if our_error is not None:
        assert theirs <= _constant_score(kind, y) + TOL, (
            f"{name} refuses {form} where the reference scores {theirs:.3f}: {our_error}")
        assert "non-finite" in str(our_error), f"{name} refuses {form} with {our_error}"
        return
    assert np.isfinite(ours), f"{name} on {form} scores {ours}"
    lost_nothing = unscaled_ours is not None and ours >= unscaled_ours - TOL
    assert ours >= theirs - TOL or lost_nothing, (
        f"{name} on {form}: {ours:.3f} against the reference's {theirs:.3f} "
        f"(unscaled: ours {unscaled_ours}, reference {unscaled_theirs})")


# --- The cases the sweep started from, each at the step that lost its digits ---------------

def _blobs(scale=1.0, constant=None):
    x, y = sk_datasets.make_blobs(300, 3, centers=4, cluster_std=0.6, random_state=0)
    x = x * scale
    if constant is not None:
        x = np.hstack([x, np.full((len(x), 1), constant)])
    return x, y


def _classes(shift=0.0, scale=1.0, constant=None):
    x, y = sk_datasets.make_classification(600, 10, n_informative=5, random_state=0)
    x = x * scale + shift
    if constant is not None:
        x = np.hstack([x, np.full((len(x), 1), constant)])
    return x, y


def _held_out(model, reference, x, y):
    train, test = _split(len(y))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ours = accuracy_score(y[test], np.asarray(model.fit(x[train], y[train]).predict(x[test])))
        theirs = accuracy_score(y[test], reference.fit(x[train], y[train]).predict(x[test]))
    return ours, theirs


def _train_r2(model, reference, x, y):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ours = r2_score(y, np.asarray(model.fit(x, y).predict(x)).ravel())
        try:
            theirs = r2_score(y, np.ravel(reference.fit(x, y).predict(x)))
        except ValueError:
            theirs = None  # the reference refuses these rows
    return ours, theirs


def _held_out_r2(model, x, y):
    train, test = _split(len(y))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return r2_score(y[test], np.ravel(np.asarray(model.fit(x[train], y[train]).predict(x[test]))))


def _friedman(constant=None):
    x, y = sk_datasets.make_friedman1(300, random_state=0)
    if constant is not None:
        x = np.hstack([x, np.full((len(x), 1), constant)])
    return x, y


def _wine(shift=0.0, scale=1.0):
    x, y = sk_datasets.load_wine(return_X_y=True)
    return x * scale + shift, y


def _diabetes():
    return sk_datasets.load_diabetes(return_X_y=True)


def _regression():
    return sk_datasets.make_regression(200, 5, noise=1.0, random_state=0)


def _cancer(shift=0.0, scale=1.0):
    x, y = sk_datasets.load_breast_cancer(return_X_y=True)
    return x * scale + shift, y


def _wide_regression(shift=0.0):
    x, y = sk_datasets.make_regression(200, 20, noise=1.0, random_state=0)
    return x + shift, y


def _digits(scale):
    x, y = sk_datasets.load_digits(return_X_y=True)
    return x[:300] / 16.0 * scale, y[:300].astype(float)


def _labels(model, x):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return np.asarray(model.fit_predict(x) if hasattr(model, "fit_predict") else model.fit(x).predict(x))


from sklearn import cluster as sk_cluster  # noqa: E402
from sklearn import covariance as sk_covariance  # noqa: E402
from sklearn import cross_decomposition as sk_cross  # noqa: E402
from sklearn import discriminant_analysis as sk_da  # noqa: E402
from sklearn import mixture as sk_mixture  # noqa: E402
from sklearn import neighbors as sk_nn  # noqa: E402
from sklearn import neural_network as sk_neural  # noqa: E402
from sklearn import preprocessing as sk_pre  # noqa: E402
from sklearn import svm as sk_svm  # noqa: E402

# (id, fit) -> (ours, reference) scores, ours within 0.02 of the reference or above it.
NAMED_SCORES = {
    "LinearRegression-diabetes-x1e-16": lambda: _train_r2(
        vml.LinearRegression(), sklin.LinearRegression(), _diabetes()[0] * 1e-16, _diabetes()[1]),
    "PLSRegression-x1e-20": lambda: _train_r2(
        vml.PLSRegression(), sk_cross.PLSRegression(), _regression()[0] * 1e-20, _regression()[1]),
    "PLSRegression-tiny-y": lambda: _train_r2(
        vml.PLSRegression(), sk_cross.PLSRegression(), _regression()[0], _regression()[1] * 1e-20),
    "RANSACRegressor-tiny-y": lambda: _train_r2(
        vml.RANSACRegressor(), sklin.RANSACRegressor(random_state=0), _regression()[0],
        _regression()[1] * 1e-20),
    "Ridge-x1e154": lambda: _train_r2(
        vml.Ridge(), vml.LinearRegression(), _regression()[0] * 1e154, _regression()[1]),
    "LDA-shift-1e8": lambda: _held_out(
        vml.LinearDiscriminantAnalysis(), sk_da.LinearDiscriminantAnalysis(), *_classes(shift=1e8)),
    "LDA-shift-1e9": lambda: _held_out(
        vml.LinearDiscriminantAnalysis(), sk_da.LinearDiscriminantAnalysis(), *_classes(shift=1e9)),
    "LDA-constant-1e200": lambda: _held_out(
        vml.LinearDiscriminantAnalysis(), sk_da.LinearDiscriminantAnalysis(),
        *_classes(constant=1e200)),
    "QDA-x1e100": lambda: _held_out(
        vml.QuadraticDiscriminantAnalysis(), sk_da.QuadraticDiscriminantAnalysis(),
        *_classes(scale=1e100)),
    "LogisticRegression-x1e20": lambda: _held_out(
        vml.LogisticRegression(), sklin.LogisticRegression(), *_classes(scale=1e20)),
    "LogisticRegression-columns-1e-12-to-1e12": lambda: _held_out(
        vml.LogisticRegression(), sklin.LogisticRegression(),
        *_classes(scale=np.logspace(-12, 12, 10))),
    "LogisticRegression-shift-1e9": lambda: _held_out(
        vml.LogisticRegression(), sklin.LogisticRegression(), *_classes(shift=1e9)),
    # Stochastic and linear-SVM solvers on rows whose steps were sized in absolute units,
    # against the reference on the same rows or, where it returns a constant there, on the
    # unscaled rows (ours then answers as it answers those).
    "Perceptron-cancer-x1e-20": lambda: (
        _held_out(vml.Perceptron(), sklin.Perceptron(random_state=0), *_cancer(scale=1e-20))[0],
        _held_out(vml.Perceptron(), sklin.Perceptron(random_state=0), *_cancer())[1]),
    "Perceptron-cancer-shift-1e9": lambda: (
        _held_out(vml.Perceptron(), sklin.Perceptron(random_state=0), *_cancer(shift=1e9))[0],
        _held_out(vml.Perceptron(), sklin.Perceptron(random_state=0), *_cancer())[1]),
    "SGDClassifier-shift-1e9": lambda: (
        _held_out(vml.SGDClassifier(), sklin.SGDClassifier(random_state=0), *_classes(shift=1e9))[0],
        _held_out(vml.SGDClassifier(), sklin.SGDClassifier(random_state=0), *_classes())[1]),
    "LinearSVC-cancer-x1e20": lambda: _held_out(
        vml.LinearSVC(), sk_svm.LinearSVC(random_state=0), *_cancer(scale=1e20)),
    "LinearSVR-shift-1e9": lambda: (
        _train_r2(vml.LinearSVR(), sk_svm.LinearSVR(random_state=0), *_wide_regression(1e9))[0],
        _train_r2(vml.LinearSVR(), sk_svm.LinearSVR(random_state=0), *_wide_regression())[1]),
    "SGDRegressor-shift-1e9": lambda: (
        _train_r2(vml.SGDRegressor(), sklin.SGDRegressor(random_state=0), *_wide_regression(1e9))[0],
        _train_r2(vml.SGDRegressor(), sklin.SGDRegressor(random_state=0), *_wide_regression())[1]),
    # Saturated outputs give losses in steps that repeat: training must not stop at the
    # first epoch that lands near the best one.
    "MLPClassifier-digits-x1e20": lambda: _held_out(
        vml.MLPClassifier(random_state=0), sk_neural.MLPClassifier(random_state=0), *_digits(1e20)),
    "Agglomerative-constant-1e200": lambda: (
        adjusted_rand_score(_blobs()[1], _labels(vml.AgglomerativeClustering(n_clusters=4),
                                                 _blobs(constant=1e200)[0])),
        adjusted_rand_score(_blobs()[1], _labels(sk_cluster.AgglomerativeClustering(n_clusters=4),
                                                 _blobs(constant=1e200)[0]))),
    # Rows of 1e154 and more, and of 1e-200: ours against the reference on the unscaled rows,
    # which it refuses or answers with every distance overflowed.
    **{f"Agglomerative-x{scale:g}": functools.partial(lambda scale: (
        adjusted_rand_score(_blobs()[1], _labels(vml.AgglomerativeClustering(n_clusters=4), _blobs(scale)[0])),
        adjusted_rand_score(_blobs()[1], _labels(sk_cluster.AgglomerativeClustering(n_clusters=4), _blobs()[0]))),
        scale) for scale in (1e154, 1e300, 1e-200)},
    "Agglomerative-constant-1e300": lambda: (
        adjusted_rand_score(_blobs()[1], _labels(vml.AgglomerativeClustering(n_clusters=4),
                                                 _blobs(constant=1e300)[0])),
        adjusted_rand_score(_blobs()[1], _labels(sk_cluster.AgglomerativeClustering(n_clusters=4),
                                                 _blobs()[0]))),
    **{f"NearestCentroid{suffix}-wine-x{scale:g}": functools.partial(lambda scale, settings: (
        _held_out(vml.NearestCentroid(**settings), sk_nn.NearestCentroid(**settings), *_wine(scale=scale))[0],
        _held_out(vml.NearestCentroid(**settings), sk_nn.NearestCentroid(**settings), *_wine())[1]),
        scale, settings)
       for scale in (1e154, 1e200, 1e-200)
       for suffix, settings in (("", {}), ("-empirical", {"priors": "empirical"}))},
    **{f"LDA-{name}-shift-1e9": functools.partial(lambda make: _held_out(
        vml.LinearDiscriminantAnalysis(), sk_da.LinearDiscriminantAnalysis(), *make(shift=1e9)), make)
       for name, make in (("wine", _wine), ("cancer", _cancer))},
    # A constant column of 1e35 and more: a mean taken by a plain sum leaves residues of 1e19
    # in it, which the intercept multiplies by 1e35. The reference on the rows without it.
    **{f"Ridge-constant-{constant:g}": functools.partial(lambda constant: (
        _held_out_r2(vml.Ridge(), *_friedman(constant)), _held_out_r2(sklin.Ridge(), *_friedman())), constant)
       for constant in (1e35, 1e100, 1e200)},
    "GaussianMixture-x1e100": lambda: (
        adjusted_rand_score(_blobs()[1], _labels(vml.GaussianMixture(n_components=4, random_state=0),
                                                 _blobs(1e100)[0])),
        adjusted_rand_score(_blobs()[1], _labels(sk_mixture.GaussianMixture(n_components=4,
                                                                           random_state=0),
                                                 _blobs(1e100)[0]))),
}


@pytest.mark.parametrize("case", sorted(NAMED_SCORES))
def test_named_cases_score_as_the_reference(case):
    ours, theirs = NAMED_SCORES[case]()
    if theirs is None:
        assert ours > 0.99, f"{case}: {ours}"
        return
    assert ours >= theirs - 0.02, f"{case}: ours {ours:.4f}, reference {theirs:.4f}"


def test_sgd_classifier_on_tiny_rows_answers_the_training_majority():
    # On X·1e-20 a margin of 1 costs weights of 1e20: the penalised hinge is least at w = 0
    # with the intercept at ±1 for the training majority. The reference stops short of it.
    x, y = _data("clf")
    train, test = _split(len(y))
    x = x * 1e-20
    majority = float(np.bincount(y[train].astype(int)).argmax())
    ours = np.asarray(vml.SGDClassifier().fit(x[train], y[train]).predict(x[test]))
    assert np.all(ours == majority)
    t = np.where(y[train] == 1, 1.0, -1.0)

    def objective(w, b):
        return 1e-4 / 2 * w @ w + np.mean(np.maximum(0.0, 1.0 - t * (x[train] @ w + b)))

    theirs = sklin.SGDClassifier(random_state=0).fit(x[train], y[train])
    least = objective(np.zeros(x.shape[1]), 1.0 if majority == 1 else -1.0)
    assert objective(theirs.coef_.ravel(), theirs.intercept_[0]) > least + 0.1


@pytest.mark.parametrize("shift", [1e8, 1e9])
def test_one_class_svm_answers_shifted_rows_as_unshifted_ones(shift):
    # An RBF kernel sees differences only; taken as ‖a‖² + ‖b‖² − 2·a·b on rows of 1e9 it
    # kept none of their digits.
    x = _data("tr")[0]
    gamma = 1.0 / (x.shape[1] * x.var())
    unshifted = np.asarray(vml.OneClassSVM(gamma=gamma).fit(x, np.zeros(len(x))).predict(x))
    ours = np.asarray(vml.OneClassSVM(gamma=gamma).fit(x + shift, np.zeros(len(x))).predict(x + shift))
    reference = sk_svm.OneClassSVM(gamma=gamma).fit(x)
    theirs = reference.predict(x)
    # The free support vectors sit on the boundary, their decision value 0 within the
    # solver's tolerance: they take either label by the solver's path, which rows rounded
    # by the shift change. Every other row keeps its label.
    settled = np.abs(reference.decision_function(x)) > 1e-2
    assert np.mean(settled) >= 0.95
    assert np.array_equal(ours[settled], unshifted[settled])
    assert np.mean(ours == theirs) >= 0.98


def test_kmeans_reports_an_infinite_inertia_when_only_the_sum_overflows():
    x, y = _blobs(1e153)
    ours = vml.KMeans(n_clusters=4, random_state=0).fit(x)
    theirs = sk_cluster.KMeans(n_clusters=4, random_state=0, n_init=10).fit(x)
    assert ours.inertia_ == np.inf == theirs.inertia_
    assert adjusted_rand_score(y, np.asarray(ours.labels_)) >= adjusted_rand_score(y, theirs.labels_) - 0.02
    # Rows near the largest double: each distance overflows in their units, not in the units
    # the rows are compared in; the clustering is the one of the same rows made small.
    for make in (vml.KMeans, vml.MiniBatchKMeans):
        huge = make(n_clusters=2, random_state=0).fit(HUGE)
        small = make(n_clusters=2, random_state=0).fit(HUGE / 1e300)
        assert huge.inertia_ == np.inf
        np.testing.assert_array_equal(np.asarray(huge.labels_), np.asarray(small.labels_))


def test_mincovdet_gives_a_constant_column_no_precision():
    x = np.hstack([_regression()[0], np.ones((200, 1))])
    ours = vml.MinCovDet(random_state=0).fit(x)
    theirs = sk_covariance.MinCovDet(random_state=0).fit(x)
    assert np.abs(np.asarray(ours.precision_)[:, -1]).max() < 1e-6
    assert np.abs(theirs.precision_[:, -1]).max() < 1e-6
    # The spread of the other columns is of the data's size, as the reference's.
    assert np.abs(np.asarray(ours.precision_)).max() < 10 * np.abs(theirs.precision_).max()


@pytest.mark.parametrize("values", [[0.0, 1e-310, 5e-311], [0.0, 1e-300, 5e-301], [3.0, 3.0, 3.0]],
                         ids=["subnormal-range", "tiny-range", "constant"])
def test_minmax_scaler_answers_tiny_ranges(values):
    x = np.array(values).reshape(-1, 1)
    ours = np.asarray(vml.MinMaxScaler().fit_transform(x)).ravel()
    theirs = sk_pre.MinMaxScaler().fit_transform(x).ravel()
    assert np.all(np.isfinite(ours))
    if values[1] == 1e-300:  # ours spreads it over [0, 1]; the reference leaves it as it is
        np.testing.assert_allclose(ours, [0.0, 1.0, 0.5])
    else:
        np.testing.assert_allclose(ours, theirs, atol=1e-300)


# --- Univariate selection on rows far from unit scale ----------------------------------------
# F statistics do not move with a column's scale or offset: ours are taken on each column
# centred and divided by its own spread, so rows of 1e154 or 1e308 (where the reference's
# scores are NaN), of 1e-20 and timestamps of 1e9 score as the unit rows and keep the same
# columns.

from sklearn import feature_selection as sk_fs  # noqa: E402

SELECTION_FORMS = {
    "x1e-20": lambda x: x * 1e-20,
    "x1e-300": lambda x: x * 1e-300,
    "x1e154": lambda x: x * 1e154,
    "huge": lambda x: x / np.abs(x).max() * 1e308,
    "+1e9": lambda x: x + 1e9,
}
# The shifted rows themselves hold only the digits of x below 1e9's last place (about 1e-7).
SELECTION_RTOL = {"+1e9": 1e-5}


def _selection(score_func, x, y):
    model = vml.SelectKBest(score_func, k=3).fit(x, y)
    return np.asarray(model.scores_), np.asarray(model.pvalues_), np.asarray(model.transform(x))


@pytest.mark.parametrize("score_func", ["f_classif", "f_regression"])
@pytest.mark.parametrize("form", sorted(SELECTION_FORMS))
def test_f_statistics_keep_the_unscaled_choice(score_func, form):
    x, y = _data("tr")
    scores, pvalues, _ = _selection(score_func, x, y)
    reference = sk_fs.SelectKBest(getattr(sk_fs, score_func), k=3).fit(x, y)
    np.testing.assert_allclose(scores, reference.scores_, rtol=1e-9)
    moved = SELECTION_FORMS[form](x)
    moved_scores, moved_pvalues, kept = _selection(score_func, moved, y)
    rtol = SELECTION_RTOL.get(form, 1e-9)
    np.testing.assert_allclose(moved_scores, scores, rtol=rtol)
    np.testing.assert_allclose(moved_pvalues, pvalues, rtol=1e-3, atol=1e-300)
    np.testing.assert_array_equal(kept, moved[:, reference.get_support(indices=True)])


def test_a_constant_column_is_never_chosen_before_a_real_one():
    x, y = _data("tr")
    for constant in (1.0, 1e200, 1e-300):
        rows = np.hstack([np.full((len(x), 1), constant), x * 1e154])
        for score_func in ("f_classif", "f_regression"):
            scores, pvalues, _ = _selection(score_func, rows, y)
            # The reference: NaN for f_classif (0 / 0), 0 for f_regression; ours 0 for both,
            # with p 1, below every real column's score.
            assert scores[0] == 0.0 and pvalues[0] == 1.0
            model = vml.SelectKBest(score_func, k=6).fit(rows, y)
            assert 0 not in np.argsort(-np.asarray(model.scores_), kind="stable")[:6]


def test_chi2_grows_with_the_scale_without_overflowing():
    x, y = _data("tr")
    x = np.abs(x)
    scores, _, _ = _selection("chi2", x, y)
    np.testing.assert_allclose(scores, sk_fs.chi2(x, y)[0], rtol=1e-9)
    for scale in (1e-300, 1e154):  # the reference's are 0 and inf there
        np.testing.assert_allclose(_selection("chi2", x * scale, y)[0], scores * scale, rtol=1e-9)
    with pytest.raises(RuntimeError, match="the fit ended with non-finite chi2 scores"):
        vml.SelectKBest("chi2", k=3).fit(x / x.max() * 1e308, y)


@pytest.mark.parametrize("name", ["PCA", "IncrementalPCA", "TruncatedSVD"])
def test_decompositions_answer_rows_whose_variances_overflow(name):
    # The squares of rows of 1e154 overflow; the axes and the projections do not.
    from sklearn import decomposition as sk_decomposition
    x = _digits(1e154)[0]
    settings = {"random_state": 0} if name == "TruncatedSVD" else {}
    ours = getattr(vml, name)(n_components=2, **settings)
    theirs = getattr(sk_decomposition, name)(n_components=2, **settings)
    projected, expected = np.asarray(ours.fit_transform(x)), theirs.fit_transform(x)
    # TruncatedSVD sketches at random on both sides: agreement to 1e-5 of the unit-sized values.
    np.testing.assert_allclose(np.abs(projected) / 1e154, np.abs(expected) / 1e154, rtol=1e-4, atol=1e-5)
    assert np.all(np.isinf(theirs.explained_variance_))


@pytest.mark.parametrize("scale", [1.0, 1e-20])
def test_graphical_lasso_keeps_each_variance_on_rows_of_any_size(scale):
    # Iris's variances differ twentyfold: an absolute ridge on the diagonal would wash them
    # out once the rows are tiny, leaving distances that are Euclidean.
    x = sk_datasets.load_iris(return_X_y=True)[0] * scale
    ours = vml.GraphicalLasso().fit(x)
    theirs = sk_covariance.GraphicalLasso().fit(x)
    assert _agreement(_mahalanobis(ours, x), _mahalanobis(theirs, x)) > 0.9999
    np.testing.assert_allclose(np.diag(np.asarray(ours.covariance_)), np.var(x, axis=0, ddof=1), rtol=1e-12)


@pytest.mark.parametrize("kernel", ["linear", "cosine"])
def test_kernel_pca_keeps_the_axes_of_tiny_rows(kernel):
    # A linear kernel of rows of 1e-20 has eigenvalues of 1e-40: still the data's axes. The
    # reference is fitted on the unscaled rows, as its cosine leaves rows whose norm is below
    # 10ε unnormalised.
    from sklearn import decomposition as sk_decomposition
    x = _digits(1.0)[0]
    ours = np.asarray(vml.KernelPCA(n_components=3, kernel=kernel).fit_transform(x * 1e-20))
    theirs = sk_decomposition.KernelPCA(n_components=3, kernel=kernel).fit_transform(x)
    assert _agreement(ours, theirs) > 0.9999


@pytest.mark.parametrize("scale", [1e-20, 1e-16, 1e20, 1e-30, 1e-40, 1e-150, 1e150])
def test_nmf_codes_rows_of_any_size_as_the_unscaled_rows(scale):
    # The updates' guards against division by zero are absolute: taken at the rows' own size
    # they would zero every code of rows of 1e-20 (in the fit) or of 1e-40 (in transform, where
    # the rows and the components are each of their own size).
    x = _digits(1.0)[0]
    ours = np.asarray(vml.NMF(n_components=3, random_state=0).fit_transform(x * scale))
    unscaled = np.asarray(vml.NMF(n_components=3, random_state=0).fit_transform(x))
    np.testing.assert_allclose(ours / np.sqrt(scale), unscaled, rtol=1e-6, atol=1e-5)


@pytest.mark.parametrize("scale", [1e-20, 1e20])
def test_factor_analysis_fits_rows_of_any_size_as_the_unscaled_rows(scale):
    # Digits has blank pixels: their noise variance sits on the floor, which must be relative
    # for rows of 1e-20 to keep their factors and for rows of 1e20 to stay invertible.
    x = _digits(1.0)[0]
    ours = np.asarray(vml.FactorAnalysis(n_components=3).fit_transform(x * scale))
    unscaled = np.asarray(vml.FactorAnalysis(n_components=3).fit_transform(x))
    np.testing.assert_allclose(ours, unscaled, rtol=1e-6, atol=1e-8)


def test_fast_ica_whitens_tiny_rows_as_the_unscaled_rows():
    # Breast-cancer rows of 1e-20 have singular values of 1e-17: the whitening's floor under
    # them must be relative to the largest, not 1e-15.
    x = sk_datasets.load_breast_cancer(return_X_y=True)[0]
    ours = np.asarray(vml.FastICA(n_components=3, random_state=0).fit_transform(x * 1e-20))
    unscaled = np.asarray(vml.FastICA(n_components=3, random_state=0).fit_transform(x))
    np.testing.assert_allclose(ours, unscaled, rtol=1e-6, atol=1e-9)


def test_kernel_pca_names_a_kernel_that_overflows():
    # A linear kernel of rows of 1e154 holds products of 1e308 and more; the reference refuses too.
    with pytest.raises(RuntimeError, match=NON_FINITE):
        vml.KernelPCA(n_components=3, kernel="linear").fit(_digits(1e154)[0])


@pytest.mark.parametrize("scale", [1e-80, 1e-150, 1e-20, 1e20, 1e150])
def test_ledoit_wolf_shrinks_rows_of_any_size_as_the_unscaled_rows(scale):
    # The weight is a ratio of fourth powers of the centred rows: they underflow for rows of
    # 1e-80 (a weight of 1 drops every covariance between columns) and overflow for 1e77.
    x = sk_datasets.load_wine(return_X_y=True)[0]
    expected = sk_covariance.LedoitWolf().fit(x)
    unscaled = vml.LedoitWolf().fit(x)
    ours = vml.LedoitWolf().fit(x * scale)
    assert abs(unscaled.shrinkage_ - expected.shrinkage_) < 2e-4
    np.testing.assert_allclose(ours.shrinkage_, unscaled.shrinkage_, rtol=1e-9)
    np.testing.assert_allclose(np.asarray(ours.covariance_) / scale ** 2, np.asarray(unscaled.covariance_),
                               rtol=1e-9)


@pytest.mark.parametrize("make", [vml.KMeans, vml.MiniBatchKMeans])
@pytest.mark.parametrize("scale", [1e-200, 1e-150, 1e150, 1e153, 1e154, 1e200, 1e300])
def test_kmeans_predicts_rows_of_any_size_as_the_unscaled_rows(make, scale):
    x, _ = _digits(1.0)
    unscaled = make(n_clusters=10, random_state=0).fit(x)
    ours = make(n_clusters=10, random_state=0).fit(x * scale)
    labels = np.asarray(unscaled.labels_)
    np.testing.assert_array_equal(np.asarray(ours.labels_), labels)
    np.testing.assert_array_equal(np.asarray(ours.predict(x * scale)), labels)
    np.testing.assert_array_equal(np.asarray(ours.predict(x[::-1] * scale)), labels[::-1])


# --- Bandwidths, stops and penalties in the data's units -----------------------------------
# A width searched in fixed bounds, a stop at an absolute distance or a penalty read as none
# below an absolute size answer differently once the rows are scaled; each is relative to
# the data here, as the reference's is.

from sklearn import decomposition as sk_decomposition  # noqa: E402
from sklearn import manifold as sk_manifold  # noqa: E402


@pytest.fixture(scope="module")
def iris_trustworthiness():
    x = sk_datasets.load_iris().data
    reference = sk_manifold.TSNE(random_state=0).fit_transform(x)
    return x, sk_manifold.trustworthiness(x, reference, n_neighbors=5)


@pytest.mark.parametrize("scale", [1e-7, 1.0, 1e7])
def test_tsne_finds_the_perplexity_at_any_scale(iris_trustworthiness, scale):
    # Bandwidths bounded to [1e-10, 1e4] gave iris in nanometres a random map (0.50).
    x, theirs = iris_trustworthiness
    embedding = np.asarray(vml.TSNE(random_state=0).fit_transform(x * scale))
    ours = sk_manifold.trustworthiness(x, embedding, n_neighbors=5)
    assert ours >= theirs - 0.01, f"x{scale:g}: ours {ours:.4f}, reference {theirs:.4f}"


@pytest.mark.parametrize("scale", [1e-5, 1.0, 1e5])
def test_mean_shift_stops_at_a_share_of_the_bandwidth(scale):
    # An absolute stop of 1e-5 left the seeds of blobs of 1e-5 at their first step: 12
    # clusters for the reference's 4.
    x, y = _blobs()
    bandwidth = 1.5 * scale
    ours = _labels(vml.MeanShift(bandwidth=bandwidth), x * scale)
    theirs = sk_cluster.MeanShift(bandwidth=bandwidth).fit(x * scale).labels_
    assert len(set(ours)) == len(set(theirs)) == 4
    assert adjusted_rand_score(y, ours) >= adjusted_rand_score(y, theirs) - 0.02


@pytest.mark.parametrize("scale, alpha", [(1.0, 0.1), (1e-8, 1e-17), (1e-8, 1e-16)])
def test_graphical_lasso_penalises_any_positive_alpha(scale, alpha):
    # alpha 1e-17 on variances of 1e-16 is a tenth of a variance, not "no penalty": the
    # precision keeps the reference's zeros (70 of 169 on standardised wine).
    x = sk_pre.StandardScaler().fit_transform(sk_datasets.load_wine().data) * scale
    ours = np.asarray(vml.GraphicalLasso(alpha=alpha).fit(x).precision_)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        _, theirs = sk_covariance.graphical_lasso(np.cov(x, rowvar=False), alpha=alpha)
    assert (theirs == 0).sum() > 0
    np.testing.assert_array_equal(ours == 0, theirs == 0)


def _outliers():
    rng = np.random.default_rng(0)
    x = np.vstack([rng.normal(size=(200, 3)), rng.normal(6.0, 1.0, size=(10, 3))])
    return x, np.r_[np.ones(200), -np.ones(10)]


@pytest.mark.parametrize("scale", [1e-20, 1e-10, 1e20])
def test_random_splits_separate_rows_of_any_scale(scale):
    # A node's range below an absolute 1e-15 was taken as a constant column: the isolation
    # trees of rows of 1e-20 never split (every row an outlier) and the extra trees had one
    # leaf. Only an equal range is none now: the rows answer as the unit rows do.
    x, truth = _outliers()
    unit = np.asarray(vml.IsolationForest(random_state=0).fit(x).predict(x))
    assert np.mean(unit == truth) > 0.9
    np.testing.assert_array_equal(np.asarray(vml.IsolationForest(random_state=0).fit(x * scale).predict(x * scale)),
                                  unit)
    c, y = _cancer()
    trees = vml.ExtraTreesClassifier(n_estimators=10, random_state=0)
    np.testing.assert_array_equal(np.asarray(trees.fit(c * scale, y).predict(c * scale)),
                                  np.asarray(trees.fit(c, y).predict(c)))


@pytest.mark.parametrize("scale", [1e-10, 1.0, 1e10])
def test_incremental_pca_whitens_rows_of_any_scale(scale):
    # Components of a variance below an absolute 1e-15 were zeroed, every one on rows of 1e-10.
    x = np.random.default_rng(0).normal(size=(100, 4)) @ np.diag([3.0, 2.0, 1.0, 0.5]) * scale
    ours = np.asarray(vml.IncrementalPCA(n_components=3, whiten=True).fit_transform(x))
    theirs = sk_decomposition.IncrementalPCA(n_components=3, whiten=True).fit_transform(x)
    np.testing.assert_allclose(np.abs(ours), np.abs(theirs), rtol=1e-6, atol=1e-9)


@pytest.mark.parametrize("scale", [1e-150, 1e-10, 1e10, 1e150])
def test_sigmoid_calibration_fits_decisions_of_any_scale(scale):
    # The Newton steps stopped at absolute sizes: on decisions of 1e-10 (a slope of 1e10)
    # the fit ended at its start and every row was given the majority class.
    rng = np.random.default_rng(0)
    d = rng.normal(size=300)
    y = (d + rng.normal(scale=0.8, size=300) > 0).astype(float)
    unit = np.asarray(vml.CalibratedClassifierCV().fit(d.reshape(-1, 1), y).predict(d.reshape(-1, 1)))
    assert 0.2 < unit.mean() < 0.8
    scaled = vml.CalibratedClassifierCV().fit((d * scale).reshape(-1, 1), y)
    np.testing.assert_array_equal(np.asarray(scaled.predict((d * scale).reshape(-1, 1))), unit)
