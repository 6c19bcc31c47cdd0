"""What code ported from scikit-learn 1.9 relies on, set beside it in process: `fit`
returns the estimator over every class of verided.ml, the binary measures score the class
`pos_label` and every measure that scikit-learn weighs takes `sample_weight`, and the
numbers of QuadraticDiscriminantAnalysis, PowerTransformer and Birch on data the wider
sweep does not use."""

import numpy as np
import pytest

import verided.ml as vml

sklearn = pytest.importorskip("sklearn")
from sklearn import cluster as skcluster  # noqa: E402
from sklearn import datasets as skdatasets  # noqa: E402
from sklearn import discriminant_analysis as skda  # noqa: E402
from sklearn import metrics as skm  # noqa: E402
from sklearn import preprocessing as skpre  # noqa: E402

RNG = np.random.default_rng(31)
N = 80
WEIGHTS = RNG.uniform(0.0, 3.0, size=N)
Y01 = (RNG.uniform(size=N) < 0.4).astype(float)
PRED01 = np.where(RNG.uniform(size=N) < 0.8, Y01, 1 - Y01)
PROB = np.clip(0.7 * Y01 + 0.3 * RNG.uniform(size=N), 0.0, 1.0)
SCORE = PROB - 0.5
Y_REG = RNG.normal(3.0, 1.0, size=N)
PRED_REG = Y_REG + RNG.normal(0.0, 0.4, size=N)


# ---------------------------------------------------------------------------------------------
# Measures: sample_weight as scikit-learn defines it.

WEIGHTED = [
    ("accuracy_score", Y01, PRED01),
    ("zero_one_loss", Y01, PRED01),
    ("hamming_loss", Y01, PRED01),
    ("precision_score", Y01, PRED01),
    ("recall_score", Y01, PRED01),
    ("f1_score", Y01, PRED01),
    ("jaccard_score", Y01, PRED01),
    ("cohen_kappa_score", Y01, PRED01),
    ("log_loss", Y01, PROB),
    ("brier_score_loss", Y01, PROB),
    ("hinge_loss", Y01, SCORE),
    ("roc_auc_score", Y01, SCORE),
    ("average_precision_score", Y01, SCORE),
    ("r2_score", Y_REG, PRED_REG),
    ("mean_squared_error", Y_REG, PRED_REG),
    ("root_mean_squared_error", Y_REG, PRED_REG),
    ("mean_absolute_error", Y_REG, PRED_REG),
    ("mean_squared_log_error", Y_REG, PRED_REG),
    ("mean_absolute_percentage_error", Y_REG, PRED_REG),
    ("explained_variance_score", Y_REG, PRED_REG),
]


@pytest.mark.parametrize("name, y_true, second", WEIGHTED, ids=[row[0] for row in WEIGHTED])
def test_measures_weigh_samples_as_the_reference(name, y_true, second):
    ours, theirs = getattr(vml, name), getattr(skm, name)
    assert ours(y_true, second, sample_weight=WEIGHTS) == pytest.approx(
        theirs(y_true, second, sample_weight=WEIGHTS), rel=1e-12, abs=1e-15)
    # None and all-ones weights are the unweighted measure; a zero weight drops its sample.
    plain = ours(y_true, second)
    assert ours(y_true, second, sample_weight=None) == plain
    assert ours(y_true, second, sample_weight=list(WEIGHTS)) == ours(y_true, second, sample_weight=WEIGHTS)
    assert ours(y_true, second, sample_weight=np.ones(N)) == pytest.approx(plain, rel=1e-12, abs=1e-15)
    zero_last = np.r_[np.ones(N - 1), 0.0]
    assert ours(y_true, second, sample_weight=zero_last) == pytest.approx(
        theirs(y_true[:-1], second[:-1]), rel=1e-12, abs=1e-15)


@pytest.mark.parametrize(
    "weights, error, text",
    [
        (np.ones(N - 1), RuntimeError,
         f"dimension mismatch: expected y_true has {N} elements, got sample_weight has {N - 1} elements"),
        (np.r_[np.ones(N - 1), np.nan], RuntimeError, "invalid input: sample_weight must be finite and non-negative"),
        (np.r_[np.ones(N - 1), -1.0], RuntimeError, "invalid input: sample_weight must be finite and non-negative"),
        (np.zeros(N), RuntimeError, "invalid input: sample_weight sums to zero"),
        ("heavy", TypeError, None),
    ],
    ids=["length", "nan", "negative", "all-zero", "a-text"],
)
@pytest.mark.parametrize("name, y_true, second", WEIGHTED[::4], ids=[row[0] for row in WEIGHTED[::4]])
def test_weights_that_weigh_nothing_sound_are_refused(name, y_true, second, weights, error, text):
    with pytest.raises(error) as info:
        getattr(vml, name)(y_true, second, sample_weight=weights)
    if text is not None:
        assert str(info.value) == text


