"""Ridge, elastic net and lasso, the pairwise kernels, the randomized SVD and logistic
regression set beside scikit-learn on the same arrays.

Our side runs in the `ml_compare` executable of the C++ tests on .npy files; scikit-learn
computes the same fits in process. Closed forms agree to 1e-8 relative. Iterative fits are
run to convergence on both sides (tight tolerance, generous iteration limit) and agree to
1e-4: the two stop on different criteria, so only their common optimum is comparable.

Scale notes for the comparison: our elastic-net objective carries no 1/n factor, so
scikit-learn's alpha is ours divided by n; logistic regression's strength 1/(C·n) on the
mean loss has the same optimum as scikit-learn's C on the summed loss."""

import os
import pathlib
import subprocess
import warnings

import numpy as np
import pytest

import verided

sk_linear = pytest.importorskip("sklearn.linear_model")
sk_pairwise = pytest.importorskip("sklearn.metrics.pairwise")
sk_multiclass = pytest.importorskip("sklearn.multiclass")
sk_extmath = pytest.importorskip("sklearn.utils.extmath")

COMPARE = pathlib.Path(
    os.environ.get(
        "VERIDED_ML_COMPARE",
        pathlib.Path(verided.__file__).parent.parent.parent / "tests" / "cpp" / "ml_compare",
    )
)

CLOSED = 1e-8
ITERATIVE = 1e-4

# Logistic configuration codes.
L1, L2, ELASTICNET, NONE = 0, 1, 2, 3
LBFGS, SAGA = 0, 1


@pytest.fixture(scope="module", autouse=True)
def compare_built():
    if not COMPARE.exists():
        pytest.fail(f"{COMPARE} is not built")


def run(tmp_path, command, params, arrays):
    paths = []
    for i, array in enumerate(arrays):
        path = tmp_path / f"a{i}.npy"
        np.save(path, array)
        paths.append(str(path))
    args = [str(COMPARE), command, *[str(p) for p in params], *paths]
    done = subprocess.run(args, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return [float(line) for line in done.stdout.split()]


def assert_close(ours, reference, tolerance):
    reference = np.asarray(reference, dtype=float)
    scale = max(1.0, float(np.abs(reference).max())) if reference.size else 1.0
    np.testing.assert_allclose(np.asarray(ours), reference, rtol=tolerance, atol=tolerance * scale)


def regression_problem(rows, cols, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, cols)) * rng.uniform(0.5, 3.0, size=cols) + rng.normal(size=cols)
    coef = rng.normal(size=cols)
    y = x @ coef + 1.5 + rng.normal(scale=0.5, size=rows)
    w = rng.uniform(0.0, 3.0, size=rows)
    return x, y, w


def stored(x, order):
    return np.asfortranarray(x) if order == "F" else np.ascontiguousarray(x)


# --- ridge ---------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "rows, cols, alpha, solver, fit_intercept, weighted, order",
    [
        (120, 6, 1.0, 0, True, False, "C"),
        (120, 6, 0.3, 0, False, False, "F"),
        (90, 5, 2.0, 0, True, True, "C"),
        (90, 5, 2.0, 1, True, True, "F"),
        (100, 7, 0.5, 1, False, False, "C"),
        # Fewer rows than columns: only the n singular directions carry coefficients.
        (8, 20, 1.5, 0, True, False, "C"),
        (8, 20, 1.5, 1, False, False, "F"),
    ],
)
def test_ridge_closed_forms_match_scikit_learn(tmp_path, rows, cols, alpha, solver, fit_intercept, weighted, order):
    x, y, w = regression_problem(rows, cols, seed=rows * cols)
    arrays = (stored(x, order), y) + ((w,) if weighted else ())
    ours = run(tmp_path, "ridge", (alpha, solver, int(fit_intercept)), arrays)
    reference = sk_linear.Ridge(alpha=alpha, fit_intercept=fit_intercept, solver="svd").fit(
        x, y, sample_weight=w if weighted else None
    )
    assert_close(ours[:cols], reference.coef_, CLOSED)
    assert ours[cols] == pytest.approx(float(reference.intercept_), rel=CLOSED, abs=CLOSED)
    assert ours[cols + 1] == 0  # the direct solvers take no iterations


