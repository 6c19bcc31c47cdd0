"""The fourth group of ML classes from Python beside scikit-learn, on the same arrays: fit,
predict (or transform, fit_predict) and score of every class of the group with a
scikit-learn counterpart at ROWS x 50 (default 100,000), the kernel SVMs at KERNEL rows
(default 20,000), t-SNE, the density clusterers and agglomerative clustering at SMALL rows
(default 5,000), the Gaussian process at GP rows (default 2,000), and AutoMl.classify beside
a scikit-learn loop of grid searches over the same candidates and grids at AUTOML rows
(default 5,000; 5 shuffled folds).

Each entry is timed ROUNDS times (default 1: one profiled pass) and the medians printed,
ours first: seconds of fit, predict and score per side, "x" our total over scikit-learn's,
and "score" both sides' score (accuracy, R², or the adjusted Rand index against the other
side's labels for the clusterers; "-" where outputs agree only up to seed or sign).
scikit-learn runs single-threaded (threadpoolctl); ours runs as built.

Usage: PYTHONPATH=build/release/python bench_ml_bindings_4.py [NAME ...]
(environment: ROWS, KERNEL, SMALL, GP, AUTOML, ROUNDS)
"""
import os
import statistics
import sys
import time
import warnings

import numpy as np
from sklearn import cluster as skcl
from sklearn import cross_decomposition as skcd
from sklearn import decomposition as skdec
from sklearn import discriminant_analysis as skda
from sklearn import ensemble as skens
from sklearn import gaussian_process as skgp
from sklearn import linear_model as sklin
from sklearn import manifold as skman
from sklearn import model_selection as skms
from sklearn import naive_bayes as sknb
from sklearn import neighbors as sknb_
from sklearn import preprocessing as skpre
from sklearn import svm as sksvm
from sklearn import tree as sktree
from sklearn.exceptions import ConvergenceWarning
from sklearn.metrics import adjusted_rand_score
from threadpoolctl import threadpool_limits

import verided.ml as vml

ROWS = int(os.environ.get("ROWS", "100000"))
KERNEL = int(os.environ.get("KERNEL", "20000"))
SMALL = int(os.environ.get("SMALL", "5000"))
GP = int(os.environ.get("GP", "2000"))
AUTOML = int(os.environ.get("AUTOML", "5000"))
ROUNDS = int(os.environ.get("ROUNDS", "1"))

RNG = np.random.default_rng(0)
X = RNG.normal(size=(ROWS, 50))
W = RNG.normal(size=50)
Y_REG = X @ W + 0.1 * RNG.normal(size=ROWS)
Y_CLS = (X[:, 0] + X[:, 1] > 0).astype(float)
Y_MULTI = (X[:, 0] > 0).astype(float) + (X[:, 1] > 0.5)
CENTRES = RNG.normal(scale=6.0, size=(4, 50))
BLOBS = CENTRES[RNG.integers(0, 4, size=SMALL)] + RNG.normal(size=(SMALL, 50))


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


def part(a, rows):
    return a[:rows]


def report(name, a, b, scores):
    ratio = sum(a) / max(sum(b), 1e-12)
    score_text = "-" if scores is None else f"{scores[0]:.4f} / {scores[1]:.4f}"
    print(f"{name:<32} ours {a[0]:8.3f} {a[1]:8.3f} {a[2]:8.3f}   sklearn {b[0]:8.3f} {b[1]:8.3f} {b[2]:8.3f}"
          f"   x {ratio:6.2f}   score {score_text}", flush=True)


def supervised(kind, ours, theirs, rows, y, x=None):
    return (kind, ours, theirs, part(X if x is None else x, rows), part(y, rows))