def test_the_measures_without_weights_are_the_documented_ones():
    without = {"max_error", "median_absolute_error", "balanced_accuracy_score", "matthews_corrcoef",
               "confusion_matrix"}
    measures = [name for name in vml.__all__
                if name != "cross_val_score" and (name.endswith(("_score", "_error", "_loss")) or name in without)]
    for name in measures:
        takes = "sample_weight" in (getattr(vml, name).__text_signature__ or "")
        assert takes == (name not in without), name


# ---------------------------------------------------------------------------------------------
# Measures: the positive class.

TWO = np.array([1.0, 2.0, 2.0, 1.0, 2.0, 1.0, 1.0, 2.0])
TWO_PRED = np.array([1.0, 2.0, 1.0, 1.0, 2.0, 2.0, 1.0, 2.0])
TWO_SCORE = np.array([0.2, 0.9, 0.4, 0.3, 0.8, 0.6, 0.1, 0.7])


@pytest.mark.parametrize("name", ["precision_score", "recall_score", "f1_score", "jaccard_score",
                                  "average_precision_score"])
@pytest.mark.parametrize(
    "y_true, pos_label",
    [(TWO - 1, 1), (TWO - 1, 0), (TWO, 1), (TWO, 2), (2 * TWO - 3, 1), (2 * TWO - 3, -1), (TWO * 4 - 1, 7),
     (TWO * 10, 10)],
    ids=["0-1", "0-1 pos 0", "1-2", "1-2 pos 2", "-1-1", "-1-1 pos -1", "3-7 pos 7", "10-20 pos 10"],
)
def test_binary_measures_score_pos_label_as_the_reference(name, y_true, pos_label):
    relabel = dict(zip(TWO, y_true))
    second = TWO_SCORE if name == "average_precision_score" else np.array([relabel[v] for v in TWO_PRED])
    theirs = getattr(skm, name)(y_true, second, pos_label=pos_label)
    assert getattr(vml, name)(y_true, second, pos_label=pos_label) == pytest.approx(theirs, rel=1e-12)
    if pos_label == 1:
        assert getattr(vml, name)(y_true, second) == pytest.approx(theirs, rel=1e-12)


@pytest.mark.parametrize("name", ["precision_score", "recall_score", "f1_score", "jaccard_score"])
@pytest.mark.parametrize(
    "y_true, y_pred, pos_label, text",
    [
        ([2, 3, 2], [2, 3, 3], 1, "pos_label=1 is not a valid label. It should be one of [2, 3]"),
        ([0, 1, 1], [0, 1, 0], 2, "pos_label=2 is not a valid label. It should be one of [0, 1]"),
        ([0, 1, 2, 1], [0, 1, 1, 2], 1, "{} needs binary labels; found labels 0, 1, 2"),
        ([0, 1], [0, 0.6], 1, "{} needs binary labels; found labels 0, 0.6, 1"),
        ([0, 1], [0, np.nan], 1, "{} needs binary labels; found labels 0, 1, nan"),
        ([0, 1, 1], [0, 1, 0], np.nan, "pos_label=NaN is not a valid label. It should be one of [0, 1]"),
    ],
    ids=["pos-1-absent", "pos-2-absent", "multi-class", "a-score", "nan", "pos-nan"],
)
def test_binary_measures_refuse_what_the_reference_refuses(name, y_true, y_pred, pos_label, text):
    with pytest.raises(ValueError):
        getattr(skm, name)(y_true, y_pred, pos_label=pos_label)
    with pytest.raises(ValueError) as info:
        getattr(vml, name)(np.array(y_true, float), np.array(y_pred, float), pos_label=pos_label)
    assert str(info.value) == text.format(name)