@pytest.mark.parametrize("solver", [2, 3])
@pytest.mark.parametrize("weighted", [False, True])
def test_ridge_conjugate_gradients_converge_to_scikit_learn(tmp_path, solver, weighted):
    x, y, w = regression_problem(150, 8, seed=11)
    arrays = (x, y) + ((w,) if weighted else ())
    ours = run(tmp_path, "ridge", (0.7, solver, 1), arrays)
    reference = sk_linear.Ridge(alpha=0.7, solver="sparse_cg", tol=1e-12, max_iter=1000).fit(
        x, y, sample_weight=w if weighted else None
    )
    assert_close(ours[:8], reference.coef_, ITERATIVE)
    assert ours[8] == pytest.approx(float(reference.intercept_), rel=ITERATIVE, abs=ITERATIVE)
    assert 1 <= ours[9] <= 1000


@pytest.mark.parametrize("n_classes, fit_intercept", [(2, True), (3, True), (4, False)])
def test_ridge_classifier_matches_scikit_learn(tmp_path, n_classes, fit_intercept):
    x, y = classification_problem(150, 5, n_classes, seed=n_classes)
    ours = run(tmp_path, "ridge_classifier", (1.3, 0, int(fit_intercept)), (x, y))
    reference = sk_linear.RidgeClassifier(alpha=1.3, fit_intercept=fit_intercept, solver="svd").fit(x, y)
    rows = int(ours[0])
    ref_coef = np.atleast_2d(reference.coef_)
    assert rows == ref_coef.shape[0] == (1 if n_classes == 2 else n_classes)
    assert_close(ours[1 : 1 + rows * 5], ref_coef.ravel(), CLOSED)
    assert_close(ours[1 + rows * 5 :], np.broadcast_to(reference.intercept_, rows), CLOSED)


@pytest.mark.parametrize(
    "rows, cols, fit_intercept, alphas",
    [
        (80, 5, True, [0.01, 0.1, 1.0, 10.0, 100.0]),
        (60, 4, False, [0.5, 5.0, 50.0]),
        (10, 15, True, [0.1, 1.0, 10.0]),  # wide: the leave-one-out scores from n directions
    ],
)
def test_ridge_cv_picks_and_fits_like_scikit_learn(tmp_path, rows, cols, fit_intercept, alphas):
    x, y, _ = regression_problem(rows, cols, seed=rows + 1)
    ours = run(tmp_path, "ridge_cv", (int(fit_intercept), *alphas), (x, y))
    reference = sk_linear.RidgeCV(alphas=alphas, fit_intercept=fit_intercept).fit(x, y)
    assert ours[cols + 1] == reference.alpha_
    assert_close(ours[:cols], reference.coef_, CLOSED)
    assert ours[cols] == pytest.approx(float(reference.intercept_), rel=CLOSED, abs=CLOSED)


# --- elastic net and lasso -----------------------------------------------------------------


@pytest.mark.parametrize(
    "alpha, l1_ratio, fit_intercept, order",
    [
        (5.0, 0.5, True, "C"),
        (20.0, 1.0, True, "F"),  # lasso: some coefficients exactly 0
        (2.0, 0.0, False, "C"),  # pure L2 by coordinate descent
        (0.5, 0.8, False, "F"),
    ],
)
def test_elastic_net_matches_scikit_learn(tmp_path, alpha, l1_ratio, fit_intercept, order):
    x, y, _ = regression_problem(200, 6, seed=int(alpha * 10))
    x[:, 2] *= 0.05  # a weak column the L1 part can zero
    ours = run(tmp_path, "elastic_net", (alpha, l1_ratio, 100000, 1e-12, int(fit_intercept)), (stored(x, order), y))
    n = x.shape[0]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # l1_ratio 0 draws an advice to use Ridge
        reference = sk_linear.ElasticNet(
            alpha=alpha / n, l1_ratio=l1_ratio, fit_intercept=fit_intercept, tol=1e-14, max_iter=100000
        ).fit(x, y)
    assert_close(ours[:6], reference.coef_, ITERATIVE)
    assert ours[6] == pytest.approx(float(reference.intercept_), rel=ITERATIVE, abs=ITERATIVE)
    assert ours[7] < 100000


def test_lasso_zeroes_what_scikit_learn_zeroes(tmp_path):
    x, y, _ = regression_problem(150, 8, seed=3)
    y = x[:, 0] * 3.0 - x[:, 1] + np.random.default_rng(4).normal(scale=0.1, size=150)
    ours = run(tmp_path, "elastic_net", (60.0, 1.0, 100000, 1e-12, 1), (x, y))
    reference = sk_linear.Lasso(alpha=60.0 / 150, tol=1e-14, max_iter=100000).fit(x, y)
    assert [c == 0.0 for c in ours[:8]] == [c == 0.0 for c in reference.coef_]
    assert_close(ours[:8], reference.coef_, ITERATIVE)


