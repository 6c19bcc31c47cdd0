"""The preprocessing transformers, decompositions and robust linear fits beside scikit-learn,
on shared arrays: 100,000 x 50 training rows (10,000 query rows for the linear fits), and the
first 5,000 of them for KNNImputer, t-SNE, TheilSen, sparse PCA and dictionary
learning and the topic model (2,000 for kernel PCA, see KERNEL_ROWS): at 100,000 rows
scikit-learn's batch topic model takes about 300 s a run (ours 0.5 s).

The arrays are written once as .npy files. Our side runs in `bench_ml_preprocessing`
(bench/ml_preprocessing_bench.cpp) on those bytes, one process per entry (reading the files
is not timed); scikit-learn runs in this process. Both sides use the same thread count
(THREADS, default 1): ours through the library's parallel map, scikit-learn's through
threadpoolctl and n_jobs. Each entry is timed ROUNDS times (default 3), the two sides
alternating which goes first, and the medians are printed.

Columns: fit and transform (or predict) seconds for each side, "fit x" our fit over
scikit-learn's, the score for each side, and "agree": the largest difference of the outputs
relative to max(1, |scikit-learn's|) where both sides compute the same numbers (the linear
fits' predictions, scalers, transforms, imputers, encoders, feature selection), "-" where
the outputs are only defined up to sign, rotation or seed. Scores: R² or accuracy on the
query rows for the linear fits; for the transformers the agreement is the check and the
score column shows the output's mean; explained variance share (sum of the output columns'
variances over the input's) for PCA, incremental PCA and truncated SVD, the embedding's total
variance for kernel PCA; the Frobenius reconstruction error for NMF, sparse PCA, dictionary
learning and FastICA, and for the topic model the error of the documents' term shares
against their topic mixtures; the kernel approximations' relative Frobenius error against
the exact RBF kernel on 1,000 rows; the total noise variance for factor analysis; the
selected features' summed F (or chi²) scores; the final KL divergence for t-SNE.

Settings: the library defaults where they match scikit-learn's, else matched by hand.
SGDRegressor runs 20 epochs on both sides: ours stops only when an epoch's mean loss falls
below tol, which noisy targets never reach, so at the defaults it runs all 1,000 epochs
(about 58 s against scikit-learn's 1.1 s with its no-improvement rule), at a lower cost per
epoch than scikit-learn's.

Where the time goes (one thread, this machine's Haswell cores):
- RidgeCV, RidgeClassifier and full PCA are thin SVDs of the 100,000 x 50 rows through Eigen
  at baseline x86-64 (2-wide SSE2) against OpenBLAS's AVX2 with FMA; the gap is the one
  bench_ml_foundations.py describes for LinearRegression and Ridge "svd".
- Randomized PCA and truncated SVD re-orthonormalise the range with a full Householder QR
  on every power iteration (scikit-learn: LU steps), and copy the input twice on the way.
- Kernel PCA takes every eigenpair of the n x n kernel matrix with a dense symmetric solver;
  scikit-learn's partial (ARPACK) solver finds only the ten wanted.
- TheilSen fits up to 10,000 least-squares problems on 51-row subsets and takes coordinate
  medians; RANSAC's 100 trials each fit a 51-row subset and score every row.
- SGDRegressor shrinks every coefficient at every row for the L2 penalty, where
  scikit-learn keeps one scale factor.
- The scalers' transforms write a zero-filled output matrix a second time.
- Sparse PCA and dictionary learning stop after far fewer updates than scikit-learn's at
  the same max_iter and tol, with a larger reconstruction error; chi2's scores differ from
  scikit-learn's; KNNImputer averages a column over those of the row's five nearest rows
  that have it (scikit-learn: the five nearest among the rows that have it), so its
  outputs differ.

Usage: bench_ml_preprocessing.py [NAME ...]   (environment: THREADS, ROUNDS, BUILD)
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import warnings
from pathlib import Path

import numpy as np

ROWS, QUERY, COLS, SMALL = 100_000, 10_000, 50, 5_000
# Kernel PCA takes every eigenpair of the n x n kernel matrix: 5,000 rows cost about 200 s a
# run (scikit-learn's partial eigensolver: 14 s), so it runs on the first 2,000.
KERNEL_ROWS = 2_000


def write_arrays(folder: Path):
    rng = np.random.default_rng(0)
    x_all = rng.normal(size=(ROWS + QUERY, COLS))
    coef = rng.normal(size=COLS)
    y_reg = x_all @ coef + 1.5 + rng.normal(scale=3.0, size=len(x_all))
    logits = x_all @ (0.3 * rng.normal(size=(COLS, 3)))
    y_cls = np.argmax(logits + rng.gumbel(size=logits.shape), axis=1).astype(float)
    x, q = x_all[:ROWS], x_all[ROWS:]
    y_out = y_reg[:ROWS].copy()
    # 2% gross outliers: with 51-row subsets, about a third of RANSAC's trials draw none.
    outliers = rng.choice(ROWS, ROWS // 50, replace=False)
    y_out[outliers] += rng.normal(scale=50.0, size=len(outliers))
    # A low-rank signal under noise, so that ten components carry most of the variance.
    x_low = rng.normal(size=(ROWS, 10)) @ (2.0 * rng.normal(size=(10, COLS))) + rng.normal(size=(ROWS, COLS))
    # Independent non-Gaussian sources mixed linearly.
    sources = np.column_stack([rng.laplace(size=ROWS) for _ in range(5)] + [rng.uniform(-2, 2, size=ROWS) for _ in range(5)])
    x_mix = sources @ rng.normal(size=(10, COLS)) + 0.1 * rng.normal(size=(ROWS, COLS))
    topics = rng.dirichlet(np.full(COLS, 0.1), size=10)
    mixtures = rng.dirichlet(np.full(10, 0.5), size=ROWS)
    x_count = rng.poisson(20.0 * mixtures @ topics).astype(float)
    x_nan = x.copy()
    x_nan[rng.random(size=x.shape) < 0.05] = np.nan
    x_cat = rng.integers(0, 8, size=(ROWS, 10)).astype(float)
    arrays = {
        "x": x, "q": q, "y_reg": y_reg[:ROWS], "q_y_reg": y_reg[ROWS:], "y_cls": y_cls[:ROWS],
        "q_y_cls": y_cls[ROWS:], "y_out": y_out, "x_low": x_low, "x_mix": x_mix,
        "x_count": x_count, "x_nan": x_nan, "x_cat": x_cat, "x10": x[:, :10],
        "xs": x[:SMALL], "ys_out": y_out[:SMALL], "xs_nan": x_nan[:SMALL], "xk": x[:KERNEL_ROWS],
        "xs_count": x_count[:SMALL],
    }
    for name, a in arrays.items():
        np.save(folder / f"{name}.npy", np.ascontiguousarray(a))
    return arrays


# name: (factory, input array, target or None, score kind)
def entries():
    from sklearn import decomposition as dec
    from sklearn import feature_selection as fs
    from sklearn import impute, kernel_approximation as ka, linear_model as lm, manifold, preprocessing as pre
    from sklearn.experimental import enable_iterative_imputer  # noqa: F401

    return {
        "ridge_cv": (lambda: lm.RidgeCV(alphas=(0.1, 1.0, 10.0)), "x", "y_reg", "reg"),
        "ridge_classifier": (lambda: lm.RidgeClassifier(alpha=1.0, solver="svd"), "x", "y_cls", "cls"),
        "ransac": (lambda: lm.RANSACRegressor(max_trials=100, random_state=42), "x", "y_out", "reg"),
        "theil_sen": (lambda: lm.TheilSenRegressor(max_subpopulation=10000, random_state=42), "xs", "ys_out", "reg"),
        "ard": (lambda: lm.ARDRegression(max_iter=300, tol=1e-3), "x", "y_reg", "reg"),
        "sgd_regressor": (lambda: lm.SGDRegressor(max_iter=20, tol=None, random_state=42), "x", "y_reg", "reg"),
        "standard_scaler": (lambda: pre.StandardScaler(), "x", None, "same"),
        "minmax_scaler": (lambda: pre.MinMaxScaler(), "x", None, "same"),
        "robust_scaler": (lambda: pre.RobustScaler(), "x", None, "same"),
        "maxabs_scaler": (lambda: pre.MaxAbsScaler(), "x", None, "same"),
        "quantile_transformer": (lambda: pre.QuantileTransformer(n_quantiles=1000, subsample=None), "x", None, "same"),
        "power_transformer": (lambda: pre.PowerTransformer(), "x", None, "same"),
        "polynomial_features": (lambda: pre.PolynomialFeatures(degree=2), "x10", None, "same"),
        "simple_imputer": (lambda: impute.SimpleImputer(), "x_nan", None, "same"),
        "knn_imputer": (lambda: impute.KNNImputer(), "xs_nan", None, "same"),
        "iterative_imputer": (lambda: impute.IterativeImputer(max_iter=10, tol=1e-3), "x_nan", None, "same"),
        "one_hot_encoder": (lambda: pre.OneHotEncoder(sparse_output=False), "x_cat", None, "same"),
        "ordinal_encoder": (lambda: pre.OrdinalEncoder(), "x_cat", None, "same"),
        "pca_full": (lambda: dec.PCA(10, svd_solver="full"), "x_low", None, "evr"),
        "pca_randomized": (lambda: dec.PCA(10, svd_solver="randomized", random_state=0), "x_low", None, "evr"),
        "incremental_pca": (lambda: dec.IncrementalPCA(10, batch_size=5000), "x_low", None, "evr"),
        "truncated_svd": (lambda: dec.TruncatedSVD(10, n_iter=5, random_state=0), "x_low", None, "evr"),
        "kernel_pca": (lambda: dec.KernelPCA(10, kernel="rbf"), "xk", None, "var"),
        "nmf": (lambda: dec.NMF(10, init="random", max_iter=200, tol=1e-4, random_state=0), "x_count", None, "nmf"),
        "lda": (lambda: dec.LatentDirichletAllocation(10, max_iter=10, learning_method="batch", random_state=0), "xs_count", None, "lda"),
        "sparse_pca": (lambda: dec.SparsePCA(10, alpha=1.0, max_iter=10, tol=1e-8, random_state=0), "xs", None, "recon"),
        "dictionary_learning": (lambda: dec.DictionaryLearning(10, alpha=1.0, max_iter=10, tol=1e-8, random_state=0), "xs", None, "recon"),
        "fastica": (lambda: dec.FastICA(10, whiten="unit-variance", max_iter=200, tol=1e-4, random_state=0), "x_mix", None, "ica"),
        "rbf_sampler": (lambda: ka.RBFSampler(gamma=0.01, n_components=100, random_state=0), "x", None, "kernel"),
        "nystroem": (lambda: ka.Nystroem(gamma=0.01, n_components=100, random_state=0), "x", None, "kernel"),
        "factor_analysis": (lambda: dec.FactorAnalysis(10, max_iter=1000), "x_low", None, "fa"),
        "select_k_best_f_classif": (lambda: fs.SelectKBest(fs.f_classif, k=10), "x", "y_cls", "select"),
        "select_k_best_chi2": (lambda: fs.SelectKBest(fs.chi2, k=10), "x_count", "y_cls", "select"),
        "tsne": (lambda: manifold.TSNE(2, perplexity=30.0, learning_rate=200.0, init="random", random_state=0), "xs", None, "tsne"),
    }


def sklearn_score(kind, model, x, out):
    if kind in ("nmf",):
        return float(model.reconstruction_err_)
    if kind == "lda":
        shares = x / np.maximum(x.sum(axis=1, keepdims=True), 1e-300)
        return float(np.linalg.norm(shares - out @ (model.components_ / model.components_.sum(axis=1, keepdims=True))))
    if kind == "recon":
        mean = getattr(model, "mean_", np.zeros(x.shape[1]))
        return float(np.linalg.norm(x - mean - out @ model.components_))
    if kind == "ica":
        return float(np.linalg.norm(x - model.mean_ - out @ model.mixing_.T))
    if kind == "fa":
        return float(np.sum(model.noise_variance_))
    if kind == "select":
        return float(np.sum(model.scores_[model.get_support()]))
    if kind == "tsne":
        return float(model.kl_divergence_)
    return None


def output_score(kind, x, out, arrays, target):
    """Scores both sides compute the same way from their outputs."""
    from sklearn.metrics import accuracy_score, r2_score
    from sklearn.metrics.pairwise import rbf_kernel

    if kind == "reg":
        return r2_score(arrays["q_y_reg"], out)  # the outliers are in the training targets only
    if kind == "cls":
        return accuracy_score(arrays["q_y_cls"], out)
    if kind == "evr":
        return float(np.sum(np.var(out, axis=0)) / np.sum(np.var(x, axis=0)))
    if kind == "var":
        return float(np.sum(np.var(out, axis=0)))
    if kind == "kernel":
        exact = rbf_kernel(x[:1000], gamma=0.01)
        approx = out[:1000] @ out[:1000].T
        return float(np.linalg.norm(exact - approx) / np.linalg.norm(exact))
    if kind == "same":
        return float(np.nanmean(out))
    return None


def run_sklearn(entry, arrays):
    make, x_name, target, kind = entry
    x = arrays[x_name]
    model = make()
    started = time.perf_counter()
    if kind == "tsne":
        out = model.fit_transform(x)
        return time.perf_counter() - started, 0.0, out, sklearn_score(kind, model, x, out)
    if target is not None:
        model.fit(x, arrays[target])
    else:
        model.fit(x)
    fit = time.perf_counter() - started
    started = time.perf_counter()
    out = model.predict(arrays["q"]) if kind in ("reg", "cls") else model.transform(x)
    out = np.asarray(out, dtype=float)
    return fit, time.perf_counter() - started, out, sklearn_score(kind, model, x, out)


def run_ours(exe, folder, name, threads, shape):
    done = subprocess.run([str(exe), str(folder), name, str(threads)], capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"{name}: {done.stderr.strip()}")
    timing = json.loads(done.stdout)
    out = np.fromfile(folder / f"ours_{name}.f64", dtype="<f8").reshape(shape)
    return timing["fit"], timing["transform"], out, timing["score"]


def agreement(name, kind, ours, theirs):
    if kind not in ("reg", "cls", "same", "select"):
        return None
    if ours.shape != theirs.shape:
        return float("inf")
    if name == "polynomial_features":
        # Our terms come depth-first (1, x0, x0·x1, x0², x1, ...), scikit-learn's by degree:
        # the same columns in another order.
        ours, theirs = np.sort(ours, axis=1), np.sort(theirs, axis=1)
    if kind == "cls":
        return float(np.mean(ours != theirs))
    if np.any(np.isnan(ours) != np.isnan(theirs)):
        return float("inf")
    kept = ~np.isnan(theirs)
    return float(np.max(np.abs(ours[kept] - theirs[kept])) / max(1.0, float(np.max(np.abs(theirs[kept])))))


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
    exe = build / "bench" / "bench_ml_preprocessing"
    if not exe.exists():
        print(f"bench_ml_preprocessing: {exe} not built", file=sys.stderr)
        return 1
    try:
        from threadpoolctl import threadpool_limits
    except ImportError:
        print("bench_ml_preprocessing: scikit-learn (with threadpoolctl) is not installed", file=sys.stderr)
        return 1
    threads = int(os.environ.get("THREADS", "1"))
    rounds = int(os.environ.get("ROUNDS", "3"))
    table = entries()
    names = sys.argv[1:] or list(table)
    unknown = [n for n in names if n not in table]
    if unknown:
        print(f"bench_ml_preprocessing: unknown {unknown}", file=sys.stderr)
        return 1

    with tempfile.TemporaryDirectory(prefix="ml_bench_pre_") as tmp:
        folder = Path(tmp)
        arrays = write_arrays(folder)
        print(f"ML preprocessing: {ROWS:,} x {COLS} rows ({SMALL:,} for the small entries), "
              f"{threads} thread(s), median of {rounds}")
        print(f"  {'':<24} {'fit ours':>9} {'fit sk':>9} {'fit x':>6} {'tr ours':>9} {'tr sk':>9} "
              f"{'score ours':>11} {'score sk':>11} {'agree':>8}")
        with threadpool_limits(limits=threads), warnings.catch_warnings():
            warnings.simplefilter("ignore")  # convergence advice at the matched iteration limits
            for name in names:
                entry = table[name]
                _, x_name, target, kind = entry
                ours_t, theirs_t = [], []
                for r in range(rounds):
                    first_ours = r % 2 == 0
                    if not first_ours:
                        theirs_t.append(run_sklearn(entry, arrays))
                    shape = (-1,) if kind in ("reg", "cls") else (arrays[x_name].shape[0], -1)
                    ours_t.append(run_ours(exe, folder, name, threads, shape))
                    if first_ours:
                        theirs_t.append(run_sklearn(entry, arrays))
                fit_o = statistics.median(t[0] for t in ours_t)
                fit_s = statistics.median(t[0] for t in theirs_t)
                tr_o = statistics.median(t[1] for t in ours_t)
                tr_s = statistics.median(t[1] for t in theirs_t)
                out_o, out_s = ours_t[-1][2], theirs_t[-1][2]
                x = arrays[x_name]
                score_o = ours_t[-1][3] if ours_t[-1][3] is not None else output_score(kind, x, out_o, arrays, target)
                score_s = theirs_t[-1][3] if theirs_t[-1][3] is not None else output_score(kind, x, out_s, arrays, target)
                gap = agreement(name, kind, out_o, out_s)
                fmt = lambda v: f"{v:>11.5g}" if v is not None else f"{'-':>11}"
                print(f"  {name:<24} {fit_o:>9.4f} {fit_s:>9.4f} {fit_o / fit_s:>6.2f} {tr_o:>9.4f} {tr_s:>9.4f} "
                      f"{fmt(score_o)} {fmt(score_s)} {'-' if gap is None else f'{gap:.1e}':>8}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