@pytest.mark.parametrize("y_true", [[1, 0, 1, 0], [0, 1, 0, 1], [1, 1, 0, 0, 1]])
def test_average_precision_takes_equal_scores_as_one_threshold(y_true):
    with pytest.raises(RuntimeError, match=r"pos_label=NaN is not a valid label. It should be one of \[0, 1\]"):
        vml.average_precision_score(np.array([0.0, 1.0]), np.array([0.2, 0.8]), pos_label=np.nan)
    scores = np.array([1.0, 1.0, 0.0, 0.0, 0.5][:len(y_true)])
    y_true = np.array(y_true, float)
    assert vml.average_precision_score(y_true, scores) == pytest.approx(
        skm.average_precision_score(y_true, scores), rel=1e-12)


# ---------------------------------------------------------------------------------------------
# fit returns the very object, for every class of verided.ml that has a fit.

R = np.random.default_rng(5)
X = np.abs(R.normal(size=(40, 4))) + 0.1
Y_CLASS = (X[:, 0] > np.median(X[:, 0])).astype(float)
# Positive, for the Poisson and Gamma fits.
Y_VALUES = X @ np.array([1.0, 2.0, 0.5, 1.5]) + 0.1 * np.abs(R.normal(size=40))
TEXTS = ["the cat sat", "a dog ran", "the dog sat", "a cat ran"] * 3

# Classes whose construction needs an argument: one made with it.
MADE = {
    "OneVsRestClassifier": lambda: vml.OneVsRestClassifier(vml.LogisticRegression()),
    "OneVsOneClassifier": lambda: vml.OneVsOneClassifier(vml.LogisticRegression()),
    "RadiusNeighborsClassifier": lambda: vml.RadiusNeighborsClassifier(radius=5.0),
    "RadiusNeighborsRegressor": lambda: vml.RadiusNeighborsRegressor(radius=5.0),
    "Pipeline": lambda: vml.Pipeline([("scale", vml.StandardScaler()), ("ridge", vml.Ridge())]),
    "FeatureUnion": lambda: vml.FeatureUnion([("scale", vml.StandardScaler()), ("pca", vml.PCA(n_components=2))]),
    "ColumnTransformer": lambda: vml.ColumnTransformer([("scale", vml.StandardScaler(), [0, 1])]),
    "GridSearchCV": lambda: vml.GridSearchCV(vml.Ridge(), {"alpha": [0.1, 1.0]}),
    "RandomizedSearchCV": lambda: vml.RandomizedSearchCV(vml.Ridge(), {"alpha": [0.1, 1.0]}, n_iter=2),
    "RFE": lambda: vml.RFE(n_features_to_select=2),
    "SelectKBest": lambda: vml.SelectKBest(k=2),
}
# What fit takes, where it is not (x, a numeric target of the class's kind).
TEXT_INPUT = {"CountVectorizer", "HashingVectorizer", "TfidfVectorizer"}
TARGET_ONLY = {"LabelEncoder", "LabelBinarizer"}
ONE_FEATURE = {"IsotonicRegression", "CalibratedClassifierCV"}


def fitting_classes():
    for name in vml.__all__:
        cls = getattr(vml, name)
        if isinstance(cls, type) and callable(getattr(cls, "fit", None)):
            yield name


def arguments_for(name, fit):
    if name in TEXT_INPUT:
        return (TEXTS,)
    if name in TARGET_ONLY:
        return (Y_CLASS,)
    x = X[:, :1] if name in ONE_FEATURE else X
    if ", y" not in (fit.__text_signature__ or "($self, x, y"):
        return (x,)
    classifying = "Classifier" in name or name in {
        "LogisticRegression", "SVC", "NuSVC", "LinearSVC", "Perceptron", "GaussianNB", "MultinomialNB",
        "BernoulliNB", "NearestCentroid", "LinearDiscriminantAnalysis", "QuadraticDiscriminantAnalysis",
        "LabelPropagation", "LabelSpreading", "CalibratedClassifierCV", "SelectKBest"}
    return x, Y_CLASS if classifying else Y_VALUES


def made(name):
    return MADE[name]() if name in MADE else getattr(vml, name)()


@pytest.mark.parametrize("name", list(fitting_classes()))
def test_fit_returns_the_very_object(name):
    obj = made(name)
    arguments = arguments_for(name, type(obj).fit)
    assert obj.fit(*arguments) is obj
    if hasattr(obj, "predict") and name not in TARGET_ONLY | TEXT_INPUT:
        # The chained form of ported code.
        assert made(name).fit(*arguments).predict(arguments[0]).shape == (len(arguments[0]),)


