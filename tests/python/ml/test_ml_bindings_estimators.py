"""The estimator classes of verided.ml through Python: the class frame (arguments, arrays,
texts, state) and the seven linear, support-vector and naive Bayes classes, beside
scikit-learn on the same arrays."""

import numpy as np
import pytest

import verided
from verided import _verided
import verided.ml as vml

from registration_order import area

ESTIMATORS = ["ElasticNet", "Perceptron", "LinearSVC", "LinearSVR", "OneClassSVM", "BernoulliNB", "GaussianNB"]


@pytest.fixture(scope="module")
def regression():
    rng = np.random.default_rng(7)
    x = rng.normal(size=(60, 4))
    y = x @ np.array([1.5, -2.0, 0.5, 3.0]) + 0.25 + rng.normal(scale=0.05, size=60)
    return x, y


@pytest.fixture(scope="module")
def classes():
    rng = np.random.default_rng(11)
    centres = np.array([[0.0, 0.0, 0.0], [5.0, 0.0, 0.0], [0.0, 5.0, 0.0]])
    x = np.vstack([rng.normal(loc=c, size=(30, 3)) for c in centres])
    y = np.repeat([0.0, 1.0, 2.0], 30)
    return x, y


def test_classes_sit_in_verided_ml_and_are_closed():
    for name in ESTIMATORS:
        cls = getattr(_verided, name)
        assert cls.__module__ == "verided.ml" and cls.__name__ == name
        assert getattr(vml, name) is cls and name in vml.__all__
        with pytest.raises(TypeError, match="not an acceptable base type"):
            type("Sub", (cls,), {})
        obj = cls()
        assert not hasattr(obj, "__dict__")
        with pytest.raises(TypeError):
            import weakref

            weakref.ref(obj)


def test_package_table_is_the_registration_area():
    assert list(vml._NAMES) == area("ml")
    order = [n for n in verided.__all__ if n in set(area("ml"))]
    assert order == [n for n in area("ml") if hasattr(_verided, n)]


@pytest.mark.parametrize(
    "cls, signature, doc_start",
    [
        ("ElasticNet", "(alpha=1.0, l1_ratio=0.5, fit_intercept=True, max_iter=1000)",
         "ElasticNet regression (L1 + L2 regularization)."),
        ("Perceptron", "(max_iter=1000, eta0=1.0, fit_intercept=True)",
         "Perceptron linear classifier (SGD with hinge loss, no regularization)."),
        ("LinearSVC", "(c=1.0, max_iter=1000)",
         "Fast linear SVC (no kernel, squared hinge loss, one-vs-rest for three or more classes)."),
        ("LinearSVR", "(c=1.0, epsilon=0.0, max_iter=1000)", "Fast linear SVR (no kernel, dual coordinate descent)."),
        ("OneClassSVM", '(nu=0.5, kernel="rbf", gamma=None, max_iter=-1)', "One-Class SVM for novelty/anomaly detection."),
        ("BernoulliNB", "(alpha=1.0, binarize=0.0)", "Bernoulli naive Bayes: each feature is cut to 0/1"),
        ("GaussianNB", "(var_smoothing=1e-9)", "Gaussian naive Bayes: a normal law per class and feature"),
    ],
)
def test_signatures_and_docs(cls, signature, doc_start):
    c = getattr(_verided, cls)
    assert c.__text_signature__ == signature
    assert (c.__doc__ or "").startswith(doc_start)
    if not doc_start:
        assert not c.__doc__
    assert [m.__text_signature__ for m in (c.fit, c.predict, c.score, c.get_params)] == [
        "($self, x, y)", "($self, x)", "($self, x, y)", "($self, deep=True)"]


@pytest.mark.parametrize(
    "make, params",
    [
        (lambda: vml.ElasticNet(), {"alpha": 1.0, "fit_intercept": True, "l1_ratio": 0.5, "max_iter": 1000}),
        (lambda: vml.LinearSVC(), {"c": 1.0, "max_iter": 1000}),
        (lambda: vml.LinearSVR(c=2.0, epsilon=0.5), {"c": 2.0, "epsilon": 0.5, "max_iter": 1000}),
        (lambda: vml.OneClassSVM(), {"gamma": None, "kernel": "rbf", "max_iter": -1, "nu": 0.5}),
        (lambda: vml.Perceptron(), {"eta0": 1.0, "fit_intercept": True, "max_iter": 1000}),
        (lambda: vml.BernoulliNB(binarize=0.5), {"alpha": 1.0, "binarize": 0.5}),
        (lambda: vml.GaussianNB(), {"var_smoothing": 1e-9}),
    ],
)
def test_get_params_keys_values_and_order(make, params):
    got = make().get_params()
    assert got == params and list(got) == list(params)
    assert [type(v) for v in got.values()] == [type(v) for v in params.values()]


