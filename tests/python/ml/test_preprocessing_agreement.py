"""Our special functions and preprocessing transformers set beside scipy and scikit-learn on
the same arrays.

The arrays go to the `ml_compare` executable of the C++ tests as .npy files (C and Fortran
order, so strided views are read in place too); the references run in process."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import verided

special = pytest.importorskip("scipy.special")
stats = pytest.importorskip("scipy.stats")

# build/<config>/python/verided/__init__.py -> build/<config>/tests/cpp/ml_compare
COMPARE = pathlib.Path(
    os.environ.get(
        "VERIDED_ML_COMPARE",
        pathlib.Path(verided.__file__).parent.parent.parent / "tests" / "cpp" / "ml_compare",
    )
)

RELATIVE = 1e-8


@pytest.fixture(scope="module", autouse=True)
def compare_built():
    if not COMPARE.exists():
        pytest.fail(f"{COMPARE} is not built")


def compare(tmp_path, *args):
    """Runs ml_compare; numpy arrays among `args` are saved and passed as paths."""
    argv = [str(COMPARE)]
    for i, arg in enumerate(args):
        if isinstance(arg, np.ndarray):
            path = tmp_path / f"a{i}.npy"
            np.save(path, arg)
            argv.append(str(path))
        else:
            argv.append(str(arg))
    done = subprocess.run(argv, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return np.array([float(line) for line in done.stdout.split()])


def stored(x, order):
    return np.asfortranarray(x) if order == "F" else np.ascontiguousarray(x)


# ---------------------------------------------------------------------------------------------
# Special functions. The series and continued fractions converge to about 1e-14 where they
# are used (the incomplete beta is evaluated at x as given, so its points stay on the side
# where the fraction converges); the normal quantile is the unrefined rational approximation,
# good to about 1.15e-9 absolute.

_rng = np.random.default_rng(54)
_ln_gamma_points = np.concatenate([[0.5, 1.0, 2.0, 1e-4], _rng.uniform(0.01, 200.0, 40)])
_beta_points = np.array(
    [[x, a, b] for a, b in [(0.5, 0.5), (2.0, 3.0), (10.0, 1.5), (50.0, 0.5), (1.0, 7.0)]
     for x in np.linspace(0.02, 0.98, 9) if x < (a + 1.0) / (a + b + 2.0) + 0.2]
)
_gamma_points = np.array(
    [[a, x] for a in [0.5, 1.0, 2.5, 7.0, 30.0] for x in [0.01, 0.5, 2.0, 6.0, 15.0, 40.0]]
)
_f_points = np.array(
    [[f, d1, d2] for f in [0.05, 0.7, 1.3, 4.0, 25.0] for d1, d2 in [(1, 1), (2, 30), (5, 12), (1, 98)]]
)
_chi2_points = np.array([[c, k] for c in [0.1, 1.0, 4.5, 12.0, 60.0] for k in [1, 2, 5, 11, 40]])


@pytest.mark.parametrize(
    "name,args,reference,tolerance",
    [
        ("ln_gamma", _ln_gamma_points[:, None], lambda a: special.gammaln(a[:, 0]), 1e-12),
        ("beta", _beta_points, lambda a: special.betainc(a[:, 1], a[:, 2], a[:, 0]), 1e-10),
        ("gamma_p", _gamma_points, lambda a: special.gammainc(a[:, 0], a[:, 1]), 1e-10),
        ("gamma_q", _gamma_points, lambda a: special.gammaincc(a[:, 0], a[:, 1]), 1e-10),
        # A small F with many denominator degrees puts x near 1, where the unswitched
        # fraction ends at its step limit a few 1e-9 short.
        ("f_sf", _f_points, lambda a: stats.f.sf(a[:, 0], a[:, 1], a[:, 2]), 1e-8),
        ("chi2_sf", _chi2_points, lambda a: stats.chi2.sf(a[:, 0], a[:, 1]), 1e-10),
    ],
)
def test_special_functions_agree_with_scipy(tmp_path, name, args, reference, tolerance):
    ours = compare(tmp_path, "special", name, np.ascontiguousarray(args, dtype=float))
    expected = reference(args)
    # Tails far below 1 are compared relative to themselves, values near 1 absolutely.
    np.testing.assert_allclose(ours, expected, rtol=tolerance, atol=1e-14)


def test_inverse_normal_cdf_within_the_approximation_error(tmp_path):
    u = np.concatenate([[1e-7, 0.02425, 0.5, 0.97575, 0.9999999], _rng.uniform(1e-6, 1 - 1e-6, 60)])
    ours = compare(tmp_path, "special", "ndtri", u[:, None].copy())
    expected = special.ndtri(u)
    assert np.all(np.abs(ours - expected) <= 1.2e-9 * np.maximum(1.0, np.abs(expected)))


# ---------------------------------------------------------------------------------------------
# Transformers, fitted on X and applied to other rows Q, beside scikit-learn's.

sk_pre = pytest.importorskip("sklearn.preprocessing")
sk_impute = pytest.importorskip("sklearn.impute")


def continuous(rows, cols, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, cols)) * rng.uniform(0.5, 4.0, size=cols) + rng.normal(size=cols) * 3
    return x, rng.normal(size=(rows // 2, cols)) * 4


def with_holes(x, share, seed):
    rng = np.random.default_rng(seed)
    holed = x.copy()
    holed[rng.uniform(size=x.shape) < share] = np.nan
    return holed


def ours(tmp_path, name, x, q, *options, order="C"):
    out = compare(tmp_path, "preprocess", name, stored(x, order), stored(q, order), *options)
    return out


@pytest.mark.parametrize("order", ["C", "F"])
@pytest.mark.parametrize(
    "name,options,reference",
    [
        ("standard", (1, 1), lambda: sk_pre.StandardScaler()),
        ("standard", (0, 1), lambda: sk_pre.StandardScaler(with_mean=False)),
        ("standard", (1, 0), lambda: sk_pre.StandardScaler(with_std=False)),
        ("minmax", (0, 1), lambda: sk_pre.MinMaxScaler()),
        ("minmax", (-2, 3), lambda: sk_pre.MinMaxScaler(feature_range=(-2, 3))),
        ("robust", (1, 1, 25, 75), lambda: sk_pre.RobustScaler()),
        ("robust", (1, 1, 10, 90), lambda: sk_pre.RobustScaler(quantile_range=(10, 90))),
        ("robust", (0, 1, 25, 75), lambda: sk_pre.RobustScaler(with_centering=False)),
        ("maxabs", (), lambda: sk_pre.MaxAbsScaler()),
    ],
)
def test_scalers_agree(tmp_path, name, options, reference, order):
    x, q = continuous(60, 4, 1)
    x[:, 2] = 5.0  # a constant column
    expected = reference().fit(x).transform(q)
    got = ours(tmp_path, name, x, q, *options, order=order).reshape(expected.shape)
    if name == "minmax":
        # A zero range keeps the multiplier 0 here (every value lands on the range's low
        # end), where scikit-learn divides by 1.
        np.testing.assert_array_equal(got[:, 2], float(options[0]))
        got, expected = np.delete(got, 2, axis=1), np.delete(expected, 2, axis=1)
    np.testing.assert_allclose(got, expected, rtol=RELATIVE, atol=1e-12)


@pytest.mark.parametrize("strategy", ["mean", "median", "most_frequent", "constant"])
def test_simple_imputer_agrees(tmp_path, strategy):
    x, q = continuous(50, 3, 2)
    if strategy == "most_frequent":
        # Repeated values with a clear winner per column (+ 0.0 turns -0 into 0: here the
        # two zeros count apart, in scikit-learn together).
        x = np.round(x) + 0.0
        x[:14, 0], x[:15, 1], x[:16, 2] = 3.0, -1.0, 0.0
    x, q = with_holes(x, 0.2, 3), with_holes(q, 0.3, 4)
    expected = sk_impute.SimpleImputer(strategy=strategy, fill_value=2.5).fit(x).transform(q)
    got = ours(tmp_path, "simple", x, q, strategy, 2.5).reshape(expected.shape)
    np.testing.assert_allclose(got, expected, rtol=RELATIVE)


@pytest.mark.parametrize("k", [1, 3, 5])
def test_knn_imputer_agrees_with_complete_training_rows(tmp_path, k):
    # With complete training rows every chosen neighbour can donate, so choosing the
    # neighbours before or after looking at the column gives the same donors.
    x, q = continuous(40, 4, 5)
    q = with_holes(q, 0.3, 6)
    expected = sk_impute.KNNImputer(n_neighbors=k).fit(x).transform(q)
    got = ours(tmp_path, "knn", x, q, k).reshape(expected.shape)
    np.testing.assert_allclose(got, expected, rtol=RELATIVE)


@pytest.mark.parametrize("method", ["yeo-johnson", "box-cox"])
@pytest.mark.parametrize("standardize", [0, 1])
def test_power_transform_exponents_and_values(tmp_path, method, standardize):
    # λ comes from a grid of step 0.01: within half a step of the likelihood's maximum that
    # scikit-learn finds. The values then follow the transform's formulas exactly.
    rng = np.random.default_rng(7)
    x = np.column_stack([rng.lognormal(size=80), rng.gamma(2.0, size=80) + 0.1, rng.uniform(1, 5, 80)])
    if method == "yeo-johnson":
        x[:, 2] -= 3.0
    q = x[::3] * 1.1
    reference = sk_pre.PowerTransformer(method=method, standardize=False).fit(x)
    out = ours(tmp_path, "power", x, q, method, standardize)
    lambdas, values = out[:3], out[3:].reshape(q.shape)
    np.testing.assert_allclose(lambdas, reference.lambdas_, atol=0.0051)
    expected_train, expected = (
        np.column_stack([(stats.yeojohnson if method == "yeo-johnson" else stats.boxcox)(m[:, j], lmbda=lambdas[j])
                         for j in range(3)])
        for m in (x, q)
    )
    if standardize:
        expected = (expected - expected_train.mean(axis=0)) / expected_train.std(axis=0)
    np.testing.assert_allclose(values, expected, rtol=1e-8, atol=1e-10)


@pytest.mark.parametrize("n_quantiles", [10, 100, 1000])
@pytest.mark.parametrize("distribution", ["uniform", "normal"])
def test_quantile_transform_agrees(tmp_path, n_quantiles, distribution):
    x, q = continuous(300, 3, 8)
    reference = sk_pre.QuantileTransformer(
        n_quantiles=min(n_quantiles, len(x)), output_distribution=distribution, subsample=10**9
    ).fit(x)
    expected = reference.transform(q)
    got = ours(tmp_path, "quantile", x, q, n_quantiles, distribution).reshape(expected.shape)
    # The normal output is the unrefined rational quantile: about 1e-9 absolute.
    tolerance = dict(rtol=RELATIVE, atol=1e-12) if distribution == "uniform" else dict(rtol=0, atol=2e-8)
    np.testing.assert_allclose(got, expected, **tolerance)


@pytest.mark.parametrize(
    "degree,interaction_only,include_bias", [(2, 0, 1), (3, 0, 0), (3, 1, 1), (4, 1, 0)]
)
def test_polynomial_features_agree_up_to_column_order(tmp_path, degree, interaction_only, include_bias):
    # Our columns come depth-first, scikit-learn's by degree: compare the sets of columns.
    x, q = continuous(10, 3, 9)
    reference = sk_pre.PolynomialFeatures(
        degree=degree, interaction_only=bool(interaction_only), include_bias=bool(include_bias)
    ).fit(x)
    expected = reference.transform(q)
    got = ours(tmp_path, "polynomial", x, q, degree, interaction_only, include_bias)
    got = got.reshape(q.shape[0], expected.shape[1])
    key = lambda m: m[:, np.lexsort(np.round(m, 6)[::-1])]
    np.testing.assert_allclose(key(got), key(expected), rtol=RELATIVE)


def test_encoders_agree(tmp_path):
    rng = np.random.default_rng(10)
    x = rng.integers(-3, 4, size=(40, 3)).astype(float)
    q = x[::2][:, ::1].copy()
    expected = sk_pre.OneHotEncoder(sparse_output=False).fit(x).transform(q)
    got = ours(tmp_path, "onehot", x, q).reshape(expected.shape)
    np.testing.assert_array_equal(got, expected)
    expected = sk_pre.OrdinalEncoder().fit(x).transform(q)
    np.testing.assert_array_equal(ours(tmp_path, "ordinal", x, q).reshape(expected.shape), expected)
    for classes in ([2.0, 7.0], [1.0, 4.0, 6.0, 9.0]):
        y = rng.choice(classes, size=30)
        expected = sk_pre.LabelBinarizer().fit(y).transform(y[::-1])
        got = ours(tmp_path, "label_binarize", y, y[::-1].copy()).reshape(expected.shape)
        np.testing.assert_array_equal(got, expected)
