"""OneVsRestClassifier and CalibratedClassifierCV through Python: texts, accepted and refused
base estimators, per-class copies of registered Python estimators, the calibration folds
and the fit checks."""

import numpy as np
import pytest
from sklearn import linear_model as sklin
from sklearn import multiclass as skmc

from verided import _verided
import verided.ml as vml

REFUSAL = ("Pipeline final estimator must be an estimator of verided.ml or a class registered via "
           "`verided.ml.register_py_estimator`. Got '{0}'. Register a custom class with: "
           "`verided.ml.register_py_estimator({0})` \u2014 the class must define fit(self, X, y) and predict(self, X).")


@pytest.fixture(scope="module")
def three_classes():
    rng = np.random.default_rng(17)
    centres = np.array([[0.0, 0.0], [4.0, 0.0], [0.0, 4.0]])
    x = np.vstack([rng.normal(loc=c, scale=0.6, size=(40, 2)) for c in centres])
    return x, np.repeat([0.0, 1.0, 2.0], 40)


def test_texts():
    ovr, cal = _verided.OneVsRestClassifier, _verided.CalibratedClassifierCV
    assert vml.OneVsRestClassifier is ovr and vml.CalibratedClassifierCV is cal
    assert ovr.__text_signature__ == "(estimator)"
    assert ovr.__doc__ == ("One-vs-Rest multiclass strategy wrapping a binary estimator.\n\nOne copy of the estimator "
                           "is fitted per class on that class's 1/0 target. predict gives\neach row the class whose "
                           "model scores it highest: the model's decision function where it\nhas one, else its "
                           "probability of the class, else its prediction; the first class wins a\ntie. Two classes "
                           "take one model, for the greater class: its decision function, or its\nprobability (or "
                           "prediction) less one half, so that decision_function > 0 is the class\npredict gives.\n\n"
                           "Against scikit-learn's class: decision_function is there for every estimator; "
                           "scikit-learn\noffers it only over an estimator that has a decision function of its "
                           "own.\n\nArgs:\n    estimator: A supervised estimator to clone per class.")
    assert cal.__text_signature__ == '(method="sigmoid", cv=5)'
    assert cal.__doc__ == ('Probability calibration with cross-validation.\n\nArgs:\n    method: "sigmoid" (default) '
                           'or "isotonic".\n    cv: Number of CV folds (default 5).\n\n'
                           "Against scikit-learn's CalibratedClassifierCV: it wraps no classifier. fit takes a\n"
                           "one-column X of decision-function values (for example a fitted model's\n"
                           "decision_function) and the binary labels, and predict takes the same kind of "
                           "column;\nscikit-learn's class fits a classifier on the features and calibrates "
                           "its outputs.")
    base = vml.LogisticRegression()
    assert ovr(base).get_params()["estimator"] is base


@pytest.mark.parametrize(
    "base",
    [lambda: vml.LogisticRegression(), lambda: vml.SVC(kernel="linear"), lambda: vml.DecisionTreeClassifier()],
)
def test_one_vs_rest_over_built_in_bases(base, three_classes):
    x, y = three_classes
    given = base()
    ovr = vml.OneVsRestClassifier(given)
    assert repr(ovr) == "OneVsRestClassifier(unfitted)"
    with pytest.raises(RuntimeError, match="^OneVsRestClassifier is not fitted yet -- call fit\\(\\) first$"):
        ovr.predict(x)
    with pytest.raises(RuntimeError, match="^OneVsRestClassifier is not fitted yet$"):
        ovr.score(x, y)
    assert ovr.fit(x, y) is ovr and repr(ovr) == "OneVsRestClassifier(fitted)"
    assert set(np.unique(ovr.predict(x))) == {0.0, 1.0, 2.0}
    assert ovr.score(x, y) > 0.95
    # The wrapper fitted copies: the object handed over is still unfitted.
    assert repr(given).endswith("(unfitted)") or "unfitted" in repr(given)
    with pytest.raises(RuntimeError, match="^invalid input: need at least 2 classes for multi-class classification$"):
        ovr.fit(x, np.ones(len(y)))
    assert ovr.score(x, y) > 0.95
    with pytest.raises(RuntimeError, match="^dimension mismatch: expected 120 samples, got 119 labels$"):
        ovr.fit(x, y[:-1])


def test_one_vs_rest_agrees_with_scikit_learn(three_classes):
    x, y = three_classes
    ovr = vml.OneVsRestClassifier(vml.LogisticRegression())
    ovr.fit(x, y)
    # Over classifier outputs the rows no model claims go to the smallest label; compare
    # against scikit-learn's decision-value argmax on the rows both claim the same way.
    ref = skmc.OneVsRestClassifier(sklin.LogisticRegression()).fit(x, y)
    assert np.mean(ovr.predict(x) == ref.predict(x)) >= 0.95


@pytest.mark.parametrize("wrapper", [vml.OneVsRestClassifier, vml.OneVsOneClassifier])
def test_a_wrapper_reports_and_wraps_the_estimator_given(wrapper, three_classes):
    # get_params gives the object itself, so a copy wraps it again; a wrapper is itself an
    # estimator a wrapper takes, as in scikit-learn.
    x, y = three_classes
    base = vml.LogisticRegression(c=0.5)
    made = wrapper(base)
    params = made.get_params(deep=False)
    assert list(params) == ["estimator"] and params["estimator"] is base
    assert made.get_params()["estimator__c"] == 0.5
    copy = wrapper(**params)
    copy.fit(x, y)
    made.fit(x, y)
    np.testing.assert_array_equal(copy.predict(x), made.predict(x))
    nested = vml.OneVsRestClassifier(wrapper(vml.LogisticRegression()))
    nested.fit(x, y)
    ref = skmc.OneVsRestClassifier(skmc.OneVsRestClassifier(sklin.LogisticRegression())).fit(x, y)
    assert np.mean(nested.predict(x) == ref.predict(x)) >= 0.95


