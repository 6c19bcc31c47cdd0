"""The kernel support vector machines of verided.ml through Python: texts, parameters, the
kernel grammar, the fit checks (NaN settings included) and agreement with scikit-learn."""

import math

import numpy as np
import pytest
from sklearn import svm as sk

from verided import _verided
import verided.ml as vml

KERNEL_ARGS = ('    kernel: Kernel type ("rbf", "linear", "poly", "sigmoid", default "rbf").\n'
               "    gamma: Kernel coefficient (None = 1/n_features).")
MAX_ITER_ARG = ("    max_iter: Bound on the solver's iterations; -1 (default) runs to the tolerance.\n"
                "        A fit that reaches the bound keeps its model and warns (ConvergenceWarning).")
GAMMA_NOTE = ('\n\ngamma=None is 1/n_features, scikit-learn\'s gamma="auto", not its default "scale" (which\n'
              "also divides by the variance of X): on unscaled columns the kernels differ, so\n"
              "standardise X or pass gamma.")
SVR_METHOD = ("\n" + MAX_ITER_ARG + "\n\nSMO on the dual with sum(alpha - alpha*) = 0, the pair chosen by "
              "second-order gain, the\nintercept from the free support vectors; tol 1e-3; max_iter counts sweeps "
              "of n pair\nupdates. ")


@pytest.fixture(scope="module")
def separable():
    rng = np.random.default_rng(5)
    a = rng.normal(loc=-2.0, scale=0.5, size=(40, 2))
    b = rng.normal(loc=2.0, scale=0.5, size=(40, 2))
    return np.vstack([a, b]), np.r_[np.full(40, -1.0), np.full(40, 5.0)]


@pytest.fixture(scope="module")
def regression():
    rng = np.random.default_rng(6)
    x = rng.uniform(-2, 2, size=(150, 3))
    return x, np.sin(x[:, 0]) + 0.5 * x[:, 1] + rng.normal(scale=0.05, size=150)


@pytest.mark.parametrize(
    "name, doc",
    [
        ("SVC", 'SVC(c=1.0, kernel="rbf", gamma=None, degree=3, coef0=0.0, max_iter=-1)\n--\n\nC-Support Vector '
         "Classification (kernel SVM).\n\nArgs:\n    c: Regularization parameter (default 1.0).\n" + KERNEL_ARGS +
         "\n    degree: Polynomial kernel degree (default 3).\n    coef0: Independent term in poly/sigmoid kernels "
         "(default 0.0).\n" + MAX_ITER_ARG + GAMMA_NOTE),
        ("SVR", 'SVR(c=1.0, epsilon=0.1, kernel="rbf", gamma=None, max_iter=-1)\n--\n\nEpsilon-Support Vector Regression (kernel '
         "SVR).\n\nArgs:\n    c: Regularization parameter (default 1.0).\n    epsilon: Epsilon in the "
         "epsilon-insensitive loss (default 0.1).\n" + KERNEL_ARGS + SVR_METHOD + "scikit-learn\nequivalent: "
         'SVR(C=c, epsilon=epsilon, kernel=kernel, gamma=gamma or "auto", tol=1e-3).'),
        ("NuSVC", 'NuSVC(nu=0.5, kernel="rbf", gamma=None, max_iter=-1)\n--\n\nNu-Support Vector Classification.\n\n'
         "Args:\n    nu: Upper bound on fraction of margin errors (default 0.5, must be in (0, 1]).\n" + KERNEL_ARGS +
         "\n" + MAX_ITER_ARG + GAMMA_NOTE + "\n\nSMO on the nu dual, each class's multipliers summing to "
         "nu * n / 2, the pair chosen\nwithin a class by second-order gain, the margin then scaled to +-1. Two "
         "classes only;\nfor more, wrap it in OneVsRestClassifier. scikit-learn equivalent: NuSVC(nu=nu,\n"
         'kernel=kernel, gamma=gamma or "auto", tol=1e-3).'),
        ("NuSVR", 'NuSVR(nu=0.5, c=1.0, kernel="rbf", gamma=None, max_iter=-1)\n--\n\nNu-Support Vector Regression.\n\nArgs:\n    nu:'
         " Upper bound on fraction of support vectors (default 0.5, must be in (0, 1]).\n    c: Regularization "
         "parameter (default 1.0).\n" + KERNEL_ARGS + SVR_METHOD + "The tube's\nwidth follows from nu. "
         'scikit-learn equivalent: NuSVR(nu=nu, C=c, kernel=kernel,\ngamma=gamma or "auto", tol=1e-3).'),
    ],
)
def test_texts_and_unfitted(name, doc):
    cls = getattr(_verided, name)
    assert getattr(vml, name) is cls and cls.__module__ == "verided.ml"
    signature, _, body = doc.partition("\n--\n\n")
    assert cls.__text_signature__ == signature[len(name):] and cls.__doc__ == body
    model = cls()
    assert repr(model) == f"{name}(unfitted)"
    with pytest.raises(RuntimeError, match=f"^{name} is not fitted yet -- call fit\\(\\) first$"):
        model.predict(np.zeros((2, 2)))
    with pytest.raises(RuntimeError, match="^Estimator is not fitted yet -- call fit\\(\\) first$"):
        model.score(np.zeros((2, 2)), np.zeros(2))


