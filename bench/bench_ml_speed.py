"""Spectral clustering, k-means and histogram boosting beside scikit-learn, each fit in a
fresh process.

Rows (the data is generated once and written as .npy files; reading them is not timed):
- spectral_2000, spectral_4000: SpectralClustering(n_clusters=2, gamma=20, random_state=0)
  on two moons (noise 0.05) of 2,000 and 4,000 rows; scikit-learn's affinity "rbf" with the
  same gamma and its default ARPACK embedding.
- kmeans_50k, kmeans_200k: KMeans(8, n_init=1, random_state=0) fit, then predict on the same
  rows, over 8 Gaussian blobs of 50,000 x 50 and 200,000 x 20; scikit-learn's Lloyd.
- hgb_50k, hgb_200k: HistGradientBoostingClassifier(max_iter=100, learning_rate=0.1,
  max_depth=6, max_bins=255) fit, then predict on 10,000 held-out rows, two classes, 50,000 x
  50 and 200,000 x 20; scikit-learn with max_leaf_nodes=None, min_samples_leaf=20 and early
  stopping off, as ours has none.
- lasso_50k, lasso_200k, pca_50k, pca_200k, ridge_50k, ridge_200k: the linear rows (block
  below): Lasso fit on make_regression (10 informative features, noise 10) with
  scikit-learn's alpha 1.0 and ours alpha 1.0 * n_samples (our squared error is not divided
  by the sample count); PCA(10) fit on correlated Gaussian rows; Ridge(alpha=1.0) fit on the
  Lasso's data. 50,000 x 50 and 200,000 x 20. Agreement: the largest difference of the two
  sides' predictions on the first 10,000 rows, relative to the largest deviation of the
  reference's from their mean (regressors); for PCA the largest difference of the explained
  variance ratios and the smallest |cosine| between matching axes.
  Where the time goes (one thread, 2026-12-29, a loaded machine; ours / scikit-learn):
  Lasso 0.012 / 0.039 s and 0.014 / 0.052 s, PCA 0.012 / 0.020 s and 0.018 / 0.023 s, Ridge
  0.013 / 0.029 s and 0.015 / 0.042 s (50k, 200k). Each fit reads x twice: the binding's
  finiteness scan (about a quarter of the fit) and one pass that packs the rows about a
  shift near the mean into a symmetric rank update of [x | y | 1] (the products, the right-
  hand side, the means and the finiteness of x at once; the update is about half the fit,
  the packing a quarter). What follows is p × p: the Lasso's sweeps on the normal equations,
  PCA's and Ridge's symmetric eigensolver.
- forest_50k, forest_200k, knn_50k, knn_200k: RandomForestClassifier(20) and
  KNeighborsClassifier(5) on the boosting rows' data, predict on the 10,000 held-out rows (see
  TREE_ROWS below).

Each side's fit runs in its own child process, ROUNDS times (default 3), the two sides
alternating which goes first; the medians are printed with the ratio reference / ours (above
1: ours is faster) and the agreement: the adjusted Rand index between the two sides' labels
(clusterers) or both held-out accuracies (boosting).

Threads: THREADS=1 (default) pins every child to one processor (taskset; the library's pool
sizes itself from the processors it may run on) with OMP_NUM_THREADS and
OPENBLAS_NUM_THREADS 1; THREADS=0 leaves both at their defaults (every processor).

Where the time goes (one thread, 2026-12-29, a machine loaded by other builds):
- Spectral clustering: 8.5 s -> 0.27 s at 2,000 rows (scikit-learn 0.42 s), 1.4 s at 4,000
  (scikit-learn 2.5 s). What is left is one Cholesky factorisation of the n x n shifted
  matrix (n^3 / 3), the affinity (n^2 p exponentials) and the k-means of the embedding.
- KMeans: a Lloyd iteration costs about 6.8 ms at 50,000 x 50 (scikit-learn 4.1 ms): with
  8 centres the product has little to reuse and its packing of x costs as much as its
  kernel. Most of the gap is the iteration count: the same seeding rule, a different
  generator and the absolute tolerance on the squared centre shift run about 90 iterations
  on the 50k row where scikit-learn's better k-means++ start stops after 2. Predict is one
  direct pass over x (0.020 s against 0.007 s).
- Histogram boosting: half the fit builds histograms with compensated sums (four dependent
  additions per sample, feature and statistic; the subtraction trick is in place), a fifth
  is the split search, an eighth is binning (the quantile sort). Plain sums would halve the
  histogram additions (about 1.2x on the fit) but change the sums the tests hold.

- SVC (svc_10k, 7,375 pair iterations, 4,221 support vectors; scikit-learn 4,222): fit
  7.9 s -> 1.6 s at one thread, 6.9 s -> 1.5 s at default threads (scikit-learn 2.4 s);
  predict 0.9 s -> 0.17 s and 0.67 s -> 0.11 s (scikit-learn 0.43 s). Two thirds of the
  fit is kernel rows: the 200 MiB cache holds 2,621 of the 10,000 rows of doubles, fewer
  than the support vectors, so about 6,100 rows are computed, each a matrix-vector product
  over x (40% of the fit) and 10,000 exponentials (20%). A fifth is the solver's two O(n)
  passes per iteration (the gradient update fused with the next selection, and the
  second-order partner). scikit-learn caches rows of floats, twice as many in its budget.
Forest, k-NN and k-means predict (2026-12-29, a machine at load 40-80; one thread pinned /
default threads, before -> after, scikit-learn in brackets):
- Forest predict: 0.20 -> 0.068 s (0.084) at 50k x 50 and 0.14 -> 0.039 s (0.043) at 200k x 20
  on one thread; 0.025 -> 0.015 s and 0.048 -> 0.014 s at default threads (scikit-learn's
  n_jobs=None: one thread, 0.036 / 0.042). Each tree walks a chunk of up to 16,384 rows, eight
  rows at once over a packed 16-byte node array (the children side by side, no branch per
  step), the trees in parallel. What is left is the node reads of deep trees (one column
  subset per tree grows about 14,000 nodes, mean leaf depth 20), most of them cache misses.
  Fit is unchanged (0.93 / 0.96 on one thread in a quieter run, 5.7 / 2.8 at default
  threads): per node and feature a stable sort of the node's rows (the radix sort 28% of the
  fit, the comparison sort 9%), gathering the values 15%, the split scan 17%; growing each
  tree from presorted columns would remove the sorts.
- k-NN predict: 1.06 -> 0.89 s for 4,000 queries at 50k x 50 on one thread (interleaved
  runs), about 1.1x scikit-learn; at default threads 20.4 -> 2.3 s (2.1) at 50k x 50 and 10.7
  -> 7.2 s (2.4) at 200k x 20: the per-tile products no longer run on BLAS threads, and the
  scan stays on the calling thread as the neighbour estimators' contract has it, where
  scikit-learn spreads the queries over every core. The products are about half the time,
  the selection scan a third.
- KMeans predict: 0.028 -> 0.010 s at 50k x 50 (0.018) and 0.033 -> 0.026 s at 200k x 20
  (0.009) at default threads; on one thread 0.017 -> 0.0076 s against 0.0079 in warm repeated
  calls at 50k x 50, 0.026 -> 0.013 s against 0.008 at 200k x 20. Four centres per pass over
  a row (the one-centre scan's own sums); left at 200k x 20: the scan 42%, the binding's
  finiteness check of x 14%, and predict stays on the calling thread.

BEFORE=<python dir> adds a third side, another build of ours (the same code before a
change), interleaved with the other two, printed on the line below with its ratio.

Usage: bench_ml_speed.py [ROW ...]   (environment: THREADS, ROUNDS, BUILD, BEFORE, CPU)
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
ROWS = ["spectral_2000", "spectral_4000", "kmeans_50k", "kmeans_200k", "hgb_50k", "hgb_200k"]
SHAPES = {"kmeans_50k": (50_000, 50), "kmeans_200k": (200_000, 20),
          "hgb_50k": (50_000, 50), "hgb_200k": (200_000, 20)}
HGB_QUERY = 10_000


# Kernel SVM row: svc_10k fits SVC(C=1, kernel "rbf", gamma 1/50, tol 1e-3) on 10,000 x 50
# rows of the boosting rows' generator (10 informative features) and predicts 2,000
# held-out rows; scikit-learn with its defaults otherwise (cache_size 200 MB, shrinking on).
# Agreement is both held-out accuracies.
SVC_ROWS = {"svc_10k": (10_000, 50)}
SVC_QUERY = 2_000
ROWS += list(SVC_ROWS)


def write_svc_data(directory, row):
    from sklearn import datasets
    rows, cols = SVC_ROWS[row]
    x, y = datasets.make_classification(n_samples=rows + SVC_QUERY, n_features=cols,
                                        n_informative=10, random_state=0)
    np.save(directory / "x.npy", np.ascontiguousarray(x[:rows]))
    np.save(directory / "y.npy", y[:rows].astype(np.float64))
    np.save(directory / "q.npy", np.ascontiguousarray(x[rows:]))
    np.save(directory / "qy.npy", y[rows:].astype(np.float64))


def svc_model(side, row):
    gamma = 1.0 / SVC_ROWS[row][1]
    if side in ("ours", "before"):
        import verided.ml as vml
        return vml.SVC(c=1.0, kernel="rbf", gamma=gamma)
    from sklearn import svm
    return svm.SVC(C=1.0, kernel="rbf", gamma=gamma, tol=1e-3)


# --- Linear rows: Lasso, PCA, Ridge -------------------------------------------------------
LINEAR_ROWS = ["lasso_50k", "lasso_200k", "pca_50k", "pca_200k", "ridge_50k", "ridge_200k"]
LINEAR_SHAPES = {"50k": (50_000, 50), "200k": (200_000, 20)}
LASSO_ALPHA = 1.0  # scikit-learn's; ours is this times n_samples
AGREEMENT_ROWS = 10_000  # predicted (untimed) by both regressors to compare the fits


def linear_write_data(directory, row):
    from sklearn import datasets
    rows, cols = LINEAR_SHAPES[row.split("_")[1]]
    if row.startswith("pca"):
        rng = np.random.default_rng(0)
        mixing = rng.standard_normal((cols, cols)) * np.geomspace(10.0, 0.1, cols)[:, None]
        x = rng.standard_normal((rows, cols)) @ mixing + rng.uniform(-5.0, 5.0, cols)
        np.save(directory / "x.npy", np.ascontiguousarray(x))
        return
    x, y = datasets.make_regression(n_samples=rows, n_features=cols, n_informative=10,
                                    noise=10.0, random_state=0)
    np.save(directory / "x.npy", np.ascontiguousarray(x))
    np.save(directory / "y.npy", y)


def linear_make_model(side, row, n_samples):
    kind = row.split("_")[0]
    if side in ("ours", "before"):
        import verided.ml as vml
        if kind == "lasso":
            return vml.Lasso(alpha=LASSO_ALPHA * n_samples)
        return vml.PCA(n_components=10) if kind == "pca" else vml.Ridge(alpha=1.0)
    from sklearn import decomposition, linear_model
    if kind == "lasso":
        return linear_model.Lasso(alpha=LASSO_ALPHA)
    return decomposition.PCA(n_components=10) if kind == "pca" else linear_model.Ridge(alpha=1.0)


def linear_child(side, row, directory):
    """One fit; saves what the agreement compares: the predictions on the first rows, or the
    explained variance ratios and the axes."""
    x = np.load(directory / "x.npy")
    model = linear_make_model(side, row, x.shape[0])
    args = (x,) if row.startswith("pca") else (x, np.load(directory / "y.npy"))
    start = time.perf_counter()
    model.fit(*args)
    seconds = time.perf_counter() - start
    if row.startswith("pca"):
        result = np.vstack([np.asarray(model.explained_variance_ratio_)[None, :],
                            np.asarray(model.components_).T])
    else:
        result = np.asarray(model.predict(x[:AGREEMENT_ROWS]), dtype=np.float64)
    np.save(directory / f"labels_{side}.npy", result)
    return {"fit": seconds}


def linear_agreement(row, directory):
    ours = np.load(directory / "labels_ours.npy")
    theirs = np.load(directory / "labels_sklearn.npy")
    if row.startswith("pca"):
        ratio = np.max(np.abs(ours[0] - theirs[0]))
        cosine = np.min(np.abs(np.sum(ours[1:] * theirs[1:], axis=0)))
        return f"ratio diff {ratio:.1e}, |cos| >= {cosine:.6f}"
    spread = np.max(np.abs(theirs - np.mean(theirs)))
    return f"pred diff {np.max(np.abs(ours - theirs)) / spread:.1e}"
# --- end of the linear rows ---------------------------------------------------------------


# Forest and nearest-neighbour rows: classification data as for the boosting rows (the same
# generator and 10,000 held-out query rows), fit on the training rows, predict timed on the
# query rows; agreement is both held-out accuracies.
# - forest_50k, forest_200k: RandomForestClassifier(n_estimators=20, random_state=0), both
#   sides with their default settings otherwise (scikit-learn's n_jobs=None: one thread).
# - knn_50k, knn_200k: KNeighborsClassifier(n_neighbors=5); both shapes have 16 or more
#   features, so both sides scan every training row (scikit-learn's "auto" picks brute force).
TREE_ROWS = {"forest_50k": (50_000, 50), "forest_200k": (200_000, 20),
             "knn_50k": (50_000, 50), "knn_200k": (200_000, 20)}
ROWS += list(TREE_ROWS)
SHAPES.update(TREE_ROWS)


def tree_row_model(side, row):
    if side in ("ours", "before"):
        import verided.ml as vml
        if row.startswith("forest"):
            return vml.RandomForestClassifier(n_estimators=20, random_state=0)
        return vml.KNeighborsClassifier(n_neighbors=5)
    from sklearn import ensemble, neighbors
    if row.startswith("forest"):
        return ensemble.RandomForestClassifier(n_estimators=20, random_state=0)
    return neighbors.KNeighborsClassifier(n_neighbors=5)


def write_data(directory, row):
    if row in SVC_ROWS:
        return write_svc_data(directory, row)
    if row in LINEAR_ROWS:
        return linear_write_data(directory, row)
    from sklearn import datasets
    if row.startswith("spectral"):
        n = int(row.split("_")[1])
        x, _ = datasets.make_moons(n_samples=n, noise=0.05, random_state=0)
        np.save(directory / "x.npy", np.ascontiguousarray(x))
        return
    rows, cols = SHAPES[row]
    if row.startswith("kmeans"):
        x, _ = datasets.make_blobs(n_samples=rows, n_features=cols, centers=8, cluster_std=4.0,
                                   random_state=0)
        np.save(directory / "x.npy", np.ascontiguousarray(x))
        return
    x, y = datasets.make_classification(n_samples=rows + HGB_QUERY, n_features=cols,
                                        n_informative=min(cols, 10), random_state=0)
    np.save(directory / "x.npy", np.ascontiguousarray(x[:rows]))
    np.save(directory / "y.npy", y[:rows].astype(np.float64))
    np.save(directory / "q.npy", np.ascontiguousarray(x[rows:]))
    np.save(directory / "qy.npy", y[rows:].astype(np.float64))


def make_model(side, row):
    if row in SVC_ROWS:
        return svc_model(side, row)
    if row in TREE_ROWS:
        return tree_row_model(side, row)
    if side in ("ours", "before"):
        import verided.ml as vml
        if row.startswith("spectral"):
            return vml.SpectralClustering(n_clusters=2, gamma=20.0, random_state=0)
        if row.startswith("kmeans"):
            return vml.KMeans(n_clusters=8, n_init=1, random_state=0)
        return vml.HistGradientBoostingClassifier(max_iter=100, learning_rate=0.1, max_depth=6,
                                                  max_bins=255)
    from sklearn import cluster, ensemble
    if row.startswith("spectral"):
        return cluster.SpectralClustering(n_clusters=2, affinity="rbf", gamma=20.0, random_state=0)
    if row.startswith("kmeans"):
        return cluster.KMeans(n_clusters=8, n_init=1, random_state=0, algorithm="lloyd")
    return ensemble.HistGradientBoostingClassifier(
        max_iter=100, learning_rate=0.1, max_depth=6, max_leaf_nodes=None, min_samples_leaf=20,
        l2_regularization=0.0, max_bins=255, early_stopping=False)


def child(side, row, directory):
    """One fit (and predict) in this fresh process; prints the seconds, saves the labels."""
    directory = Path(directory)
    if row in LINEAR_ROWS:
        print(json.dumps(linear_child(side, row, directory)))
        return
    x = np.load(directory / "x.npy")
    model = make_model(side, row)
    out = {}
    if row.startswith("spectral"):
        start = time.perf_counter()
        labels = model.fit(x).labels_ if side == "sklearn" else model.fit_predict(x)
        out["fit"] = time.perf_counter() - start
    elif row.startswith("kmeans"):
        start = time.perf_counter()
        model.fit(x)
        out["fit"] = time.perf_counter() - start
        start = time.perf_counter()
        labels = model.predict(x)
        out["predict"] = time.perf_counter() - start
    else:
        y = np.load(directory / "y.npy")
        q = np.load(directory / "q.npy")
        start = time.perf_counter()
        model.fit(x, y)
        out["fit"] = time.perf_counter() - start
        start = time.perf_counter()
        labels = model.predict(q)
        out["predict"] = time.perf_counter() - start
    np.save(directory / f"labels_{side}.npy", np.asarray(labels, dtype=np.float64))
    print(json.dumps(out))


def run_child(side, row, directory, threads):
    env = dict(os.environ)
    build = os.environ.get("BUILD", str(ROOT / "build/release/python"))
    if side == "before":
        build = os.environ["BEFORE"]
    env["PYTHONPATH"] = build + os.pathsep + env.get("PYTHONPATH", "")
    command = [sys.executable, __file__, "--child", side, row, str(directory)]
    if threads == 1:
        env["OMP_NUM_THREADS"] = env["OPENBLAS_NUM_THREADS"] = env["MKL_NUM_THREADS"] = "1"
        command = ["taskset", "-c", os.environ.get("CPU", "0")] + command
    done = subprocess.run(command, env=env, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"{side} {row}: {done.stderr.strip()[-2000:]}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def agreement(row, directory):
    if row in LINEAR_ROWS:
        return linear_agreement(row, directory)
    from sklearn import metrics
    ours = np.load(directory / "labels_ours.npy")
    theirs = np.load(directory / "labels_sklearn.npy")
    if row.startswith("hgb") or row in SVC_ROWS or row in TREE_ROWS:
        truth = np.load(directory / "qy.npy")
        return (f"acc {metrics.accuracy_score(truth, ours):.4f} / "
                f"{metrics.accuracy_score(truth, theirs):.4f}")
    return f"ARI {metrics.adjusted_rand_score(theirs, ours):.4f}"


def main(names):
    threads = int(os.environ.get("THREADS", "1"))
    rounds = int(os.environ.get("ROUNDS", "3"))
    print(f"threads {'1 (pinned)' if threads == 1 else 'default'}, median of {rounds} rounds, "
          "seconds; ratio = scikit-learn / ours")
    print(f"{'row':<15}{'ours fit':>10}{'sk fit':>10}{'fit x':>8}"
          f"{'ours pred':>11}{'sk pred':>10}{'pred x':>8}  agree")
    for row in names or ROWS + LINEAR_ROWS:
        with tempfile.TemporaryDirectory() as tmp:
            directory = Path(tmp)
            write_data(directory, row)
            sides = ["ours", "sklearn"] + (["before"] if os.environ.get("BEFORE") else [])
            times = {side: [] for side in sides}
            for r in range(rounds):
                order = sides if r % 2 == 0 else sides[::-1]
                for side in order:
                    times[side].append(run_child(side, row, directory, threads))
            med = {side: {key: statistics.median(t[key] for t in times[side])
                          for key in times[side][0]} for side in times}
            fit_ratio = med["sklearn"]["fit"] / med["ours"]["fit"]
            line = (f"{row:<15}{med['ours']['fit']:>10.3f}{med['sklearn']['fit']:>10.3f}"
                    f"{fit_ratio:>8.2f}")
            if "predict" in med["ours"]:
                pred_ratio = med["sklearn"]["predict"] / med["ours"]["predict"]
                line += (f"{med['ours']['predict']:>11.3f}{med['sklearn']['predict']:>10.3f}"
                         f"{pred_ratio:>8.2f}")
            else:
                line += " " * 29
            print(line + "  " + agreement(row, directory), flush=True)
            if "before" in med:
                ratio = med["sklearn"]["fit"] / med["before"]["fit"]
                line = f"{'  (before)':<15}{med['before']['fit']:>10.3f}{'':>10}{ratio:>8.2f}"
                if "predict" in med["before"]:
                    ratio = med["sklearn"]["predict"] / med["before"]["predict"]
                    line += f"{med['before']['predict']:>11.3f}{'':>10}{ratio:>8.2f}"
                print(line, flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(*sys.argv[2:5])
    else:
        main(sys.argv[1:])