@pytest.mark.parametrize(
    "call, exc, message, note",
    [
        (lambda: vml.ElasticNet(max_iter=-1), OverflowError, None, "max_iter"),
        (lambda: vml.ElasticNet(fit_intercept=1), TypeError, "'int' object is not an instance of 'bool'", "fit_intercept"),
        (lambda: vml.ElasticNet(alpha="x"), TypeError, None, "alpha"),
        (lambda: vml.ElasticNet(max_iter=2.0), TypeError, None, "max_iter"),
        (lambda: vml.OneClassSVM(kernel="RBF"), ValueError, "unknown kernel: 'RBF' \u2014 use rbf, linear, poly, sigmoid", None),
        (lambda: vml.ElasticNet(1.0, 0.5, True, 10, 3), TypeError,
         "ElasticNet.__new__() takes from 0 to 4 positional arguments but 5 were given", None),
        (lambda: vml.ElasticNet(beta=1), TypeError, "ElasticNet.__new__() got an unexpected keyword argument 'beta'", None),
        (lambda: vml.ElasticNet().fit(np.zeros((2, 2))), TypeError,
         "ElasticNet.fit() missing 1 required positional argument: 'y'", None),
    ],
)
def test_argument_failures(call, exc, message, note):
    with pytest.raises(exc) as info:
        call()
    if message is not None:
        assert str(info.value) == message
    if note is not None:
        assert info.value.__notes__ == [f"while processing '{note}'"]


def test_numpy_bool_flag_and_unchecked_ranges_construct():
    assert vml.ElasticNet(fit_intercept=np.bool_(False)).get_params()["fit_intercept"] is False
    vml.ElasticNet(alpha=-1.0)
    vml.OneClassSVM(nu=2.0, gamma=0.1)


@pytest.mark.parametrize(
    "x, y, note, error, message",
    [
        ([["a", "b"]], np.zeros(1), "x", TypeError,
         "expected a real numeric array or a nested list of numbers, got list of dtype <U1"),
        (np.zeros((3, 2), dtype=np.complex128), np.zeros(3), "x", TypeError,
         "expected a real numeric array or a nested list of numbers, got ndarray of dtype complex128"),
        (np.zeros((3, 2), dtype=object), np.zeros(3), "x", TypeError,
         "expected a real numeric array or a nested list of numbers, got ndarray of dtype object"),
        (np.zeros(3), np.zeros(3), "x", ValueError,
         "expected a 2-D array, got a 1-D array of shape (3,) "
         "(reshape a single feature with x.reshape(-1, 1), a single sample with x.reshape(1, -1))"),
        (np.zeros((3, 2)), np.zeros((3, 1)), "y", ValueError, "expected a 1-D array, got a 2-D array of shape (3, 1)"),
        (None, np.zeros(3), "x", TypeError,
         "expected a real numeric array or a nested list of numbers, got NoneType of dtype object"),
    ],
)
def test_array_arguments_are_refused_unless_real_of_the_rank(x, y, note, error, message):
    with pytest.raises(error) as info:
        vml.ElasticNet().fit(x, y)
    assert str(info.value) == message and info.value.__notes__ == [f"while processing '{note}'"]


def test_any_layout_reads_in_place_and_gives_the_contiguous_result(regression):
    x, y = regression
    model = vml.ElasticNet(alpha=0.01)
    model.fit(x, y)
    expected = model.predict(np.ascontiguousarray(x[::-2, ::-1]))
    frozen = x.copy()
    frozen.flags.writeable = False
    layouts = [x[::-2, ::-1], np.asfortranarray(x)[::-2, ::-1], frozen[::-2, ::-1], x[::-2, ::-1].T.T]
    for view in layouts:
        np.testing.assert_array_equal(model.predict(view), expected)
    wide = np.hstack([x, x])[:, ::2]  # non-unit column stride
    np.testing.assert_array_equal(model.predict(wide), model.predict(np.ascontiguousarray(wide)))
    other = vml.ElasticNet(alpha=0.01)
    other.fit(np.asfortranarray(x)[::-1], y[::-1].copy())
    np.testing.assert_allclose(other.predict(x), model.predict(x), rtol=1e-9, atol=1e-9)


def test_results_take_over_the_library_buffer(regression):
    x, y = regression
    model = vml.LinearSVR()
    model.fit(x, y)
    out = model.predict(x)
    assert out.dtype == np.float64 and out.shape == (60,) and out.flags.writeable
    owner = out.base.obj if isinstance(out.base, memoryview) else out.base
    assert type(owner).__name__ == "F64Buffer"
    assert model.predict(np.zeros((0, 4))).shape == (0,)


def test_lifecycle_texts_and_a_failing_fit_keeps_the_model(regression):
    x, y = regression
    for name in ESTIMATORS:
        model = getattr(vml, name)()
        assert repr(model) == f"{name}(unfitted)"
        with pytest.raises(RuntimeError, match=f"^{name} is not fitted yet -- call fit\\(\\) first$"):
            model.predict(x)
        with pytest.raises(RuntimeError, match="^Estimator is not fitted yet -- call fit\\(\\) first$"):
            model.score(x, y)
    model = vml.ElasticNet(alpha=0.1)
    assert model.fit(x, y) is model
    before = model.predict(x)
    with pytest.raises(RuntimeError, match="^dimension mismatch: expected X has 60 samples, got y has 59 samples$"):
        model.fit(x, y[:59])
    assert repr(model) == "ElasticNet(fitted)"
    np.testing.assert_array_equal(model.predict(x), before)
    with pytest.raises(RuntimeError, match="^dimension mismatch: expected 4 features, got 3 features$"):
        model.predict(x[:, :3])