@pytest.mark.parametrize(
    "make, params",
    [
        # The constructor's keywords with their values.
        (lambda: vml.SVC(), {"c": 1.0, "coef0": 0.0, "degree": 3, "gamma": None, "kernel": "rbf", "max_iter": -1}),
        (lambda: vml.SVC(kernel="poly", gamma=0.5, degree=5),
         {"c": 1.0, "coef0": 0.0, "degree": 5, "gamma": 0.5, "kernel": "poly", "max_iter": -1}),
        (lambda: vml.SVC(2.0, "linear"), {"c": 2.0, "coef0": 0.0, "degree": 3, "gamma": None, "kernel": "linear", "max_iter": -1}),
        (lambda: vml.SVR(), {"c": 1.0, "epsilon": 0.1, "gamma": None, "kernel": "rbf", "max_iter": -1}),
        (lambda: vml.NuSVC(), {"gamma": None, "kernel": "rbf", "max_iter": -1, "nu": 0.5}),
        (lambda: vml.NuSVR(0.3, 2.0), {"c": 2.0, "gamma": None, "kernel": "rbf", "max_iter": -1, "nu": 0.3}),
    ],
)
def test_get_params(make, params):
    got = make().get_params()
    assert got == params and list(got) == sorted(params)
    assert type(make())(**got).get_params() == got
    assert type(got.get("degree", 0)) is int and type(got["nu" if "nu" in got else "c"]) is float


@pytest.mark.parametrize(
    "call, exc, message, note",
    [
        (lambda: vml.SVC(kernel="RBF"), ValueError, "unknown kernel: 'RBF' \u2014 use rbf, linear, poly, sigmoid", None),
        (lambda: vml.SVC(kernel=" rbf"), ValueError, "unknown kernel: ' rbf' \u2014 use rbf, linear, poly, sigmoid",
         None),
        (lambda: vml.NuSVR(kernel=""), ValueError, "unknown kernel: '' \u2014 use rbf, linear, poly, sigmoid", None),
        (lambda: vml.SVC(kernel="bad", degree=-1), OverflowError, None, "while processing 'degree'"),
        (lambda: vml.SVC(degree=2**32), OverflowError, "out of range integral type conversion attempted",
         "while processing 'degree'"),
        (lambda: vml.SVC(kernel=None), TypeError, None, "while processing 'kernel'"),
        (lambda: vml.SVC(c="x"), TypeError, None, "while processing 'c'"),
        (lambda: vml.SVC(C=2.0), TypeError, None, None),
        (lambda: vml.NuSVC(c=1.0), TypeError, None, None),
        (lambda: vml.SVR(degree=2), TypeError, None, None),
    ],
)
def test_constructor_refusals(call, exc, message, note):
    with pytest.raises(exc) as info:
        call()
    if message is not None:
        assert str(info.value) == message
    if note is not None:
        assert note in getattr(info.value, "__notes__", [])


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: vml.SVC(c=0), "invalid parameter `C`: must be > 0"),
        (lambda: vml.SVC(c=-1.0), "invalid parameter `C`: must be > 0"),
        (lambda: vml.NuSVC(nu=0.0), "invalid parameter `nu`: must be in (0, 1]"),
        (lambda: vml.NuSVC(nu=1.5), "invalid parameter `nu`: must be in (0, 1]"),
        # Every range comparison with NaN is false: the NaN is refused in its own words.
        (lambda: vml.SVC(c=math.nan), "invalid parameter `C`: must not be NaN"),
        (lambda: vml.SVR(epsilon=math.nan), "invalid parameter `epsilon`: must not be NaN"),
        (lambda: vml.SVR(c=math.nan), "invalid parameter `C`: must not be NaN"),
        (lambda: vml.NuSVC(nu=math.nan), "invalid parameter `nu`: must not be NaN"),
        (lambda: vml.NuSVR(nu=math.nan), "invalid parameter `nu`: must not be NaN"),
        (lambda: vml.NuSVR(c=math.nan), "invalid parameter `C`: must not be NaN"),
    ],
)
def test_fit_refuses_settings_and_keeps_state(make, message, separable):
    x, y = separable
    model = make()
    with pytest.raises(RuntimeError) as info:
        model.fit(x, y)
    assert str(info.value) == message
    assert repr(model).endswith("(unfitted)")


