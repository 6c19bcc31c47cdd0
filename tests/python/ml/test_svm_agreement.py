"""Our support vector machines set beside scikit-learn on the same arrays.

The arrays go to the `ml_compare` executable of the C++ tests as .npy files; scikit-learn
fits the same data in process with the same C, nu, epsilon, kernel, gamma and tolerance. On
separable data the support sets and predictions are the same; elsewhere accuracy, R² or the
outlier fraction on held-out rows agree within 0.01. On a small fixture, breast_cancer
(standardised) and the non-finite sweep's rows, solved to tol 1e-6, the kernel machines'
support sets, dual coefficients, intercepts and decision values are the reference's."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import verided
import verided.ml as vml

sk_svm = pytest.importorskip("sklearn.svm")
sk_datasets = pytest.importorskip("sklearn.datasets")
sk_preprocessing = pytest.importorskip("sklearn.preprocessing")

# build/<config>/python/verided/__init__.py -> build/<config>/tests/cpp/ml_compare
COMPARE = pathlib.Path(
    os.environ.get(
        "VERIDED_ML_COMPARE",
        pathlib.Path(verided.__file__).parent.parent.parent / "tests" / "cpp" / "ml_compare",
    )
)


@pytest.fixture(scope="module", autouse=True)
def compare_built():
    if not COMPARE.exists():
        pytest.fail(f"{COMPARE} is not built")


def run_svm(tmp_path, name, x, y, q, c, epsilon, kernel, gamma, tol=1e-3):
    paths = []
    for label, array in (("x", x), ("y", y), ("q", q)):
        path = tmp_path / f"{label}.npy"
        np.save(path, array)
        paths.append(str(path))
    argv = [str(COMPARE), "svm", name, *paths, str(c), str(epsilon), kernel,
            "none" if gamma is None else str(gamma), str(tol)]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    values = [float(v) for v in done.stdout.split()]
    count = int(values[0])
    return np.array(values[1:1 + count], dtype=int), np.array(values[1 + count:])


def separable(seed, rows=60, cols=3, classes=2, gap=4.0):
    rng = np.random.default_rng(seed)
    y = np.arange(rows) % classes
    centres = rng.normal(size=(classes, cols)) * gap
    x = centres[y] + rng.normal(scale=0.4, size=(rows, cols))
    q = centres[np.arange(rows // 2) % classes] + rng.normal(scale=0.4, size=(rows // 2, cols))
    return x, (y * 2.0 + 1.0), q


def noisy_classes(seed, rows=300, cols=4, classes=2):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows + 400, cols))
    score = x[:, 0] + 0.7 * x[:, 1] ** 2 + rng.normal(scale=0.8, size=rows + 400)
    y = np.digitize(score, np.quantile(score, np.linspace(0, 1, classes + 1)[1:-1])).astype(float)
    return x[:rows], y[:rows], x[rows:], y[rows:]


@pytest.mark.parametrize(
    "kernel,gamma,classes",
    [("linear", None, 2), ("rbf", 0.2, 2), ("poly", None, 2), ("rbf", None, 3)],
)
def test_svc_separable_support_and_predictions(tmp_path, kernel, gamma, classes):
    x, y, q = separable(7 + classes, classes=classes)
    # A tight tolerance on both sides: at 1e-3 a sample sitting on the margin with a tiny
    # multiplier may or may not have joined the support set when either solver stops.
    support, ours = run_svm(tmp_path, "svc", x, y, q, 1.0, 0.0, kernel, gamma, 1e-5)
    reference = sk_svm.SVC(C=1.0, kernel=kernel, gamma="auto" if gamma is None else gamma,
                           degree=3, coef0=0.0, tol=1e-5).fit(x, y)
    np.testing.assert_array_equal(support, np.sort(reference.support_))
    np.testing.assert_array_equal(ours, reference.predict(q))


@pytest.mark.parametrize("kernel,gamma", [("rbf", None), ("linear", None), ("sigmoid", 0.05)])
def test_svc_and_nusvc_accuracy(tmp_path, kernel, gamma):
    x, y, q, yq = noisy_classes(3)
    g = "auto" if gamma is None else gamma
    _, ours = run_svm(tmp_path, "svc", x, y, q, 1.0, 0.0, kernel, gamma)
    ref = sk_svm.SVC(C=1.0, kernel=kernel, gamma=g, tol=1e-3).fit(x, y)
    assert abs(np.mean(ours == yq) - ref.score(q, yq)) <= 0.01


@pytest.mark.parametrize("nu", [0.3, 0.6])
def test_nusvc_accuracy(tmp_path, nu):
    x, y, q, yq = noisy_classes(9)
    _, ours = run_svm(tmp_path, "nusvc", x, y, q, nu, 0.0, "rbf", None)
    ref = sk_svm.NuSVC(nu=nu, kernel="rbf", gamma="auto", tol=1e-3).fit(x, y)
    assert abs(np.mean(ours == yq) - ref.score(q, yq)) <= 0.01


# The linear machines average their loss over the samples ((1/2C)·‖w‖² + mean loss), where
# scikit-learn sums it (½·‖w‖² + C·Σ loss): our C of n·C is scikit-learn's C.
def test_linear_svc_accuracy(tmp_path):
    for classes in (2, 3):
        x, y, q, yq = noisy_classes(21, classes=classes)
        _, ours = run_svm(tmp_path, "linear_svc", x, y, q, float(len(y)), 0.0, "linear", None)
        ref = sk_svm.LinearSVC(C=1.0, tol=1e-4, max_iter=1000).fit(x, y)
        # The fixed-step subgradient descent stops at max_iter short of the optimum that
        # scikit-learn's coordinate descent reaches; the gap seen here is 0.015.
        assert abs(np.mean(ours == yq) - ref.score(q, yq)) <= 0.02, classes


def test_multiclass_svc_accuracy(tmp_path):
    x, y, q, yq = noisy_classes(5, classes=3)
    _, ours = run_svm(tmp_path, "svc", x, y, q, 1.0, 0.0, "rbf", None)
    ref = sk_svm.SVC(C=1.0, kernel="rbf", gamma="auto", tol=1e-3).fit(x, y)
    assert abs(np.mean(ours == yq) - ref.score(q, yq)) <= 0.01


def r2(truth, pred):
    return 1.0 - np.sum((truth - pred) ** 2) / np.sum((truth - truth.mean()) ** 2)


@pytest.mark.parametrize("kernel", ["rbf", "linear"])
def test_svr_r2(tmp_path, kernel):
    rng = np.random.default_rng(11)
    x = rng.normal(size=(500, 3))
    y = np.sin(x[:, 0]) * 2.0 + x[:, 1] + rng.normal(scale=0.2, size=500)
    x, q, y, yq = x[:200], x[200:], y[:200], y[200:]
    _, ours = run_svm(tmp_path, "svr", x, y, q, 1.0, 0.1, kernel, None)
    ref = sk_svm.SVR(C=1.0, epsilon=0.1, kernel=kernel, gamma="auto", tol=1e-3).fit(x, y)
    assert abs(r2(yq, ours) - ref.score(q, yq)) <= 0.01


@pytest.mark.parametrize("epsilon", [0.1, 0.0])
def test_svr_r2_beyond_the_kernel_cache(tmp_path, epsilon):
    # 2,000 rows in 50 columns: four times the rows the kernel cache holds, the size at which
    # the fit used to run for many minutes.
    rng = np.random.default_rng(92)
    x = rng.normal(size=(3000, 50))
    signal = x @ rng.normal(size=50) / np.sqrt(50) + 0.5 * x[:, 0] * x[:, 1]
    y = signal + rng.normal(scale=0.3, size=3000)
    x, q, y, yq = x[:2000], x[2000:], y[:2000], y[2000:]
    _, ours = run_svm(tmp_path, "svr", x, y, q, 1.0, epsilon, "rbf", None)
    ref = sk_svm.SVR(C=1.0, epsilon=epsilon, kernel="rbf", gamma="auto", tol=1e-3).fit(x, y)
    assert abs(r2(yq, ours) - ref.score(q, yq)) <= 0.01


@pytest.mark.parametrize("name", ["nusvr", "linear_svr"])
def test_nusvr_and_linear_svr_r2(tmp_path, name):
    rng = np.random.default_rng(17)
    x = rng.normal(size=(500, 3))
    y = 1.5 * x[:, 0] - x[:, 2] + rng.normal(scale=0.2, size=500)
    x, q, y, yq = x[:200], x[200:], y[:200], y[200:]
    if name == "nusvr":
        _, ours = run_svm(tmp_path, name, x, y, q, 1.0, 0.5, "rbf", None)
        ref = sk_svm.NuSVR(nu=0.5, C=1.0, kernel="rbf", gamma="auto", tol=1e-3).fit(x, y)
    else:
        _, ours = run_svm(tmp_path, name, x, y, q, float(len(y)), 0.0, "linear", None)
        ref = sk_svm.LinearSVR(C=1.0, epsilon=0.0, tol=1e-4, max_iter=1000).fit(x, y)
    assert abs(r2(yq, ours) - ref.score(q, yq)) <= 0.01


def test_one_class_outlier_fraction(tmp_path):
    rng = np.random.default_rng(13)
    x = rng.normal(size=(200, 2))
    q = rng.normal(size=(400, 2)) * 1.3
    _, ours = run_svm(tmp_path, "one_class", x, np.zeros(200), q, 0.2, 0.0, "rbf", 0.5)
    ref = sk_svm.OneClassSVM(nu=0.2, kernel="rbf", gamma=0.5, tol=1e-3).fit(x)
    assert abs(np.mean(ours == -1) - np.mean(ref.predict(q) == -1)) <= 0.01


def run_svm_detail(tmp_path, name, x, y, q, c, epsilon, kernel, gamma, tol):
    """Support indices, dual coefficients, intercept and decision values (predictions for
    the regressors) of our fit."""
    paths = []
    for label, array in (("x", x), ("y", y), ("q", q)):
        path = tmp_path / f"{label}.npy"
        np.save(path, array)
        paths.append(str(path))
    argv = [str(COMPARE), "svm_detail", name, *paths, str(c), str(epsilon), kernel, repr(float(gamma)),
            repr(tol)]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    values = done.stdout.split()
    count = int(values[0])
    support = np.array(values[1:1 + count], dtype=int)
    rest = np.array(values[1 + count:], dtype=float)
    return support, rest[:count], rest[count], rest[count + 1:]


def small_rows():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(40, 2))
    y = (x[:, 0] + 0.5 * x[:, 1] + rng.normal(scale=0.7, size=40) > 0).astype(float)
    target = np.sin(x[:, 0]) + 0.3 * x[:, 1] + rng.normal(scale=0.1, size=40)
    return x, y, target, rng.normal(size=(25, 2))


def breast_cancer_rows():
    x, y = sk_datasets.load_breast_cancer(return_X_y=True)
    x = sk_preprocessing.StandardScaler().fit_transform(x)
    return x, y.astype(float), y.astype(float), x[::3]


def sweep_split():
    """The classification rows of the non-finite sweep and its 70/30 split."""
    x, y = sk_datasets.make_classification(300, 8, n_informative=4, random_state=0)
    order = np.random.default_rng(0).permutation(300)
    return x, y.astype(float), order[:210], order[210:]


def sweep_rows():
    x, y, train, test = sweep_split()
    return x[train], y[train], None, x[test]


FIXTURES = {"small": small_rows, "breast_cancer": breast_cancer_rows, "sweep": sweep_rows}

# name, fixture, kernel, our C-or-nu and epsilon-or-nu (as ml_compare takes them), the
# reference. Both sides stop at tol 1e-6, so that the optima are compared, not where each
# solver stops. Left out: nu classifiers whose margin scale r is near 0 (the classes' reduced
# hulls overlap, the coefficients 1/r reach 1e4 and more on both sides and are the solvers'
# noise), and those with no free multiplier in a class, whose r is only bounded: ours takes
# the middle of the interval, the reference lands where its last step left a multiplier a
# rounding error below the bound.
AGREEMENT = [
    ("nusvc", "small", "rbf", 0.3, 0.0, lambda g: sk_svm.NuSVC(nu=0.3, gamma=g, tol=1e-6)),
    ("nusvc", "small", "rbf", 0.5, 0.0, lambda g: sk_svm.NuSVC(nu=0.5, gamma=g, tol=1e-6)),
    ("nusvc", "breast_cancer", "rbf", 0.3, 0.0, lambda g: sk_svm.NuSVC(nu=0.3, gamma=g, tol=1e-6)),
    ("nusvc", "breast_cancer", "linear", 0.5, 0.0, lambda g: sk_svm.NuSVC(nu=0.5, kernel="linear", tol=1e-6)),
    ("nusvc", "sweep", "rbf", 0.5, 0.0, lambda g: sk_svm.NuSVC(nu=0.5, gamma=g, tol=1e-6)),
    ("nusvc", "sweep", "linear", 0.7, 0.0, lambda g: sk_svm.NuSVC(nu=0.7, kernel="linear", tol=1e-6)),
    ("svc", "small", "rbf", 1.0, 0.0, lambda g: sk_svm.SVC(C=1.0, gamma=g, tol=1e-6)),
    ("svc", "breast_cancer", "rbf", 10.0, 0.0, lambda g: sk_svm.SVC(C=10.0, gamma=g, tol=1e-6)),
    ("svc", "sweep", "linear", 1.0, 0.0, lambda g: sk_svm.SVC(C=1.0, kernel="linear", tol=1e-6)),
    ("one_class", "small", "rbf", 0.1, 0.0, lambda g: sk_svm.OneClassSVM(nu=0.1, gamma=g, tol=1e-6)),
    ("one_class", "breast_cancer", "rbf", 0.5, 0.0, lambda g: sk_svm.OneClassSVM(nu=0.5, gamma=g, tol=1e-6)),
    ("one_class", "sweep", "rbf", 0.1, 0.0, lambda g: sk_svm.OneClassSVM(nu=0.1, gamma=g, tol=1e-6)),
    ("svr", "small", "rbf", 1.0, 0.1, lambda g: sk_svm.SVR(C=1.0, epsilon=0.1, gamma=g, tol=1e-6)),
    ("svr", "breast_cancer", "rbf", 1.0, 0.1, lambda g: sk_svm.SVR(C=1.0, epsilon=0.1, gamma=g, tol=1e-6)),
    ("nusvr", "small", "rbf", 1.0, 0.5, lambda g: sk_svm.NuSVR(C=1.0, nu=0.5, gamma=g, tol=1e-6)),
    ("nusvr", "breast_cancer", "linear", 1.0, 0.3,
     lambda g: sk_svm.NuSVR(C=1.0, nu=0.3, kernel="linear", tol=1e-6)),
]


@pytest.mark.parametrize("name, fixture, kernel, first, second, reference", AGREEMENT,
                         ids=[f"{c[0]}-{c[1]}-{c[2]}-{c[3]}-{c[4]}" for c in AGREEMENT])
def test_kernel_machines_agree_with_the_reference(tmp_path, name, fixture, kernel, first, second,
                                                  reference):
    x, labels, target, q = FIXTURES[fixture]()
    y = target if name in ("svr", "nusvr") else labels
    gamma = 1.0 / (x.shape[1] * x.var())
    support, coef, intercept, values = run_svm_detail(tmp_path, name, x, y, q, first, second, kernel,
                                                      gamma, 1e-6)
    ref = reference(gamma)
    ref.fit(x) if name == "one_class" else ref.fit(x, y)
    order = np.argsort(ref.support_)
    np.testing.assert_array_equal(support, ref.support_[order])
    ref_coef = ref.dual_coef_[0][order]
    assert np.max(np.abs(coef - ref_coef)) <= 1e-3 * np.max(np.abs(ref_coef))
    ref_values = ref.predict(q) if name in ("svr", "nusvr") else ref.decision_function(q)
    scale = max(1.0, np.max(np.abs(ref_values)))
    assert abs(intercept - ref.intercept_[0]) <= 1e-3 * scale
    assert np.max(np.abs(values - ref_values)) <= 1e-3 * scale


def test_nusvc_held_out_accuracy_on_the_sweep_rows():
    # The sweep's rows at the default tolerance through the Python class: 0.967 held out on
    # both sides (0.42 when nu only set the bound of a C machine).
    x, y, train, test = sweep_split()
    gamma = 1.0 / (x.shape[1] * x[train].var())
    ours = vml.NuSVC(gamma=gamma)
    ours.fit(x[train], y[train])
    ref = sk_svm.NuSVC(gamma=gamma).fit(x[train], y[train])
    assert ours.score(x[test], y[test]) == pytest.approx(ref.score(x[test], y[test]), abs=1e-12)
    assert ours.score(x[train], y[train]) == pytest.approx(ref.score(x[train], y[train]), abs=1e-12)