@pytest.mark.parametrize(
    "make, x, y, message",
    [
        (lambda: vml.ElasticNet(alpha=-1.0), np.ones((4, 2)), np.arange(4.0), "invalid parameter `alpha`: must be >= 0, got -1"),
        (lambda: vml.ElasticNet(), np.zeros((0, 2)), np.zeros(0), "invalid input: X has 0 samples"),
        (lambda: vml.Perceptron(), np.ones((3, 2)), np.zeros(3), "invalid input: y must contain at least 2 classes"),
        (lambda: vml.LinearSVC(c=0.0), np.ones((3, 2)), np.array([0.0, 1.0, 0.0]), "invalid parameter `C`: must be > 0"),
        (lambda: vml.LinearSVR(epsilon=-1.0), np.ones((3, 2)), np.zeros(3), "invalid parameter `epsilon`: must be >= 0"),
        (lambda: vml.OneClassSVM(nu=2.0), np.ones((3, 2)), np.zeros(3), "invalid parameter `nu`: must be in (0.0, 1.0]"),
        (lambda: vml.OneClassSVM(), np.zeros((0, 2)), np.zeros(5), "invalid input: OneClassSVM requires at least 1 sample"),
    ],
)
def test_library_errors_arrive_as_runtime_errors(make, x, y, message):
    with pytest.raises(RuntimeError) as info:
        make().fit(x, y)
    assert str(info.value) == message


def test_scores_pair_up_to_the_shorter_length():
    x = np.array([[0.0], [1.0], [2.0]])
    reg = vml.LinearSVR(c=100.0, max_iter=5000)
    reg.fit(x, np.array([0.0, 1.0, 2.0]))
    p = reg.predict(x)
    y_long = np.array([0.0, 1.0, 2.0, 9.0])
    ss_res = ((y_long[:3] - p) ** 2).sum()
    assert reg.score(x, y_long) == pytest.approx(1 - ss_res / ((y_long - y_long.mean()) ** 2).sum())
    assert reg.score(x, np.full(3, 4.0)) == 0.0
    clf = vml.GaussianNB()
    clf.fit(x, np.array([0.0, 0.0, 1.0]))
    pred = clf.predict(x)
    assert clf.score(x, np.append(pred, [pred[0]])) == pytest.approx(3 / 4)
    assert clf.score(x, pred[:2]) == 1.0


def test_one_class_svm_ignores_y_and_predicts_signs(classes):
    x, _ = classes
    model = vml.OneClassSVM(nu=0.2, gamma=0.1)
    model.fit(x, np.zeros(1))
    p = model.predict(x)
    assert set(np.unique(p)) <= {-1.0, 1.0}
    assert model.score(x, np.ones(len(x))) == pytest.approx(np.mean(p == 1.0))


def test_naive_bayes_keeps_fractional_labels():
    x = np.array([[0.0, 1.0], [0.1, 0.9], [5.0, 5.0], [5.1, 4.9]])
    model = vml.GaussianNB()
    model.fit(x, np.array([0.7, 0.7, 1.4, 1.4]))
    np.testing.assert_array_equal(model.predict(x), [0.7, 0.7, 1.4, 1.4])


def test_linear_svc_predicts_every_class_of_three(classes):
    x, y = classes
    model = vml.LinearSVC()
    model.fit(x, y)
    assert set(model.predict(x)) == {0.0, 1.0, 2.0}
    assert model.score(x, y) > 0.9


# Beside scikit-learn on the same arrays.
sk = pytest.importorskip("sklearn")
from sklearn import linear_model, naive_bayes  # noqa: E402


def test_elastic_net_matches_sklearn(regression):
    x, y = regression
    for alpha, l1 in [(0.1, 0.5), (0.01, 0.9), (1.0, 0.2)]:
        ours = vml.ElasticNet(alpha=alpha, l1_ratio=l1, max_iter=10000)
        ours.fit(x, y)
        # The library's objective carries no 1/n factor: scikit-learn's alpha is ours over n.
        ref = linear_model.ElasticNet(alpha=alpha / len(x), l1_ratio=l1, max_iter=10000, tol=1e-8).fit(x, y)
        np.testing.assert_allclose(ours.predict(x), ref.predict(x), rtol=1e-3, atol=1e-3)
        assert ours.score(x, y) == pytest.approx(ref.score(x, y), abs=1e-4)


def test_naive_bayes_match_sklearn(classes):
    x, y = classes
    ours = vml.GaussianNB()
    ours.fit(x, y)
    np.testing.assert_array_equal(ours.predict(x), naive_bayes.GaussianNB().fit(x, y).predict(x))
    ours = vml.BernoulliNB(alpha=1.0, binarize=0.0)
    ours.fit(x, y)
    np.testing.assert_array_equal(ours.predict(x), naive_bayes.BernoulliNB(alpha=1.0, binarize=0.0).fit(x, y).predict(x))