def test_fit_input_checks(separable):
    x, y = separable
    with pytest.raises(RuntimeError, match="^dimension mismatch: expected X has 4 samples, got y has 3 samples$"):
        vml.SVC().fit(x[:4], y[:3])
    bad = x.copy()
    bad[3, 1] = np.nan
    with pytest.raises(ValueError, match="^input contains NaN at row"):
        vml.SVC().fit(bad, y)
    with pytest.raises(RuntimeError, match="^invalid input: SVC requires at least 2 classes$"):
        vml.SVC().fit(x, np.ones(len(y)))
    with pytest.raises(RuntimeError, match="^invalid input: NuSVC requires at least 2 classes$"):
        vml.NuSVC().fit(x, np.ones(len(y)))
    three = np.r_[np.zeros(30), np.ones(30), np.full(20, 2.0)]
    with pytest.raises(RuntimeError) as info:
        vml.NuSVC().fit(x, three)
    assert str(info.value) == ("invalid input: NuSVC supports binary classification only (found 3 classes). "
                               "Use OneVsRestClassifier(NuSVC) for multi-class.")
    tiny = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [5.0, 5.0]])
    with pytest.raises(RuntimeError) as info:
        vml.NuSVC(nu=0.6).fit(tiny, np.array([0.0, 0.0, 0.0, 1.0]))
    assert str(info.value) == "invalid parameter `nu`: nu=0.6 is infeasible for this data (max feasible nu=0.5000)"


@pytest.mark.parametrize("make", [lambda: vml.SVC(kernel="linear"), lambda: vml.SVC(), lambda: vml.NuSVC(nu=0.3)])
def test_classifiers_separate_a_separable_set(make, separable):
    x, y = separable
    model = make()
    assert model.fit(x, y) is model and repr(model).endswith("(fitted)")
    predicted = model.predict(x)
    assert predicted.dtype == np.float64 and set(np.unique(predicted)) <= {-1.0, 5.0}
    assert model.score(x, y) == 1.0
    with pytest.raises(RuntimeError, match="^dimension mismatch: expected 2 features, got 3 features$"):
        model.predict(np.zeros((2, 3)))
    # A failed fit keeps the model.
    with pytest.raises(RuntimeError):
        model.fit(x, np.ones(len(y)))
    assert np.array_equal(model.predict(x), predicted)


@pytest.mark.parametrize(
    "ours, theirs",
    [
        (lambda: vml.SVC(c=1.0), lambda: sk.SVC(C=1.0, gamma=1.0 / 3)),
        (lambda: vml.SVC(c=10.0, kernel="poly", gamma=0.5, degree=2, coef0=1.0),
         lambda: sk.SVC(C=10.0, kernel="poly", gamma=0.5, degree=2, coef0=1.0)),
    ],
)
def test_svc_agrees_with_scikit_learn(ours, theirs):
    rng = np.random.default_rng(8)
    x = rng.normal(size=(200, 3))
    y = (x[:, 0] * x[:, 1] + x[:, 2] > 0).astype(np.float64)
    mine, ref = ours(), theirs()
    mine.fit(x, y)
    ref.fit(x, y)
    assert np.mean(mine.predict(x) == ref.predict(x)) >= 0.97


@pytest.mark.parametrize(
    "ours, theirs",
    [
        (lambda: vml.SVR(c=10.0, epsilon=0.05), lambda: sk.SVR(C=10.0, epsilon=0.05, gamma=1.0 / 3)),
        (lambda: vml.NuSVR(nu=0.5, c=10.0), lambda: sk.NuSVR(nu=0.5, C=10.0, gamma=1.0 / 3)),
    ],
)
def test_regressors_agree_with_scikit_learn(ours, theirs, regression):
    x, y = regression
    mine, ref = ours(), theirs()
    mine.fit(x, y)
    ref.fit(x, y)
    assert np.max(np.abs(mine.predict(x) - ref.predict(x))) < 0.05
    assert mine.score(x, y) == pytest.approx(ref.score(x, y), abs=0.01)


def test_unset_gamma_follows_the_fitted_width():
    # gamma = 1 / n_features at each fit: the same object on 2 and then 4 columns predicts
    # as gamma 0.5 and then 0.25 given explicitly, and near scikit-learn's with those.
    rng = np.random.default_rng(9)
    model = vml.SVR(c=5.0)
    for cols in (2, 4):
        x = rng.normal(size=(80, cols))
        y = np.tanh(x.sum(axis=1))
        model.fit(x, y)
        explicit = vml.SVR(c=5.0, gamma=1.0 / cols)
        explicit.fit(x, y)
        assert np.array_equal(model.predict(x), explicit.predict(x))
        ref = sk.SVR(C=5.0, gamma=1.0 / cols).fit(x, y)
        assert np.max(np.abs(model.predict(x) - ref.predict(x))) < 0.05
