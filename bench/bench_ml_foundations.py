"""The ML foundations beside scikit-learn: every estimator fitted on the same 100,000 x 50
training rows and predicting the same 10,000 query rows, then cross_val_score and a 5-fold
GridSearchCV over ten ridge alphas.

The arrays (a regression target, a 3-class target, and a binary, a count and a positive
target for the fits that need them) are written once as .npy files. Our side runs in
`bench_ml_foundations` (bench/ml_foundations_bench.cpp) on those bytes, one process per
estimator (reading the files is not timed); scikit-learn runs in this process. Both sides
use the same thread count (THREADS, default 1): ours through the library's parallel map,
scikit-learn's through threadpoolctl and n_jobs. Each estimator is timed ROUNDS times
(default 3), the two sides alternating which goes first, and the medians are printed.

Columns: fit and predict seconds for each side; the score on the query rows (R² for
regressors, accuracy for classifiers, the mean fold or best mean score for the selection
rows) for each side; "agree" is the largest difference of the predictions relative to
max(1, |scikit-learn's|) for regressors, the share of differing labels for classifiers, and
the largest score difference for the selection rows; "fit x" is our fit time over
scikit-learn's (at most 1 is the goal for every ridge and logistic solver and form).

Settings are matched: the same alpha, C, tolerance and iteration limit (our elastic-net
alpha is scikit-learn's times the row count, as our objective has no 1/n factor; logistic
C carries the same optimum on both sides). Iterative fits stop on different criteria, so
their predictions agree to the solvers' tolerance, not to rounding.

Where the time goes (one thread, this machine's Haswell cores):
- Our release build targets baseline x86-64, so Eigen runs 2-wide SSE2 kernels while
  scikit-learn's OpenBLAS runs 4-wide AVX2 with FMA. Built with -mavx2 -mfma, the SVD-bound
  fits (LinearRegression, Ridge "svd", RidgeCV) take about 0.75x the time, the Gram and
  logistic fits about 0.7x, and k-NN prediction, which is a 10,000 x 100,000 x 50 distance
  product, falls from about 15 s to 10.5 s; that product is its floor.
- The tall SVD goes through blocked QR factors; what remains is Householder work at SSE2.
  Eigen's own BLAS/LAPACK back-ends (EIGEN_USE_BLAS, EIGEN_USE_LAPACKE over Debian's
  OpenBLAS, one thread) gain less than the instruction set does: LinearRegression 0.49 to
  0.41 s, Ridge "svd" 0.43 to 0.36 s, multinomial L-BFGS 0.24 to 0.21 s, k-NN 11.6 to 8.5 s.
- Iterative fits stop by their own rules, not scikit-learn's: SGDClassifier and Perceptron
  stop on a mean epoch loss below tol, which noisy data never reaches, so they run all
  max_iter epochs (1000, against scikit-learn's 42 and 14 with its no-improvement rule);
  per epoch they cost about the same. L-BFGS stops on the gradient norm (8 iterations on
  the binary problem against scikit-learn's 6), coordinate descent on the largest
  coefficient change (4 sweeps on both sides here), ridge's conjugate gradients on the
  absolute residual norm.
- The "saga" multinomial row is an L-BFGS fit: multinomial fits always use L-BFGS.
- Radius neighbours refuse a query with no neighbour where scikit-learn predicts NaN: the
  radius is above the largest nearest-neighbour distance of the query rows.

Usage: bench_ml_foundations.py [NAME ...]   (environment: THREADS, ROUNDS, BUILD)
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

ROWS, QUERY, COLS = 100_000, 10_000, 50


def write_arrays(folder: Path):
    rng = np.random.default_rng(0)
    x = rng.normal(size=(ROWS + QUERY, COLS))
    coef = rng.normal(size=COLS)
    y_reg = x @ coef + 1.5 + rng.normal(scale=3.0, size=len(x))
    logits = x @ (0.3 * rng.normal(size=(COLS, 3)))
    y_cls = np.argmax(logits + rng.gumbel(size=logits.shape), axis=1).astype(float)
    y_bin = (0.2 * (x @ coef) + rng.logistic(size=len(x)) > 0).astype(float)
    z = x @ (rng.normal(size=COLS) / np.sqrt(COLS))
    mean = np.exp(0.3 * z + 1.0)
    y_count = rng.poisson(mean).astype(float)
    y_pos = rng.gamma(2.0, mean / 2.0)
    arrays = {"x": x[:ROWS], "q": x[ROWS:]}
    for name, y in [("y_reg", y_reg), ("y_cls", y_cls), ("y_bin", y_bin), ("y_count", y_count), ("y_pos", y_pos)]:
        arrays[name] = y[:ROWS]
        arrays["q_" + name] = y[ROWS:]
    for name, a in arrays.items():
        np.save(folder / f"{name}.npy", np.ascontiguousarray(a))
    return arrays


def sklearn_entries(threads):
    from sklearn import linear_model as lm
    from sklearn import neighbors as nb
    from sklearn import tree
    from sklearn.multiclass import OneVsRestClassifier

    def logistic(solver, ovr=False):
        model = lm.LogisticRegression(solver=solver, C=1.0, max_iter=100, tol=1e-4)
        return OneVsRestClassifier(model) if ovr else model

    # name: (estimator factory, target, "reg" or "cls", query rows)
    return {
        "linear_regression": (lambda: lm.LinearRegression(), "y_reg", "reg", QUERY),
        "ridge_svd": (lambda: lm.Ridge(alpha=1.0, solver="svd"), "y_reg", "reg", QUERY),
        "ridge_cholesky": (lambda: lm.Ridge(alpha=1.0, solver="cholesky"), "y_reg", "reg", QUERY),
        "ridge_cg": (lambda: lm.Ridge(alpha=1.0, solver="sparse_cg", max_iter=1000, tol=1e-4), "y_reg", "reg", QUERY),
        "ridge_classifier": (lambda: lm.RidgeClassifier(alpha=1.0, solver="svd"), "y_cls", "cls", QUERY),
        "ridge_cv": (lambda: lm.RidgeCV(alphas=(0.1, 1.0, 10.0)), "y_reg", "reg", QUERY),
        "elastic_net": (lambda: lm.ElasticNet(alpha=0.01, l1_ratio=0.5, max_iter=1000, tol=1e-4), "y_reg", "reg", QUERY),
        "lasso": (lambda: lm.Lasso(alpha=0.01, max_iter=1000, tol=1e-4), "y_reg", "reg", QUERY),
        "logistic_lbfgs_binary": (lambda: logistic("lbfgs"), "y_bin", "cls", QUERY),
        "logistic_lbfgs_multinomial": (lambda: logistic("lbfgs"), "y_cls", "cls", QUERY),
        "logistic_lbfgs_ovr": (lambda: logistic("lbfgs", ovr=True), "y_cls", "cls", QUERY),
        "logistic_saga_binary": (lambda: logistic("saga"), "y_bin", "cls", QUERY),
        "logistic_saga_multinomial": (lambda: logistic("saga"), "y_cls", "cls", QUERY),
        "logistic_saga_ovr": (lambda: logistic("saga", ovr=True), "y_cls", "cls", QUERY),
        "sgd_classifier": (lambda: lm.SGDClassifier(random_state=42), "y_cls", "cls", QUERY),
        "perceptron": (lambda: lm.Perceptron(random_state=42), "y_cls", "cls", QUERY),
        "huber": (lambda: lm.HuberRegressor(), "y_reg", "reg", QUERY),
        "bayesian_ridge": (lambda: lm.BayesianRidge(), "y_reg", "reg", QUERY),
        "poisson": (lambda: lm.PoissonRegressor(alpha=1.0, max_iter=100, tol=1e-4), "y_count", "reg", QUERY),
        "gamma": (lambda: lm.GammaRegressor(alpha=1.0, max_iter=100, tol=1e-4), "y_pos", "reg", QUERY),
        "tweedie": (lambda: lm.TweedieRegressor(power=1.5, alpha=1.0, max_iter=100, tol=1e-4), "y_count", "reg", QUERY),
        "tree_regressor": (lambda: tree.DecisionTreeRegressor(max_depth=10), "y_reg", "reg", QUERY),
        "tree_classifier": (lambda: tree.DecisionTreeClassifier(max_depth=10), "y_cls", "cls", QUERY),
        "knn_regressor": (lambda: nb.KNeighborsRegressor(algorithm="brute", n_jobs=threads), "y_reg", "reg", QUERY),
        "knn_classifier": (lambda: nb.KNeighborsClassifier(algorithm="brute", n_jobs=threads), "y_cls", "cls", QUERY),
        "knn_regressor_kd_tree": (lambda: nb.KNeighborsRegressor(algorithm="kd_tree", n_jobs=threads), "y_reg", "reg", QUERY // 10),
        "radius_regressor": (lambda: nb.RadiusNeighborsRegressor(radius=8.5, algorithm="brute", n_jobs=threads), "y_reg", "reg", QUERY),
        "nearest_centroid": (lambda: nb.NearestCentroid(), "y_cls", "cls", QUERY),
        "cross_val_score": (None, "y_reg", "cv", QUERY),
        "grid_search": (None, "y_reg", "grid", QUERY),
    }


def run_sklearn(name, entry, arrays, threads):
    from sklearn.linear_model import Ridge
    from sklearn.model_selection import GridSearchCV, KFold, cross_val_score

    make, target, kind, rows = entry
    x, y, q = arrays["x"], arrays[target], arrays["q"][:rows]
    predict = 0.0
    started = time.perf_counter()
    if kind == "cv":
        out = cross_val_score(Ridge(solver="svd"), x, y, cv=KFold(5), scoring="r2", n_jobs=threads)
        fit = time.perf_counter() - started
    elif kind == "grid":
        search = GridSearchCV(Ridge(solver="svd"), {"alpha": np.logspace(-3, 3, 10)}, cv=5, scoring="r2", n_jobs=threads)
        search.fit(x, y)
        fit = time.perf_counter() - started
        out = np.append(search.cv_results_["mean_test_score"], search.best_index_)
        started = time.perf_counter()
        search.predict(q)
        predict = time.perf_counter() - started
    else:
        model = make().fit(x, y)
        fit = time.perf_counter() - started
        started = time.perf_counter()
        out = model.predict(q)
        predict = time.perf_counter() - started
    return fit, predict, np.asarray(out, dtype=float)


def run_ours(exe, folder, name, threads):
    done = subprocess.run([str(exe), str(folder), name, str(threads)], capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"{name}: {done.stderr.strip()}")
    timing = json.loads(done.stdout)
    return timing["fit"], timing["predict"], np.fromfile(folder / f"ours_{name}.f64", dtype="<f8")


def score_and_agreement(kind, target, arrays, rows, ours, theirs):
    from sklearn.metrics import accuracy_score, r2_score

    truth = arrays["q_" + target][:rows]
    if kind == "cv":
        return float(np.mean(ours)), float(np.mean(theirs)), float(np.max(np.abs(ours - theirs)))
    if kind == "grid":
        best_ours, best_theirs = int(ours[-1]), int(theirs[-1])
        gap = float(np.max(np.abs(ours[:-1] - theirs[:-1]))) if best_ours == best_theirs else float("inf")
        return float(ours[best_ours]), float(theirs[best_theirs]), gap
    if kind == "cls":
        return accuracy_score(truth, ours), accuracy_score(truth, theirs), float(np.mean(ours != theirs))
    kept = ~(np.isnan(ours) | np.isnan(theirs))
    gap = float(np.max(np.abs(ours[kept] - theirs[kept])) / max(1.0, float(np.max(np.abs(theirs[kept])))))
    if np.any(np.isnan(ours) != np.isnan(theirs)):
        gap = float("inf")
    return r2_score(truth[kept], ours[kept]), r2_score(truth[kept], theirs[kept]), gap


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
    exe = build / "bench" / "bench_ml_foundations"
    if not exe.exists():
        print(f"bench_ml_foundations: {exe} not built", file=sys.stderr)
        return 1
    try:
        from threadpoolctl import threadpool_limits
    except ImportError:
        print("bench_ml_foundations: scikit-learn (with threadpoolctl) is not installed", file=sys.stderr)
        return 1
    threads = int(os.environ.get("THREADS", "1"))
    rounds = int(os.environ.get("ROUNDS", "3"))
    entries = sklearn_entries(threads)
    names = sys.argv[1:] or list(entries)
    unknown = [n for n in names if n not in entries]
    if unknown:
        print(f"bench_ml_foundations: unknown {unknown}", file=sys.stderr)
        return 1

    with tempfile.TemporaryDirectory(prefix="ml_bench_") as tmp:
        folder = Path(tmp)
        arrays = write_arrays(folder)
        print(f"ML foundations: {ROWS:,} x {COLS} training rows, {QUERY:,} query rows, "
              f"{threads} thread(s), median of {rounds}")
        print(f"  {'':<27} {'fit ours':>9} {'fit sk':>9} {'fit x':>6} {'pred ours':>9} {'pred sk':>9} "
              f"{'score ours':>10} {'score sk':>9} {'agree':>8}")
        with threadpool_limits(limits=threads), warnings.catch_warnings():
            warnings.simplefilter("ignore")  # convergence advice at the matched iteration limits
            for name in names:
                entry = entries[name]
                ours_t, theirs_t = [], []
                for r in range(rounds):
                    if r % 2 == 0:
                        ours_t.append(run_ours(exe, folder, name, threads))
                        theirs_t.append(run_sklearn(name, entry, arrays, threads))
                    else:
                        theirs_t.append(run_sklearn(name, entry, arrays, threads))
                        ours_t.append(run_ours(exe, folder, name, threads))
                fit_o = statistics.median(t[0] for t in ours_t)
                fit_s = statistics.median(t[0] for t in theirs_t)
                pred_o = statistics.median(t[1] for t in ours_t)
                pred_s = statistics.median(t[1] for t in theirs_t)
                _, target, kind, rows = entry
                score_o, score_s, gap = score_and_agreement(kind, target, arrays, rows, ours_t[-1][2], theirs_t[-1][2])
                print(f"  {name:<27} {fit_o:>9.4f} {fit_s:>9.4f} {fit_o / fit_s:>6.2f} {pred_o:>9.4f} {pred_s:>9.4f} "
                      f"{score_o:>10.5f} {score_s:>9.5f} {gap:>8.1e}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