@pytest.mark.parametrize(
    "make, name",
    [
        (lambda: object(), "object"),
        (lambda: vml.StandardScaler(), "StandardScaler"),
    ],
)
def test_one_vs_rest_refuses(make, name):
    with pytest.raises(TypeError) as info:
        vml.OneVsRestClassifier(make())
    assert str(info.value) == REFUSAL.format(name)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'estimator'"):
        vml.OneVsRestClassifier()


class SelfReturningMean:
    """A registered estimator whose fit returns the instance itself, as scikit-learn's do."""

    def fit(self, x, y):
        self.pos = x[y == 1.0].mean(axis=0)
        self.neg = x[y == 0.0].mean(axis=0)
        return self

    def predict(self, x):
        d_pos = ((x - self.pos) ** 2).sum(axis=1)
        d_neg = ((x - self.neg) ** 2).sum(axis=1)
        return (d_neg - d_pos).astype(np.float64)


def test_one_vs_rest_fits_a_copy_per_class_of_a_registered_estimator(three_classes):
    x, y = three_classes
    _verided.register_py_estimator(SelfReturningMean)
    try:
        given = SelfReturningMean()
        ovr = vml.OneVsRestClassifier(given)
        ovr.fit(x, y)
        # Shared, every class model would be the last class's: one label for every row.
        assert set(np.unique(ovr.predict(x))) == {0.0, 1.0, 2.0}
        assert ovr.score(x, y) > 0.95
        assert not hasattr(given, "pos")
    finally:
        _verided.unregister_py_estimator(SelfReturningMean)


@pytest.mark.parametrize(
    "call, exc, message, note",
    [
        (lambda: vml.CalibratedClassifierCV("Sigmoid"), ValueError,
         "Unknown method 'Sigmoid': expected 'sigmoid' or 'isotonic'", None),
        (lambda: vml.CalibratedClassifierCV(5), TypeError, "'int' object is not an instance of 'str'",
         "while processing 'method'"),
        (lambda: vml.CalibratedClassifierCV(None), TypeError, "'None' is not an instance of 'str'",
         "while processing 'method'"),
        (lambda: vml.CalibratedClassifierCV("bad", -1), OverflowError, None, "while processing 'cv'"),
    ],
)
def test_calibrated_constructor_refusals(call, exc, message, note):
    with pytest.raises(exc) as info:
        call()
    if message is not None:
        assert str(info.value) == message
    if note is not None:
        assert note in getattr(info.value, "__notes__", [])


def test_calibrated_params_and_unfitted():
    assert vml.CalibratedClassifierCV().get_params() == {"cv": 5, "method": "sigmoid"}
    assert vml.CalibratedClassifierCV("isotonic", 3).get_params() == {"cv": 3, "method": "isotonic"}
    cal = vml.CalibratedClassifierCV()
    assert repr(cal) == "CalibratedClassifierCV(unfitted)"
    with pytest.raises(RuntimeError, match="^CalibratedClassifierCV is not fitted yet -- call fit\\(\\) first$"):
        cal.predict(np.zeros((2, 1)))
    with pytest.raises(RuntimeError, match="^Estimator is not fitted yet -- call fit\\(\\) first$"):
        cal.score(np.zeros((2, 1)), np.zeros(2))


@pytest.mark.parametrize("method", ["sigmoid", "isotonic"])
@pytest.mark.parametrize("cv", [0, 1, 3, 5])
def test_calibration_is_monotone_and_labels_by_half(method, cv):
    rng = np.random.default_rng(3)
    d = np.sort(rng.normal(size=200))
    y = (d + rng.normal(scale=0.7, size=200) > 0).astype(np.float64)
    order = rng.permutation(200)
    cal = vml.CalibratedClassifierCV(method, cv)
    cal.fit(d[order].reshape(-1, 1), y[order])
    predicted = cal.predict(d.reshape(-1, 1))
    assert set(np.unique(predicted)) == {0.0, 1.0}
    # Increasing calibrators: once a decision value reaches probability 0.5, larger ones do.
    assert np.all(np.diff(predicted) >= 0)
    assert cal.score(d.reshape(-1, 1), y) > 0.7
    with pytest.raises(RuntimeError) as info:
        cal.fit(np.zeros((4, 2)), np.zeros(4))
    assert str(info.value) == "dimension mismatch: expected 1 feature (decision function values), got 2 features"
    with pytest.raises(RuntimeError, match="1 feature \\(decision function values\\)"):
        cal.predict(np.zeros((4, 3)))


def test_single_sigmoid_fold_matches_its_own_fit():
    # Four rows and the default cv of 5: one calibrator over every row. A decision value
    # whose probability is exactly 0.5 under a symmetric fit is labelled 1.
    d = np.array([[-2.0], [-1.0], [1.0], [2.0]])
    y = np.array([0.0, 0.0, 1.0, 1.0])
    cal = vml.CalibratedClassifierCV()
    cal.fit(d, y)
    assert np.array_equal(cal.predict(np.array([[-1.5], [0.0], [1.5]])), [0.0, 1.0, 1.0])
