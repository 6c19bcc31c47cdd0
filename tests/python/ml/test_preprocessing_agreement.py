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