# --- kernels, softmax, randomized SVD ------------------------------------------------------


@pytest.mark.parametrize("order", ["C", "F"])
def test_pairwise_kernels_match_scikit_learn(tmp_path, order):
    rng = np.random.default_rng(5)
    x, y = rng.normal(size=(7, 4)), rng.normal(size=(5, 4))
    xs, ys = stored(x, order), stored(y, order)
    distances = run(tmp_path, "kernel", ("euclidean",), (xs, ys))
    assert_close(distances, sk_pairwise.euclidean_distances(x, y).ravel(), CLOSED)
    self_distances = np.array(run(tmp_path, "kernel", ("euclidean",), (xs, xs))).reshape(7, 7)
    assert np.all(np.abs(np.diag(self_distances)) < 1e-6)
    assert_close(run(tmp_path, "kernel", ("rbf", 0.3), (xs, ys)), sk_pairwise.rbf_kernel(x, y, gamma=0.3).ravel(), CLOSED)
    for degree, gamma, coef0 in [(3, 0.5, 1.0), (2, 1.0, 0.0), (1, 1.0, 0.0)]:
        ours = run(tmp_path, "kernel", ("poly", degree, gamma, coef0), (xs, ys))
        expected = sk_pairwise.polynomial_kernel(x, y, degree=degree, gamma=gamma, coef0=coef0)
        assert_close(ours, expected.ravel(), CLOSED)


def test_softmax_matches_scikit_learn(tmp_path):
    rng = np.random.default_rng(6)
    scores = np.vstack([rng.normal(scale=5.0, size=(6, 4)), [[1000.0, 1000.0, -1000.0, 0.0]]])
    ours = run(tmp_path, "softmax", (), (scores,))
    assert_close(ours, sk_extmath.softmax(scores.copy()).ravel(), CLOSED)


def test_svd_flip_matches_scikit_learn(tmp_path):
    rng = np.random.default_rng(8)
    u, v = rng.normal(size=(6, 4)), rng.normal(size=(4, 5))
    ours = np.array(run(tmp_path, "svd_flip", (), (u, v)))
    ref_u, ref_v = sk_extmath.svd_flip(u.copy(), v.copy(), u_based_decision=True)
    assert_close(ours[:24], ref_u.ravel(), CLOSED)
    assert_close(ours[24:], ref_v.ravel(), CLOSED)


@pytest.mark.parametrize("rank, k, oversamples, n_iter", [(3, 3, 5, 2), (4, 2, 10, 4), (5, 10, 0, 1)])
def test_randomized_svd_recovers_the_leading_triplets(tmp_path, rank, k, oversamples, n_iter):
    rng = np.random.default_rng(rank)
    m, n = 40, 12
    left, _ = np.linalg.qr(rng.normal(size=(m, rank)))
    right, _ = np.linalg.qr(rng.normal(size=(n, rank)))
    a = left @ np.diag(np.linspace(10.0, 1.0, rank)) @ right.T
    out = run(tmp_path, "rsvd", (k, oversamples, n_iter, 42), (a,))
    c = int(out[0])
    assert c == min(k, m, n)
    s = np.array(out[1 : 1 + c])
    u = np.array(out[1 + c : 1 + c + m * c]).reshape(m, c)
    vt = np.array(out[1 + c + m * c :]).reshape(c, n)
    exact_u, exact_s, exact_vt = np.linalg.svd(a, full_matrices=False)
    kept = min(c, rank)  # directions beyond the rank are arbitrary
    assert_close(s[:kept], exact_s[:kept], CLOSED)
    ref_u, ref_vt = sk_extmath.svd_flip(exact_u[:, :kept].copy(), exact_vt[:kept].copy(), u_based_decision=True)
    assert_close(u[:, :kept], ref_u, CLOSED)
    assert_close(vt[:kept], ref_vt, CLOSED)
    # Same seed, same answer.
    assert run(tmp_path, "rsvd", (k, oversamples, n_iter, 42), (a,)) == out


# --- logistic regression -------------------------------------------------------------------


def classification_problem(rows, cols, n_classes, seed, spread=1.5):
    rng = np.random.default_rng(seed)
    centres = rng.normal(scale=spread, size=(n_classes, cols))
    labels = rng.integers(0, n_classes, size=rows)
    x = centres[labels] + rng.normal(size=(rows, cols))
    return x, (labels * 2.0 + 1.0)  # labels 1, 3, 5, ...