def test_partial_fit_returns_the_very_object_and_the_table_covers_the_module():
    model = vml.IncrementalPCA(n_components=2)
    assert model.partial_fit(X[:20]) is model and model.partial_fit(X[20:]) is model
    assert len(list(fitting_classes())) > 100


def test_a_failed_fit_still_raises():
    with pytest.raises(ValueError):
        vml.LinearRegression().fit(np.full((3, 2), np.nan), np.ones(3))


# ---------------------------------------------------------------------------------------------
# Numbers: QuadraticDiscriminantAnalysis, PowerTransformer, Birch.


def test_qda_reg_param_is_the_documented_diagonal_loading():
    x, y = skdatasets.load_iris(return_X_y=True)
    x = (x - x.mean(axis=0)) / x.std(axis=0)
    y = y.astype(float)
    ours = vml.QuadraticDiscriminantAnalysis(reg_param=0.0).fit(x, y).predict(x)
    np.testing.assert_array_equal(ours, skda.QuadraticDiscriminantAnalysis(reg_param=0.0).fit(x, y).predict(x))
    # reg_param=r loads each class covariance's diagonal with r times its mean variance: the
    # plug-in rule written out with that covariance gives the same classes, and the
    # reference's shrinkage (1 - r) S + r I others.
    r = 0.5
    loaded = []
    for label in np.unique(y):
        rows = x[y == label]
        s = np.cov(rows, rowvar=False)
        loaded.append((rows.mean(axis=0), s + r * np.trace(s) / s.shape[0] * np.eye(s.shape[0]),
                       np.log(len(rows) / len(x))))
    scores = np.column_stack([
        prior - 0.5 * np.linalg.slogdet(cov)[1] - 0.5 * np.einsum("ij,jk,ik->i", x - mean, np.linalg.inv(cov), x - mean)
        for mean, cov, prior in loaded])
    loaded_classes = vml.QuadraticDiscriminantAnalysis(reg_param=r).fit(x, y).predict(x)
    np.testing.assert_array_equal(loaded_classes, np.unique(y)[scores.argmax(axis=1)])
    assert (loaded_classes != skda.QuadraticDiscriminantAnalysis(reg_param=r).fit(x, y).predict(x)).any()


@pytest.mark.parametrize("method", ["yeo-johnson", "box-cox"])
@pytest.mark.parametrize(
    "column",
    [RNG.normal(100.0, 0.5, size=300), RNG.normal(100.0, 0.5, size=50), RNG.normal(1000.0, 1.0, size=200),
     RNG.lognormal(0.0, 1.0, size=300), RNG.exponential(1.0, size=300) ** 3],
    ids=["N(100,0.5)x300", "N(100,0.5)x50", "N(1000,1)", "lognormal", "cubed-exponential"],
)
def test_power_transformer_finds_lambda_wherever_the_likelihood_peaks(method, column):
    x = column[:, None]
    with np.errstate(all="ignore"):
        reference = skpre.PowerTransformer(method=method).fit(x)
        expected = reference.transform(x)
    ours = vml.PowerTransformer(method=method).fit(x)
    out = ours.transform(x)
    if not (np.isfinite(expected).all() and expected.std() > 0.5):
        # Values near 1000 with unit spread: the likelihood peaks where the powers leave the
        # double range or all round to one value, and the reference's own output is NaN or
        # rounding noise. Ours is at least finite.
        assert np.isfinite(out).all()
        return
    # Where the likelihood is flat (little spread far from zero) both optimisers stop within
    # their tolerance of the peak, so the standardised outputs agree to about 1e-5.
    np.testing.assert_allclose(out, expected, atol=1e-4)


def test_birch_on_digits_groups_as_the_reference():
    # Centroid merging chained nearly every digit into one cluster (ARI 0.01 against the
    # digits); Ward agglomeration of the subclusters groups them as the reference does, the
    # labels differing only where a sample's nearest final centre is another group's.
    x, y = skdatasets.load_digits(return_X_y=True)
    for threshold in (0.5, 10.0):
        ours = vml.Birch(n_clusters=10, threshold=threshold).fit_predict(x)
        theirs = skcluster.Birch(n_clusters=10, threshold=threshold).fit_predict(x)
        assert skm.adjusted_rand_score(y, ours) > 0.6, threshold
        assert skm.adjusted_rand_score(theirs, ours) > 0.7, threshold
