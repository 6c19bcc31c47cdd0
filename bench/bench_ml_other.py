"""The other estimators, AdaBoost, voting and stacking beside scikit-learn.

The arrays are written once as .npy files. Our side runs in `bench_ml_other`
(bench/ml_other_bench.cpp) on those bytes, one process per entry (reading the files is not
timed); scikit-learn runs in this process. Both sides use the same thread count (THREADS,
default 1): ours through the library's parallel map, scikit-learn's through threadpoolctl and
n_jobs. One run per side and entry.

Sizes (environment overrides in brackets): ROWS x 50 training rows (100,000) and 10,000
query rows for every entry but these: label propagation and spreading LP_ROWS (10,000, 2,000
query rows), the Gaussian process GP_ROWS (2,000, 1,000 query rows), the minimum covariance
determinant MCD_ROWS (100,000). The perceptrons run EPOCHS epochs (10) on both sides with
tol 0, so neither stops early: same architecture (one hidden layer of 100, relu, Adam, batch
200, learning rate 0.001).

Data: "dense" (normal columns, a three-class target from linear logits with Gumbel noise,
a regression target with an interaction), "counts" (Poisson counts with class-specific rates,
for multinomial and Bernoulli naive Bayes), "lp" (the dense rows, 70% of the labels hidden as
-1), "iso" (one column, a monotone target with noise), "cal" (one column of linear decision
values and a binary target), "unit" (the dense rows squashed into [0, 1], for the RBM).

Matched settings: the defaults of both sides, except where noted: GaussianMixture 3
components, random_state 0; the multiclass wrappers over a default LogisticRegression;
LabelPropagation/LabelSpreading with scikit-learn's kernel="knn", n_neighbors 7 (ours weighs
the 7 neighbours' edges by the RBF of gamma 20); CalibratedClassifierCV sigmoid with cv 5
over a LogisticRegression on the one decision column (ours calibrates the column itself, one
calibrator per consecutive chunk, no held-out fold); PLSCanonical and CCA with one component
(one target); AdaBoost 50 stages (stumps; depth-3 regression trees), voting over depths
1, 3, 5 (regressor 2, 3, 5), stacking over depths 3, 5 with a depth-3 meta tree, KFold(5)
unshuffled and stack_method "predict".

Columns: fit and predict (transform) seconds for each side and "fit x", ours over
scikit-learn's. Score: accuracy or R² on the query rows; the mixtures' training mean
log-likelihood; the covariance estimators' trace; the RBM's mean hidden activation on the
query rows. "agree": classifiers the share of differing labels, regressors the largest
prediction difference relative to max(1, |scikit-learn's|), mixtures the relative gap of the
mean log-likelihoods, covariance the largest entry difference relative to the largest entry
(ours rescaled by (n − 1)/n where ours divides by n − 1: empirical and Ledoit-Wolf).

Usage: bench_ml_other.py [NAME ...]   (environment: THREADS, BUILD, ROWS, LP_ROWS, GP_ROWS,
MCD_ROWS, EPOCHS)
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import warnings
from pathlib import Path

import numpy as np

COLS, QUERY = 50, 10_000
ROWS = int(os.environ.get("ROWS", "100000"))
LP_ROWS, LP_QUERY = int(os.environ.get("LP_ROWS", "10000")), 2_000
GP_ROWS, GP_QUERY = int(os.environ.get("GP_ROWS", "2000")), 1_000
MCD_ROWS = int(os.environ.get("MCD_ROWS", "100000"))
EPOCHS = int(os.environ.get("EPOCHS", "10"))


def save_group(folder, name, x, q, **targets):
    np.save(folder / f"{name}_x.npy", np.ascontiguousarray(x, dtype=float))
    np.save(folder / f"{name}_q.npy", np.ascontiguousarray(q, dtype=float))
    for key, value in targets.items():
        np.save(folder / f"{name}_{key}.npy", np.ascontiguousarray(value, dtype=float))


def write_arrays(folder: Path):
    rng = np.random.default_rng(0)
    data = {}
    x = rng.normal(size=(ROWS + QUERY, COLS))
    logits = x @ (0.4 * rng.normal(size=(COLS, 3))) + np.outer(x[:, 0] * x[:, 1], [1.0, 0.0, -1.0])
    y_cls = np.argmax(logits + rng.gumbel(size=logits.shape), axis=1).astype(float)
    y_reg = x @ rng.normal(size=COLS) + 2.0 * x[:, 0] * x[:, 1] + rng.normal(scale=2.0, size=len(x))
    data["dense"] = (x[:ROWS], x[ROWS:], {"y_cls": y_cls[:ROWS], "y_reg": y_reg[:ROWS]},
                     {"y_cls": y_cls[ROWS:], "y_reg": y_reg[ROWS:]})

    rates = rng.gamma(2.0, size=(3, COLS))
    counts = rng.poisson(rates[y_cls.astype(int)]).astype(float)
    data["counts"] = (counts[:ROWS], counts[ROWS:], {"y_cls": y_cls[:ROWS]}, {"y_cls": y_cls[ROWS:]})

    lp_y = y_cls[:LP_ROWS].copy()
    lp_y[rng.random(LP_ROWS) < 0.7] = -1.0
    data["lp"] = (x[:LP_ROWS], x[ROWS:ROWS + LP_QUERY], {"y_cls": lp_y}, {"y_cls": y_cls[ROWS:ROWS + LP_QUERY]})

    gp_x = x[:, :5]  # five columns: a target the RBF can follow at 2,000 rows
    gp_y = np.sin(gp_x[:, 0]) * 2.0 + gp_x[:, 1] * gp_x[:, 2] + rng.normal(scale=0.1, size=len(x))
    data["gp"] = (gp_x[:GP_ROWS], gp_x[ROWS:ROWS + GP_QUERY], {"y_reg": gp_y[:GP_ROWS]},
                  {"y_reg": gp_y[ROWS:ROWS + GP_QUERY]})

    t = rng.uniform(0.0, 10.0, size=(ROWS + QUERY, 1))
    iso_y = np.log1p(t[:, 0]) + rng.normal(scale=0.3, size=len(t))
    data["iso"] = (t[:ROWS], t[ROWS:], {"y_reg": iso_y[:ROWS]}, {"y_reg": iso_y[ROWS:]})

    d = x @ (rng.normal(size=COLS) / np.sqrt(COLS))
    y_bin = (d + rng.logistic(scale=0.5, size=len(d)) > 0.0).astype(float)
    data["cal"] = (d[:ROWS, None], d[ROWS:, None], {"y_cls": y_bin[:ROWS]}, {"y_cls": y_bin[ROWS:]})

    unit = 1.0 / (1.0 + np.exp(-x))
    data["unit"] = (unit[:ROWS], unit[ROWS:], {}, {})
    for name, (train, query, targets, _) in data.items():
        save_group(folder, name, train, query, **targets)
    data["mcd"] = x[:MCD_ROWS]
    np.save(folder / "mcd_x.npy", np.ascontiguousarray(data["mcd"]))
    return data


def entries(threads):
    from sklearn import covariance as cv
    from sklearn import cross_decomposition as cd
    from sklearn import discriminant_analysis as da
    from sklearn import ensemble as en
    from sklearn import gaussian_process as gp
    from sklearn import isotonic as iso
    from sklearn import mixture as mx
    from sklearn import multiclass as mc
    from sklearn import naive_bayes as nb
    from sklearn import neural_network as nn
    from sklearn import semi_supervised as ss
    from sklearn import tree as tr
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.linear_model import LogisticRegression
    from sklearn.model_selection import KFold

    def trees(make, depths):
        return [(f"t{i}", make(max_depth=d)) for i, d in enumerate(depths)]

    mlp = dict(hidden_layer_sizes=(100,), max_iter=EPOCHS, tol=0.0, n_iter_no_change=EPOCHS + 1,
               random_state=0)
    # name: (factory, kind, group, target)
    table = {
        "gaussian_nb": (nb.GaussianNB, "cls", "dense", "y_cls"),
        "multinomial_nb": (nb.MultinomialNB, "cls", "counts", "y_cls"),
        "bernoulli_nb": (nb.BernoulliNB, "cls", "counts", "y_cls"),
        "lda": (da.LinearDiscriminantAnalysis, "cls", "dense", "y_cls"),
        "qda": (da.QuadraticDiscriminantAnalysis, "cls", "dense", "y_cls"),
        "mlp_classifier": (lambda: nn.MLPClassifier(**mlp), "cls", "dense", "y_cls"),
        "mlp_regressor": (lambda: nn.MLPRegressor(**mlp), "reg", "dense", "y_reg"),
        "label_propagation": (lambda: ss.LabelPropagation(kernel="knn", n_neighbors=7, max_iter=1000, n_jobs=threads), "cls", "lp", "y_cls"),
        "label_spreading": (lambda: ss.LabelSpreading(kernel="knn", n_neighbors=7, alpha=0.2, max_iter=1000, n_jobs=threads), "cls", "lp", "y_cls"),
        "one_vs_rest": (lambda: mc.OneVsRestClassifier(LogisticRegression(), n_jobs=threads), "cls", "dense", "y_cls"),
        "one_vs_one": (lambda: mc.OneVsOneClassifier(LogisticRegression(), n_jobs=threads), "cls", "dense", "y_cls"),
        "isotonic": (lambda: iso.IsotonicRegression(out_of_bounds="clip"), "reg", "iso", "y_reg"),
        "calibration": (lambda: CalibratedClassifierCV(LogisticRegression(), method="sigmoid", cv=5), "cls", "cal", "y_cls"),
        "gaussian_process": (lambda: gp.GaussianProcessRegressor(n_restarts_optimizer=5, random_state=0), "reg", "gp", "y_reg"),
        "pls_regression": (lambda: cd.PLSRegression(2), "reg", "dense", "y_reg"),
        "pls_canonical": (lambda: cd.PLSCanonical(1), "reg", "dense", "y_reg"),
        "cca": (lambda: cd.CCA(1), "reg", "dense", "y_reg"),
        "adaboost_classifier": (lambda: en.AdaBoostClassifier(n_estimators=50, random_state=0), "cls", "dense", "y_cls"),
        "adaboost_regressor": (lambda: en.AdaBoostRegressor(n_estimators=50, random_state=0), "reg", "dense", "y_reg"),
        "voting_classifier": (lambda: en.VotingClassifier(trees(tr.DecisionTreeClassifier, [1, 3, 5])), "cls", "dense", "y_cls"),
        "voting_regressor": (lambda: en.VotingRegressor(trees(tr.DecisionTreeRegressor, [2, 3, 5])), "reg", "dense", "y_reg"),
        "stacking_classifier": (lambda: en.StackingClassifier(
            trees(tr.DecisionTreeClassifier, [3, 5]), final_estimator=tr.DecisionTreeClassifier(max_depth=3),
            cv=KFold(5), stack_method="predict"), "cls", "dense", "y_cls"),
        "stacking_regressor": (lambda: en.StackingRegressor(
            trees(tr.DecisionTreeRegressor, [3, 5]), final_estimator=tr.DecisionTreeRegressor(max_depth=3),
            cv=KFold(5)), "reg", "dense", "y_reg"),
    }
    for kind in ("full", "tied", "diag", "spherical"):
        table[f"gmm_{kind}"] = ((lambda k=kind: mx.GaussianMixture(3, covariance_type=k, random_state=0)),
                                "mixture", "dense", None)
    table["rbm"] = (lambda: nn.BernoulliRBM(256, learning_rate=0.1, batch_size=10, n_iter=10, random_state=0),
                    "rbm", "unit", None)
    table["empirical_covariance"] = (cv.EmpiricalCovariance, "cov_n", "dense", None)
    table["ledoit_wolf"] = (cv.LedoitWolf, "cov_n", "dense", None)
    table["graphical_lasso"] = (lambda: cv.GraphicalLasso(alpha=0.01), "cov", "dense", None)
    table["min_cov_det"] = (lambda: cv.MinCovDet(random_state=0), "cov", "mcd", None)
    return table


def timed(call):
    started = time.perf_counter()
    value = call()
    return time.perf_counter() - started, value


def run_sklearn(entry, data):
    make, kind, group, target = entry
    if kind in ("cov", "cov_n"):
        x = data["mcd"] if group == "mcd" else data[group][0]
        fit, model = timed(lambda: make().fit(x))
        return fit, 0.0, model.covariance_.ravel()
    x, q, targets, _ = data[group]
    if kind == "mixture":
        fit, model = timed(lambda: make().fit(x))
        predict, labels = timed(lambda: model.predict(q))
        return fit, predict, np.append(labels.astype(float), model.score(x))
    if kind == "rbm":
        fit, model = timed(lambda: make().fit(x))
        predict, hidden = timed(lambda: model.transform(q))
        return fit, predict, np.array([hidden.mean()])
    fit, model = timed(lambda: make().fit(x, targets[target]))
    predict, out = timed(lambda: model.predict(q))
    return fit, predict, np.asarray(out, dtype=float).ravel()


def run_ours(exe, folder, name, threads):
    done = subprocess.run([str(exe), str(folder), name, str(threads), str(EPOCHS)],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"{name}: {done.stderr.strip()}")
    timing = json.loads(done.stdout)
    return timing["fit"], timing["predict"], np.fromfile(folder / f"ours_{name}.f64", dtype="<f8")


def score_and_agreement(entry, data, ours, theirs):
    from sklearn.metrics import accuracy_score, r2_score

    _, kind, group, target = entry
    if kind in ("cov", "cov_n"):
        p = int(round(np.sqrt(len(theirs))))
        n = len(data["mcd"]) if group == "mcd" else len(data[group][0])
        if kind == "cov_n":
            ours = ours * (n - 1) / n
        gap = float(np.max(np.abs(ours - theirs)) / np.max(np.abs(theirs)))
        return float(np.trace(ours.reshape(p, p))), float(np.trace(theirs.reshape(p, p))), gap
    if kind == "mixture":
        return ours[-1], theirs[-1], abs(ours[-1] - theirs[-1]) / abs(theirs[-1])
    if kind == "rbm":
        return ours[0], theirs[0], abs(ours[0] - theirs[0])
    truth = data[group][3][target]
    if kind == "cls":
        return accuracy_score(truth, ours), accuracy_score(truth, theirs), float(np.mean(ours != theirs))
    gap = float(np.max(np.abs(ours - theirs)) / max(1.0, float(np.max(np.abs(theirs)))))
    return r2_score(truth, ours), r2_score(truth, theirs), gap


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
    exe = build / "bench" / "bench_ml_other"
    if not exe.exists():
        print(f"bench_ml_other: {exe} not built", file=sys.stderr)
        return 1
    try:
        from threadpoolctl import threadpool_limits
    except ImportError:
        print("bench_ml_other: scikit-learn (with threadpoolctl) is not installed", file=sys.stderr)
        return 1
    threads = int(os.environ.get("THREADS", "1"))
    table = entries(threads)
    names = sys.argv[1:] or list(table)
    unknown = [n for n in names if n not in table]
    if unknown:
        print(f"bench_ml_other: unknown {unknown}", file=sys.stderr)
        return 1

    with tempfile.TemporaryDirectory(prefix="ml_bench_other_") as tmp:
        folder = Path(tmp)
        data = write_arrays(folder)
        print(f"ML other estimators, AdaBoost, voting, stacking: {threads} thread(s), one run, "
              f"{ROWS} rows")
        print(f"  {'':<22} {'fit ours':>9} {'fit sk':>9} {'fit x':>6} {'pred ours':>9} {'pred sk':>9} "
              f"{'score ours':>11} {'score sk':>11} {'agree':>8}")
        with threadpool_limits(limits=threads), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for name in names:
                entry = table[name]
                fit_o, pred_o, ours = run_ours(exe, folder, name, threads)
                fit_s, pred_s, theirs = run_sklearn(entry, data)
                score_o, score_s, gap = score_and_agreement(entry, data, ours, theirs)
                print(f"  {name:<22} {fit_o:>9.4f} {fit_s:>9.4f} {fit_o / fit_s:>6.2f} {pred_o:>9.4f} "
                      f"{pred_s:>9.4f} {score_o:>11.5g} {score_s:>11.5g} {gap:>8.1e}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