# name -> (kind, ours, theirs, x, y); kind: "sup" (fit, predict, score), "tr" (fit,
# transform), "clu" (fit_predict), "emb" (fit_transform).
def entries():
    sup = lambda ours, theirs, rows=ROWS, y=Y_CLS: supervised("sup", ours, theirs, rows, y)  # noqa: E731
    reg = lambda ours, theirs, rows=ROWS: supervised("sup", ours, theirs, rows, Y_REG)  # noqa: E731
    return {
        "DecisionTreeClassifier": sup(lambda: vml.DecisionTreeClassifier(max_depth=10),
                                      lambda: sktree.DecisionTreeClassifier(max_depth=10)),
        "DecisionTreeRegressor": reg(lambda: vml.DecisionTreeRegressor(max_depth=10),
                                     lambda: sktree.DecisionTreeRegressor(max_depth=10)),
        "RandomForestClassifier": sup(lambda: vml.RandomForestClassifier(50, max_depth=10, random_state=0),
                                      lambda: skens.RandomForestClassifier(50, max_depth=10, random_state=0)),
        "RandomForestRegressor": reg(lambda: vml.RandomForestRegressor(50, max_depth=10, random_state=0),
                                     lambda: skens.RandomForestRegressor(50, max_depth=10, random_state=0)),
        "ExtraTreesClassifier": sup(lambda: vml.ExtraTreesClassifier(50, max_depth=10, random_state=0),
                                    lambda: skens.ExtraTreesClassifier(50, max_depth=10, random_state=0)),
        "GradientBoostingClassifier": sup(lambda: vml.GradientBoostingClassifier(50),
                                          lambda: skens.GradientBoostingClassifier(n_estimators=50)),
        "GradientBoostingRegressor": reg(lambda: vml.GradientBoostingRegressor(50),
                                         lambda: skens.GradientBoostingRegressor(n_estimators=50)),
        "HistGradientBoostingClassifier": sup(lambda: vml.HistGradientBoostingClassifier(),
                                              lambda: skens.HistGradientBoostingClassifier(early_stopping=False)),
        "HistGradientBoostingRegressor": reg(lambda: vml.HistGradientBoostingRegressor(),
                                             lambda: skens.HistGradientBoostingRegressor(early_stopping=False)),
        "Ridge": reg(lambda: vml.Ridge(), lambda: sklin.Ridge()),
        "Lasso": reg(lambda: vml.Lasso(alpha=0.01), lambda: sklin.Lasso(alpha=0.01)),
        "SVC": sup(lambda: vml.SVC(), lambda: sksvm.SVC(gamma=1.0 / 50), KERNEL),
        "SVR": reg(lambda: vml.SVR(), lambda: sksvm.SVR(gamma=1.0 / 50), KERNEL),
        "NuSVC": sup(lambda: vml.NuSVC(), lambda: sksvm.NuSVC(gamma=1.0 / 50), KERNEL),
        "NuSVR": reg(lambda: vml.NuSVR(), lambda: sksvm.NuSVR(gamma=1.0 / 50), KERNEL),
        "LinearDiscriminantAnalysis": sup(lambda: vml.LinearDiscriminantAnalysis(),
                                          lambda: skda.LinearDiscriminantAnalysis(), ROWS, Y_MULTI),
        "QuadraticDiscriminantAnalysis": sup(lambda: vml.QuadraticDiscriminantAnalysis(),
                                             lambda: skda.QuadraticDiscriminantAnalysis(), ROWS, Y_MULTI),
        "GaussianProcessRegressor": reg(lambda: vml.GaussianProcessRegressor(n_restarts_optimizer=0, random_state=0),
                                        lambda: skgp.GaussianProcessRegressor(normalize_y=False), GP),
        "CCA": reg(lambda: vml.CCA(n_components=1), lambda: skcd.CCA(n_components=1)),
        "KNeighborsClassifier": sup(lambda: vml.KNeighborsClassifier(), lambda: sknb_.KNeighborsClassifier(), KERNEL),
        "KNeighborsRegressor": reg(lambda: vml.KNeighborsRegressor(), lambda: sknb_.KNeighborsRegressor(), KERNEL),
        "RadiusNeighborsClassifier": sup(lambda: vml.RadiusNeighborsClassifier(9.0),
                                         lambda: sknb_.RadiusNeighborsClassifier(radius=9.0), KERNEL),
        "RadiusNeighborsRegressor": reg(lambda: vml.RadiusNeighborsRegressor(9.0),
                                        lambda: sknb_.RadiusNeighborsRegressor(radius=9.0), KERNEL),
        "OneVsRestClassifier": sup(lambda: vml.OneVsRestClassifier(vml.LogisticRegression()),
                                   lambda: __import__("sklearn.multiclass").multiclass.OneVsRestClassifier(
                                       sklin.LogisticRegression()), ROWS, Y_MULTI),
        "PCA": ("tr", lambda: vml.PCA(n_components=5), lambda: skdec.PCA(n_components=5), X, None),
        "QuantileTransformer": ("tr", lambda: vml.QuantileTransformer(n_quantiles=1000),
                                lambda: skpre.QuantileTransformer(n_quantiles=1000, subsample=ROWS), X, None),
        "KMeans": ("clu", lambda: vml.KMeans(8, random_state=0), lambda: skcl.KMeans(8, n_init=10, random_state=0),
                   X, None),
        "DBSCAN": ("clu", lambda: vml.DBSCAN(eps=9.0, min_samples=10), lambda: skcl.DBSCAN(eps=9.0, min_samples=10),
                   BLOBS, None),
        "HDBSCAN": ("clu", lambda: vml.HDBSCAN(min_cluster_size=20), lambda: skcl.HDBSCAN(min_cluster_size=20),
                    BLOBS, None),
        "OPTICS": ("clu", lambda: vml.OPTICS(min_samples=20), lambda: skcl.OPTICS(min_samples=20), BLOBS, None),
        "AgglomerativeClustering": ("clu", lambda: vml.AgglomerativeClustering(4),
                                    lambda: skcl.AgglomerativeClustering(4), BLOBS, None),
        "Birch": ("clu", lambda: vml.Birch(threshold=8.0, n_clusters=4),
                  lambda: skcl.Birch(threshold=8.0, n_clusters=4), BLOBS, None),
        "TSNE": ("emb", lambda: vml.TSNE(random_state=0), lambda: skman.TSNE(random_state=0, init="random"),
                 BLOBS, None),
    }