def sk_logistic(C, penalty, l1_ratio, solver, fit_intercept, tol, max_iter, balanced):
    ratio = {L1: 1.0, L2: 0.0, ELASTICNET: l1_ratio, NONE: 0.0}[penalty]
    return sk_linear.LogisticRegression(
        class_weight="balanced" if balanced else None,
        C=np.inf if penalty == NONE else C,
        l1_ratio=ratio,
        solver="lbfgs" if solver == LBFGS else "saga",
        fit_intercept=fit_intercept,
        tol=tol,
        max_iter=max_iter,
    )


def parse_logistic(out, cols, n_classes, rows):
    r = int(out[0])
    at = 1
    coef = np.array(out[at : at + r * cols]).reshape(r, cols)
    at += r * cols
    intercept = np.array(out[at : at + r])
    at += r
    count = int(out[at])
    n_iter = out[at + 1 : at + 1 + count]
    at += 1 + count
    proba = np.array(out[at:]).reshape(rows, n_classes)
    return coef, intercept, n_iter, proba


@pytest.mark.parametrize(
    "n_classes, C, penalty, multi_class, solver, fit_intercept, weighted, l1_ratio, balanced",
    [
        (2, 1.0, L2, 0, LBFGS, True, False, 0.5, False),
        (2, 0.2, L2, 0, LBFGS, False, True, 0.5, False),
        (2, 1.0, NONE, 0, LBFGS, True, False, 0.5, False),
        # Balanced weights count samples; scikit-learn counts sample weight when both are
        # given, so the two are compared without sample weights.
        (2, 1.0, L2, 0, LBFGS, True, False, 0.5, True),
        (3, 1.0, L2, 0, LBFGS, True, False, 0.5, False),  # multinomial
        (4, 0.5, L2, 0, LBFGS, False, True, 0.5, False),
        (3, 2.0, L2, 0, LBFGS, True, False, 0.5, True),
        (3, 1.0, L2, 1, LBFGS, True, False, 0.5, False),  # one-vs-rest
        (2, 1.0, L2, 0, SAGA, True, False, 0.5, False),
        (2, 0.3, L1, 0, SAGA, True, False, 0.5, False),
        (2, 0.5, ELASTICNET, 0, SAGA, True, True, 0.4, False),
        (3, 0.5, L1, 1, SAGA, True, False, 0.5, False),  # one-vs-rest by SAGA
    ],
)
def test_logistic_regression_matches_scikit_learn(tmp_path, n_classes, C, penalty, multi_class, solver, fit_intercept, weighted, l1_ratio, balanced):
    rows, cols = 160, 4
    if balanced:
        rows = 170  # with a skewed class balance below
    # Without a penalty the optimum is finite only when the classes overlap well.
    spread = 0.4 if penalty == NONE else 1.5
    x, y = classification_problem(rows, cols, n_classes, seed=n_classes * 10 + penalty + solver, spread=spread)
    if balanced:
        y[:40] = 1.0  # one class far more frequent than the others
    w = np.random.default_rng(1).uniform(0.2, 2.0, size=rows)
    tol, max_iter = (1e-10, 2000) if solver == LBFGS else (1e-12, 20000)
    params = (C, max_iter, tol, penalty, multi_class, solver, int(fit_intercept), l1_ratio, int(balanced))
    arrays = (x, y) + ((w,) if weighted else ())
    coef, intercept, n_iter, proba = parse_logistic(run(tmp_path, "logistic", params, arrays), cols, n_classes, rows)
    reference = sk_logistic(C, penalty, l1_ratio, solver, fit_intercept, tol, max_iter, balanced)
    if multi_class == 1 and n_classes > 2:
        reference = sk_multiclass.OneVsRestClassifier(reference).fit(x, y)
        ref_coef = np.vstack([e.coef_ for e in reference.estimators_])
        ref_intercept = np.concatenate([e.intercept_ for e in reference.estimators_])
        assert len(n_iter) == n_classes
    else:
        reference.fit(x, y, sample_weight=w if weighted else None)
        ref_coef, ref_intercept = reference.coef_, reference.intercept_
        assert len(n_iter) == 1
    assert coef.shape == ref_coef.shape
    assert_close(coef, ref_coef, ITERATIVE)
    assert_close(intercept, ref_intercept if fit_intercept else np.zeros_like(intercept), ITERATIVE)
    assert all(1 <= n <= max_iter for n in n_iter)
    assert_close(proba, reference.predict_proba(x), ITERATIVE)
