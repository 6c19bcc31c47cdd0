"""The tree ensembles, boosting, clusterers and text vectorizers beside scikit-learn.

The arrays are written once as .npy files (and the documents as one text file). Our side
runs in `bench_ml_ensemble` (bench/ml_ensemble_bench.cpp) on those bytes, one process per
entry (reading the files is not timed); scikit-learn runs in this process. Both sides use
the same thread count (THREADS, default 1): ours through the library's parallel map,
scikit-learn's through threadpoolctl and n_jobs. Each entry is timed ROUNDS times (default
3), the two sides alternating which goes first, and the medians are printed.

Sizes (shrunk from 100,000 x 50 where one run of one side would take well over 30 s on one
thread; set FOREST_ROWS, BAGGING_ROWS, BOOST_ROWS to change them):
- forests, extra trees (100 trees): FOREST_ROWS x 50 (default 20,000), 10,000 query rows;
  the isolation forest: the same rows.
- bagging (100 full trees on every column): BAGGING_ROWS x 50 (default 10,000).
- gradient boosting (100 stages of depth 3), DART beside scikit-learn's gradient boosting:
  BOOST_ROWS x 50 (default 20,000); histogram boosting: 100,000 x 50.
- KMeans (n_init 10) and mini-batch k-means: 100,000 x 50, 8 blobs.
- DBSCAN, Ward agglomerative, HDBSCAN, OPTICS, Birch: 5,000 x 10 blobs; affinity
  propagation and mean shift 2,000 x 10; spectral clustering (a dense Jacobi
  eigensolver here, ARPACK there) at 200, 400 and 800 rows to show the growth.
- the three vectorizers: 50,000 generated documents (fit_transform, then transform).

Columns: fit and predict (transform) seconds for each side and "fit x", ours over
scikit-learn's. Scores: R² or accuracy on the query rows for the supervised entries (the
isolation forest: the share of query rows flagged an outlier), the adjusted Rand index
against the blobs' true labels for the clusterers (the k-means rows: inertia), the stored
entries for the vectorizers. "agree": for regressors the largest prediction difference
relative to max(1, |scikit-learn's|), for classifiers the share of differing labels, for
clusterers the adjusted Rand index between the two sides' labels, for vectorizers the
largest relative difference of (rows, columns, stored entries, sum of |values|). The
ensembles are randomised on both sides by different generators, so agreement there is
statistical, not to rounding.

Settings are matched where both sides have them: 100 trees, sqrt(columns) features (our
forests draw one column subset per tree; scikit-learn draws one per split), random_state 0,
the same eps, cluster counts, bandwidth, gamma and damping.

Where the time goes (one thread):
- Forests, extra trees, bagging: a tree fit sorts each node's values per candidate column.
  Nodes of 512 rows or more sort by a stable radix sort (that cut a 100-tree forest fit by
  about a fifth); what remains is the sort, gathering the node's values and the split scan.
  Bootstrap samples are fitted as drawn, duplicates included, where scikit-learn fits the
  distinct rows with weights (about 63% of them), which is most of the gap left on forests
  and bagging. Our forests' lower scores come from the per-tree column subset.
- Histogram boosting: about 60% of the fit builds histograms with compensated sums (four
  dependent additions per row, column and statistic, hessians included for squared error).

- KMeans: most of the fit is Lloyd assignment passes, a scalar distance loop per row and
  centre (scikit-learn uses blocked BLAS distance products); the winning run stops after 2
  iterations on both sides, but our tolerance is absolute where scikit-learn's is scaled
  by the data's mean variance, which likely lets the slower of the ten runs iterate
  longer (not measured per run).

Usage: bench_ml_ensemble.py [NAME ...]   (environment: THREADS, ROUNDS, BUILD)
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

COLS, QUERY = 50, 10_000
FOREST_ROWS = int(os.environ.get("FOREST_ROWS", "20000"))
BAGGING_ROWS = int(os.environ.get("BAGGING_ROWS", "10000"))
BOOST_ROWS = int(os.environ.get("BOOST_ROWS", "20000"))
HIST_ROWS, KM_ROWS = 100_000, 100_000
CLUSTER_ROWS = {"dbscan": 5000, "agglomerative_ward": 5000, "hdbscan": 5000, "optics": 5000,
                "birch": 5000, "affinity_propagation": 2000, "mean_shift": 2000,
                "spectral_200": 200, "spectral_400": 400, "spectral_800": 800}
DOCS = 50_000


def supervised_arrays(rng, rows):
    x = rng.normal(size=(rows + QUERY, COLS))
    coef = rng.normal(size=COLS)
    # A target with interactions and a step, so that trees have something to find.
    signal = x @ coef + 2.0 * x[:, 0] * x[:, 1] + 3.0 * (x[:, 2] > 0.5)
    y_reg = signal + rng.normal(scale=2.0, size=len(x))
    logits = x @ (0.4 * rng.normal(size=(COLS, 3))) + np.outer(x[:, 0] * x[:, 1], [1.0, 0.0, -1.0])
    y_cls = np.argmax(logits + rng.gumbel(size=logits.shape), axis=1).astype(float)
    return {"x": x[:rows], "q": x[rows:], "y_reg": y_reg[:rows], "y_cls": y_cls[:rows],
            "q_y_reg": y_reg[rows:], "q_y_cls": y_cls[rows:]}


def blobs(rng, rows, cols, centres, spread):
    centre = rng.normal(scale=spread, size=(centres, cols))
    truth = rng.integers(0, centres, size=rows)
    return centre[truth] + rng.normal(size=(rows, cols)), truth


def documents(rng, count):
    letters = np.array(list("abcdefghijklmnopqrstuvwxyz"))
    words = ["".join(rng.choice(letters, size=rng.integers(2, 10))) for _ in range(20_000)]
    weights = 1.0 / np.arange(1, len(words) + 1)  # Zipf-like word frequencies
    weights /= weights.sum()
    lengths = rng.integers(20, 200, size=count)
    picks = rng.choice(len(words), size=int(lengths.sum()), p=weights)
    docs, at = [], 0
    for n in lengths:
        docs.append(" ".join(words[i] for i in picks[at:at + n]) + ".")
        at += n
    return docs


def write_arrays(folder: Path):
    rng = np.random.default_rng(0)
    data = {}
    for group, rows in [("forest", FOREST_ROWS), ("bagging", BAGGING_ROWS), ("boost", BOOST_ROWS),
                        ("hist", HIST_ROWS)]:
        data[group] = supervised_arrays(rng, rows)
        for key, a in data[group].items():
            np.save(folder / f"{group}_{key}.npy", np.ascontiguousarray(a))
    data["km_x"], data["km_truth"] = blobs(rng, KM_ROWS, COLS, 8, 3.0)
    np.save(folder / "km_x.npy", data["km_x"])
    for name, rows in CLUSTER_ROWS.items():
        data["clu_" + name], data["truth_" + name] = blobs(rng, rows, 10, 5, 4.0)
        np.save(folder / f"clu_{name}.npy", data["clu_" + name])
    data["docs"] = documents(rng, DOCS)
    (folder / "docs.txt").write_text("\n".join(data["docs"]) + "\n")
    return data


def entries(threads):
    from sklearn import cluster as cl
    from sklearn import ensemble as en
    from sklearn.feature_extraction import text as tx

    seed = 0
    # name: (factory, kind, group or data key, target)
    table = {
        "random_forest_classifier": (lambda: en.RandomForestClassifier(100, max_features="sqrt", random_state=seed, n_jobs=threads), "cls", "forest", "y_cls"),
        "random_forest_regressor": (lambda: en.RandomForestRegressor(100, max_features="sqrt", random_state=seed, n_jobs=threads), "reg", "forest", "y_reg"),
        "extra_trees_classifier": (lambda: en.ExtraTreesClassifier(100, max_features="sqrt", random_state=seed, n_jobs=threads), "cls", "forest", "y_cls"),
        "extra_trees_regressor": (lambda: en.ExtraTreesRegressor(100, max_features="sqrt", random_state=seed, n_jobs=threads), "reg", "forest", "y_reg"),
        "bagging_classifier": (lambda: en.BaggingClassifier(n_estimators=100, random_state=seed, n_jobs=threads), "cls", "bagging", "y_cls"),
        "bagging_regressor": (lambda: en.BaggingRegressor(n_estimators=100, random_state=seed, n_jobs=threads), "reg", "bagging", "y_reg"),
        "isolation_forest": (lambda: en.IsolationForest(n_estimators=100, contamination=0.1, random_state=seed, n_jobs=threads), "outlier", "forest", "y_reg"),
        "gradient_boosting_regressor": (lambda: en.GradientBoostingRegressor(random_state=seed), "reg", "boost", "y_reg"),
        "dart_regressor": (lambda: en.GradientBoostingRegressor(random_state=seed), "reg", "boost", "y_reg"),
        "gradient_boosting_classifier": (lambda: en.GradientBoostingClassifier(random_state=seed), "cls", "boost", "y_cls"),
        "hist_gradient_boosting_regressor": (lambda: en.HistGradientBoostingRegressor(early_stopping=False), "reg", "hist", "y_reg"),
        "hist_gradient_boosting_classifier": (lambda: en.HistGradientBoostingClassifier(early_stopping=False), "cls", "hist", "y_cls"),
        "kmeans": (lambda: cl.KMeans(8, n_init=10, random_state=seed), "kmeans", "km_x", None),
        "minibatch_kmeans": (lambda: cl.MiniBatchKMeans(8, batch_size=1024, n_init=3, random_state=seed), "kmeans", "km_x", None),
        "dbscan": (lambda: cl.DBSCAN(eps=3.0, min_samples=5, n_jobs=threads), "cluster", "dbscan", None),
        "agglomerative_ward": (lambda: cl.AgglomerativeClustering(5, linkage="ward"), "cluster", "agglomerative_ward", None),
        "hdbscan": (lambda: cl.HDBSCAN(min_cluster_size=5, n_jobs=threads), "cluster", "hdbscan", None),
        "optics": (lambda: cl.OPTICS(min_samples=5, xi=0.05, n_jobs=threads), "cluster", "optics", None),
        "birch": (lambda: cl.Birch(threshold=0.5, branching_factor=50, n_clusters=5), "cluster", "birch", None),
        "affinity_propagation": (lambda: cl.AffinityPropagation(damping=0.5, random_state=seed), "cluster", "affinity_propagation", None),
        "mean_shift": (lambda: cl.MeanShift(bandwidth=2.0, n_jobs=threads), "cluster", "mean_shift", None),
        "count_vectorizer": (lambda: tx.CountVectorizer(), "text", "docs", None),
        "tfidf_vectorizer": (lambda: tx.TfidfVectorizer(), "text", "docs", None),
        "hashing_vectorizer": (lambda: tx.HashingVectorizer(), "text", "docs", None),
    }
    for name in [n for n in CLUSTER_ROWS if n.startswith("spectral")]:
        table[name] = (lambda: cl.SpectralClustering(5, gamma=0.1, random_state=seed, n_jobs=threads), "cluster", name, None)
    return table


def run_sklearn(entry, data):
    make, kind, group, target = entry
    predict = 0.0
    if kind == "text":
        docs = data["docs"]
        vectorizer = make()
        started = time.perf_counter()
        matrix = vectorizer.fit_transform(docs)
        fit = time.perf_counter() - started
        started = time.perf_counter()
        vectorizer.transform(docs)
        predict = time.perf_counter() - started
        return fit, predict, np.array([matrix.shape[0], matrix.shape[1], matrix.nnz, abs(matrix).sum()], dtype=float)
    if kind in ("kmeans", "cluster"):
        x = data[group] if kind == "kmeans" else data["clu_" + group]
        model = make()
        started = time.perf_counter()
        model.fit(x)
        fit = time.perf_counter() - started
        out = np.asarray(model.labels_, dtype=float)
        if kind == "kmeans":
            out = np.append(out, model.inertia_)
        return fit, predict, out
    arrays = data[group]
    started = time.perf_counter()
    model = make().fit(arrays["x"], arrays[target])
    fit = time.perf_counter() - started
    started = time.perf_counter()
    out = model.predict(arrays["q"])
    predict = time.perf_counter() - started
    return fit, predict, np.asarray(out, dtype=float)


def run_ours(exe, folder, name, threads):
    done = subprocess.run([str(exe), str(folder), name, str(threads)], capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"{name}: {done.stderr.strip()}")
    timing = json.loads(done.stdout)
    return timing["fit"], timing["predict"], np.fromfile(folder / f"ours_{name}.f64", dtype="<f8")


def score_and_agreement(entry, data, ours, theirs):
    from sklearn.metrics import accuracy_score, adjusted_rand_score, r2_score

    _, kind, group, target = entry
    if kind == "text":
        gap = float(np.max(np.abs(ours - theirs) / np.maximum(1.0, np.abs(theirs))))
        return ours[2], theirs[2], gap
    if kind == "kmeans":
        truth = data["km_truth"]
        return ours[-1], theirs[-1], adjusted_rand_score(ours[:-1], theirs[:-1])
    if kind == "cluster":
        truth = data["truth_" + group]
        return (adjusted_rand_score(truth, ours), adjusted_rand_score(truth, theirs),
                adjusted_rand_score(ours, theirs))
    truth = data[group]["q_" + target]
    if kind == "outlier":
        return float(np.mean(ours == -1)), float(np.mean(theirs == -1)), float(np.mean(ours != theirs))
    if kind == "cls":
        return accuracy_score(truth, ours), accuracy_score(truth, theirs), float(np.mean(ours != theirs))
    gap = float(np.max(np.abs(ours - theirs)) / max(1.0, float(np.max(np.abs(theirs)))))
    return r2_score(truth, ours), r2_score(truth, theirs), gap


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
    exe = build / "bench" / "bench_ml_ensemble"
    if not exe.exists():
        print(f"bench_ml_ensemble: {exe} not built", file=sys.stderr)
        return 1
    try:
        from threadpoolctl import threadpool_limits
    except ImportError:
        print("bench_ml_ensemble: scikit-learn (with threadpoolctl) is not installed", file=sys.stderr)
        return 1
    threads = int(os.environ.get("THREADS", "1"))
    rounds = int(os.environ.get("ROUNDS", "3"))
    table = entries(threads)
    names = sys.argv[1:] or list(table)
    unknown = [n for n in names if n not in table]
    if unknown:
        print(f"bench_ml_ensemble: unknown {unknown}", file=sys.stderr)
        return 1

    with tempfile.TemporaryDirectory(prefix="ml_bench_ens_") as tmp:
        folder = Path(tmp)
        data = write_arrays(folder)
        print(f"ML ensembles, boosting, clustering, text: {threads} thread(s), median of {rounds}")
        print(f"  {'':<34} {'fit ours':>9} {'fit sk':>9} {'fit x':>6} {'pred ours':>9} {'pred sk':>9} "
              f"{'score ours':>11} {'score sk':>11} {'agree':>8}")
        with threadpool_limits(limits=threads), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for name in names:
                entry = table[name]
                ours_t, theirs_t = [], []
                for r in range(rounds):
                    if r % 2 == 0:
                        ours_t.append(run_ours(exe, folder, name, threads))
                        theirs_t.append(run_sklearn(entry, data))
                    else:
                        theirs_t.append(run_sklearn(entry, data))
                        ours_t.append(run_ours(exe, folder, name, threads))
                fit_o = statistics.median(t[0] for t in ours_t)
                fit_s = statistics.median(t[0] for t in theirs_t)
                pred_o = statistics.median(t[1] for t in ours_t)
                pred_s = statistics.median(t[1] for t in theirs_t)
                score_o, score_s, gap = score_and_agreement(entry, data, ours_t[-1][2], theirs_t[-1][2])
                print(f"  {name:<34} {fit_o:>9.4f} {fit_s:>9.4f} {fit_o / fit_s:>6.2f} {pred_o:>9.4f} {pred_s:>9.4f} "
                      f"{score_o:>11.5g} {score_s:>11.5g} {gap:>8.1e}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