def run_one(kind, make, x, y):
    est = make()
    if kind == "sup":
        t_fit, _ = timed(lambda: est.fit(x, y))
        t_pred, out = timed(lambda: est.predict(x))
        t_score, score = timed(lambda: est.score(x, y))
        return (t_fit, t_pred, t_score), out, score
    if kind == "tr":
        t_fit, _ = timed(lambda: est.fit(x))
        t_tr, out = timed(lambda: est.transform(x))
        return (t_fit, t_tr, 0.0), out, None
    if kind == "clu":
        t_fit, out = timed(lambda: est.fit_predict(x))
        return (t_fit, 0.0, 0.0), out, None
    t_fit, out = timed(lambda: est.fit_transform(x))
    return (t_fit, 0.0, 0.0), out, None


def bench_class(name, kind, ours, theirs, x, y):
    ours_runs, theirs_runs = [], []
    for i in range(ROUNDS):
        order = [(ours, ours_runs), (theirs, theirs_runs)]
        for make, sink in order if i % 2 == 0 else order[::-1]:
            sink.append(run_one(kind, make, x, y))
    med = lambda runs: [statistics.median(r[0][k] for r in runs) for k in range(3)]  # noqa: E731
    if kind == "sup":
        scores = (ours_runs[0][2], theirs_runs[0][2])
    elif kind == "clu":
        ari = adjusted_rand_score(theirs_runs[0][1], ours_runs[0][1])
        scores = (ari, 1.0)
    elif kind == "tr" and name == "QuantileTransformer":
        scores = (float(np.max(np.abs(ours_runs[0][1] - theirs_runs[0][1]))), 0.0)
    else:
        scores = None
    report(name, med(ours_runs), med(theirs_runs), scores)


# The candidates and grids the engine's classification search runs, as scikit-learn sees them.
def sklearn_candidates():
    return [
        (sklin.LogisticRegression(max_iter=1000), {"C": [0.01, 0.1, 1.0, 10.0]}),
        (sktree.DecisionTreeClassifier(), {"max_depth": [3, 5, 10, 20]}),
        (skens.RandomForestClassifier(random_state=0), {"n_estimators": [50, 100], "max_depth": [5, 10]}),
        (sknb_.KNeighborsClassifier(), {"n_neighbors": [3, 5, 7]}),
        (sknb.GaussianNB(), {}),
    ]


def bench_automl(selected):
    if selected and "AutoMl" not in selected:
        return
    x, y = part(X, AUTOML), part(Y_CLS, AUTOML)
    t_ours, ranking = timed(lambda: vml.AutoMl.classify(x, y, {"cv_folds": 5, "random_state": 0}))

    def theirs():
        best = []
        folds = skms.KFold(5, shuffle=True, random_state=0)
        for est, grid in sklearn_candidates():
            search = skms.GridSearchCV(est, grid or {}, cv=folds, scoring="accuracy").fit(x, y)
            best.append((search.best_score_, type(est).__name__))
        return max(best)

    t_theirs, best = timed(theirs)
    report("AutoMl.classify", [t_ours, 0.0, 0.0], [t_theirs, 0.0, 0.0], (ranking["best_score"], best[0]))
    print(f"{'':<32} best ours {ranking['best_estimator_name']}, sklearn {best[1]}", flush=True)


def main():
    selected = set(sys.argv[1:])
    warnings.filterwarnings("ignore", category=ConvergenceWarning)
    warnings.filterwarnings("ignore", category=FutureWarning)
    print(f"classes on {ROWS} x 50 (kernel {KERNEL}, small {SMALL}, gp {GP}, automl {AUTOML}); rounds {ROUNDS}; "
          "seconds: fit, predict/transform, score")
    with threadpool_limits(1):
        for name, entry in entries().items():
            if not selected or name in selected:
                bench_class(name, *entry)
        bench_automl(selected)


if __name__ == "__main__":
    main()
