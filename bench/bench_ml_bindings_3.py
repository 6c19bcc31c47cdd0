"""The third group of ML classes from Python beside scikit-learn, on the same data: fit,
predict (or transform) and score of every class here with a scikit-learn counterpart at
ROWS x 50 (default 100,000), RandomizedSearchCV over a ridge (20 draws from 30 alphas, 5
folds), StratifiedKFold.split of N labels (default 1,000,000) and TimeSeriesSplit.split of
as many samples.

Affinity propagation, spectral clustering and label propagation take the first SMALL rows
(default 5,000), as their cost grows with the square of the rows; Theil-Sen, dictionary
learning and the isotonic fit the first MEDIUM rows (default 20,000; Theil-Sen's subset
solves and the peer's coordinate-descent coding grow faster than the rows). The text
classes run on DOCS generated documents (default 50,000), the hashing vectorizer with 4,096
columns (dense on our side, as the class returns it). Each entry is timed ROUNDS times
(default 3) and the medians are printed, ours first: seconds of fit, predict/transform and
score per side, "x" our total over scikit-learn's, and "agree" the largest difference of
the outputs relative to max(1, |scikit-learn's|) where both compute the same numbers (for
classifiers the share of rows whose predicted labels differ; "-"
where the algorithms, seeds or hash functions differ, or outputs are defined up to label
permutation). scikit-learn runs single-threaded (threadpoolctl) to match.

Where the time goes (one profiled pass at the default sizes, a shared and loaded machine):
- The binding adds nothing measurable to the estimators: arrays are read in place through
  the frame and results move out of the library.
- PolynomialFeatures.transform filled its row-major result column by column (a cache miss
  per entry); row by row it takes 0.30 s against scikit-learn's 0.35 s at 100,000 x 20
  (2.7 s before). Its columns come in the library's own order; "agree" compares sorted rows.
- LinearRegression (about 1.8x) and RidgeClassifier (about 4x) solve through a thin SVD of
  the centred x whose U (100,000 x 50) is formed explicitly; scikit-learn's lstsq does not
  form it and its ridge classifier takes a Cholesky factor of the 50 x 50 normal
  equations. LogisticRegression is even (about 1.0x). RandomizedSearchCV over the ridge
  (about 2x) is that SVD once per draw and fold (100 solves); scikit-learn's ridge again
  uses Cholesky. These are the library's solvers, not the binding's.
- StratifiedKFold.split and TimeSeriesSplit.split return plain Python lists of int indices
  (as the classes promise), so they pay one int object per index: 0.27 s and 0.13 s against
  0.35 s and 0.12 s for scikit-learn's splits turned into lists (0.09 s as numpy arrays).
- Where the algorithms differ from the peer's, the figures compare different work:
  Theil-Sen's subsets, the tree ensembles' split search (ours 2x to 20x faster), spectral
  clustering's eigensolver, dictionary learning's coder (ours about 500x faster, another
  algorithm), label propagation's graph, the mini-batch k-means schedule (about 4x slower),
  the power transform's lambda search (about 2x), the isotonic fit's interpolation points
  (block midpoints, so predictions inside pooled blocks differ) and the hashed matrix (our
  result is dense, 1.6 GB at the defaults, about 2x scikit-learn's sparse one).
- The GLMs always take the log link: TweedieRegressor is compared at power 1.5 with the
  peer's log link (about 0.9x).

Usage: PYTHONPATH=build/release/python bench_ml_bindings_3.py [NAME ...]
(environment: N, ROWS, SMALL, MEDIUM, DOCS, ROUNDS)
"""
import os
import statistics
import sys
import warnings

import numpy as np
from sklearn import cluster as skcluster
from sklearn import compose as skcompose
from sklearn import covariance as skcov
from sklearn import decomposition as skdec
from sklearn import ensemble as skens
from sklearn import feature_extraction as skfe
from sklearn import isotonic as skiso
from sklearn import linear_model as sklin
from sklearn import model_selection as skms
from sklearn import multiclass as skmulti
from sklearn import neighbors as sknei
from sklearn import preprocessing as skpre
from sklearn import semi_supervised as sksemi
from sklearn import tree as sktree
from sklearn.exceptions import ConvergenceWarning
from sklearn.experimental import enable_iterative_imputer  # noqa: F401
from sklearn import impute as skimpute
from threadpoolctl import threadpool_limits

import verided.ml as vml
from timing import agree, side_by_side, timed

N = int(os.environ.get("N", "1000000"))
ROWS = int(os.environ.get("ROWS", "100000"))
SMALL = int(os.environ.get("SMALL", "5000"))
MEDIUM = int(os.environ.get("MEDIUM", "20000"))
DOCS = int(os.environ.get("DOCS", "50000"))
ROUNDS = int(os.environ.get("ROUNDS", "3"))

RNG = np.random.default_rng(0)
X = RNG.normal(size=(ROWS, 50))
W = RNG.normal(size=50)
Y_REG = X @ W + 0.1 * RNG.normal(size=ROWS)
Y_POS = np.exp(0.05 * Y_REG)
Y_CLS = (X[:, 0] + X[:, 1] > 0).astype(float)
Y_MULTI = (np.digitize(X[:, 0] + X[:, 1], [-1.0, 0.0, 1.0])).astype(float)
HOLES = np.where(RNG.random(X.shape) < 0.05, np.nan, X)
COUNTS = RNG.poisson(lam=2.0, size=(ROWS, 50)).astype(float)
WORDS = np.array([f"w{i:04d}" for i in range(2000)])
CORPUS = [" ".join(RNG.choice(WORDS, size=20)) for _ in range(DOCS)]
TREES = [(5, 2), (8, 2), (10, 2)]


def report(name, a, b, similarity):
    side_by_side(name, a, b, similarity, width=22)


def sk_trees(kind):
    make = sktree.DecisionTreeRegressor if kind == "reg" else sktree.DecisionTreeClassifier
    return [(f"t{i}", make(max_depth=d, min_samples_split=s, random_state=0)) for i, (d, s) in enumerate(TREES)]


# name -> (ours, theirs, x, y, kind, comparable); kind: "reg"/"cls" (fit, predict, score),
# "tr" (fit, transform), "text" (fit, transform of documents), "clu" (fit_predict),
# "fit" (fit only, then covariance_ is compared), "semi" (fit, predict, score on partly
# unlabelled targets); comparable "sorted": the same output columns in another order.
def entries():
    s, m = slice(0, SMALL), slice(0, MEDIUM)
    semi = Y_CLS[s].copy()
    semi[1::10] = -1.0
    x_iso = X[m, :1].copy()
    y_iso = x_iso[:, 0] + 0.3 * RNG.normal(size=len(x_iso))
    return {
        "LinearRegression": (lambda: vml.LinearRegression(), lambda: sklin.LinearRegression(), X, Y_REG, "reg", True),
        "RidgeClassifier": (lambda: vml.RidgeClassifier(), lambda: sklin.RidgeClassifier(), X, Y_CLS, "cls", True),
        "LogisticRegression": (lambda: vml.LogisticRegression(), lambda: sklin.LogisticRegression(), X, Y_CLS, "cls",
                               True),
        "RANSACRegressor": (lambda: vml.RANSACRegressor(), lambda: sklin.RANSACRegressor(random_state=0), X, Y_REG,
                            "reg", False),
        "TheilSenRegressor": (lambda: vml.TheilSenRegressor(), lambda: sklin.TheilSenRegressor(random_state=0),
                              X[m], Y_REG[m], "reg", False),
        "PoissonRegressor": (lambda: vml.PoissonRegressor(alpha=1e-4), lambda: sklin.PoissonRegressor(alpha=1e-4),
                             X, Y_POS, "reg", True),
        # The library's GLMs always take the log link; the peer's is chosen to match.
        "TweedieRegressor": (lambda: vml.TweedieRegressor(power=1.5, alpha=1e-4),
                             lambda: sklin.TweedieRegressor(power=1.5, alpha=1e-4, link="log"), X, Y_POS, "reg",
                             True),
        "IsotonicRegression": (lambda: vml.IsotonicRegression(), lambda: skiso.IsotonicRegression(out_of_bounds="clip"),
                               x_iso, y_iso, "reg", True),
        "LabelPropagation": (lambda: vml.LabelPropagation(),
                             lambda: sksemi.LabelPropagation(kernel="knn", n_neighbors=7, max_iter=30, tol=1e-3),
                             X[s, :10], semi, "semi", False),
        "OneVsOneClassifier": (lambda: vml.OneVsOneClassifier(vml.LogisticRegression()),
                               lambda: skmulti.OneVsOneClassifier(sklin.LogisticRegression()), X, Y_MULTI, "cls",
                               False),
        "PolynomialFeatures": (lambda: vml.PolynomialFeatures(), lambda: skpre.PolynomialFeatures(), X[:, :20], None,
                               "tr", "sorted"),
        "PowerTransformer": (lambda: vml.PowerTransformer(), lambda: skpre.PowerTransformer(), X, None, "tr", False),
        "IterativeImputer": (lambda: vml.IterativeImputer(), lambda: skimpute.IterativeImputer(random_state=0),
                             HOLES, None, "tr", False),
        "TfidfTransformer": (lambda: vml.TfidfTransformer(), lambda: skfe.text.TfidfTransformer(), COUNTS, None,
                             "tr", True),
        "TfidfVectorizer": (lambda: vml.TfidfVectorizer(), lambda: skfe.text.TfidfVectorizer(), CORPUS, None, "text",
                            True),
        "HashingVectorizer": (lambda: vml.HashingVectorizer(n_features=4096),
                              lambda: skfe.text.HashingVectorizer(n_features=4096), CORPUS, None, "text", False),
        "BaggingRegressor": (lambda: vml.BaggingRegressor(random_state=0),
                             lambda: skens.BaggingRegressor(random_state=0), X, Y_REG, "reg", False),
        "BaggingClassifier": (lambda: vml.BaggingClassifier(random_state=0),
                              lambda: skens.BaggingClassifier(random_state=0), X, Y_CLS, "cls", False),
        "AdaBoostRegressor": (lambda: vml.AdaBoostRegressor(random_state=0),
                              lambda: skens.AdaBoostRegressor(sktree.DecisionTreeRegressor(max_depth=3), random_state=0),
                              X, Y_REG, "reg", False),
        "AdaBoostClassifier": (lambda: vml.AdaBoostClassifier(random_state=0),
                               lambda: skens.AdaBoostClassifier(random_state=0), X, Y_CLS, "cls", False),
        "ExtraTreesRegressor": (lambda: vml.ExtraTreesRegressor(n_estimators=10, random_state=0),
                                lambda: skens.ExtraTreesRegressor(n_estimators=10, random_state=0), X, Y_REG, "reg",
                                False),
        "StackingRegressor": (lambda: vml.StackingRegressor(estimators=TREES[:2], final_estimator=(3, 2)),
                              lambda: skens.StackingRegressor(sk_trees("reg")[:2], sktree.DecisionTreeRegressor(
                                  max_depth=3), cv=5), X, Y_REG, "reg", False),
        "StackingClassifier": (lambda: vml.StackingClassifier(estimators=TREES[:2], final_estimator=(3, 2)),
                               lambda: skens.StackingClassifier(sk_trees("cls")[:2], sktree.DecisionTreeClassifier(
                                   max_depth=3), cv=5), X, Y_CLS, "cls", False),
        "VotingClassifier": (lambda: vml.VotingClassifier(estimators=TREES),
                             lambda: skens.VotingClassifier(sk_trees("cls")), X, Y_CLS, "cls", False),
        "VotingRegressor": (lambda: vml.VotingRegressor(estimators=TREES),
                            lambda: skens.VotingRegressor(sk_trees("reg")), X, Y_REG, "reg", False),
        "MiniBatchKMeans": (lambda: vml.MiniBatchKMeans(random_state=0),
                            lambda: skcluster.MiniBatchKMeans(n_init=1, random_state=0), X, None, "clu", False),
        "SpectralClustering": (lambda: vml.SpectralClustering(n_clusters=3, random_state=0),
                               lambda: skcluster.SpectralClustering(n_clusters=3, gamma=1.0, random_state=0),
                               X[s, :5], None, "clu", False),
        "AffinityPropagation": (lambda: vml.AffinityPropagation(), lambda: skcluster.AffinityPropagation(random_state=0),
                                X[s, :5], None, "clu", False),
        "DictionaryLearning": (lambda: vml.DictionaryLearning(n_components=5, max_iter=20, random_state=0),
                               lambda: skdec.DictionaryLearning(n_components=5, max_iter=20, random_state=0),
                               X[m], None, "tr", False),
        "EmpiricalCovariance": (lambda: vml.EmpiricalCovariance(), lambda: skcov.EmpiricalCovariance(), X, None,
                                "fit", True),
        "NearestCentroid": (lambda: vml.NearestCentroid(), lambda: sknei.NearestCentroid(), X, Y_CLS, "cls", True),
    }


def dense(out):
    return out.toarray() if hasattr(out, "toarray") else out


def run_one(make, x, y, kind):
    est = make()
    if kind == "fit":
        t_fit, _ = timed(lambda: est.fit(x))
        return (t_fit, 0.0, 0.0), est.covariance_
    if kind == "clu":
        t_fit, out = timed(lambda: est.fit_predict(x))
        return (t_fit, 0.0, 0.0), out
    if kind in ("tr", "text"):
        t_fit, _ = timed(lambda: est.fit(x))
        t_tr, out = timed(lambda: est.transform(x))
        # The hashed matrix is 1.6 GB dense at the default sizes: compare its first rows only.
        return (t_fit, t_tr, 0.0), dense(out[:1000]) if kind == "text" else dense(out)
    t_fit, _ = timed(lambda: est.fit(x, y))
    t_pred, out = timed(lambda: est.predict(x))
    t_score, _ = timed(lambda: est.score(x, y))
    return (t_fit, t_pred, t_score), np.ravel(out)


def bench_class(name, ours, theirs, x, y, kind, comparable):
    ours_runs, theirs_runs = [], []
    for i in range(ROUNDS):
        order = [(ours, ours_runs), (theirs, theirs_runs)]
        for make, sink in order if i % 2 == 0 else order[::-1]:
            sink.append(run_one(make, x, y, kind))
    med = lambda runs: [statistics.median(r[0][k] for r in runs) for k in range(3)]  # noqa: E731
    similarity = None
    if comparable:
        a, b = ours_runs[0][1], theirs_runs[0][1]
        if comparable == "sorted":  # the same columns in another order
            a, b = np.sort(a, axis=1), np.sort(b, axis=1)
        similarity = float(np.mean(np.asarray(a) != np.asarray(b))) if kind == "cls" else agree(a, b)
    report(name, med(ours_runs), med(theirs_runs), similarity)


def bench_search(selected):
    if selected and "RandomizedSearchCV" not in selected:
        return
    alphas = [0.01 * 1.5 ** k for k in range(30)]
    runs = {"ours": [], "theirs": []}
    best = {}
    for _ in range(ROUNDS):
        for side, make in (
                ("ours", lambda: vml.RandomizedSearchCV(vml.Ridge(), {"alpha": alphas}, n_iter=20, scoring="r2", cv=5,
                                                        random_state=0)),
                ("theirs", lambda: skms.RandomizedSearchCV(sklin.Ridge(), {"alpha": alphas}, n_iter=20, scoring="r2",
                                                           cv=5, random_state=0))):
            search = make()
            t_fit, _ = timed(lambda: search.fit(X, Y_REG))
            t_pred, _ = timed(lambda: search.predict(X))
            runs[side].append((t_fit, t_pred, 0.0))
            best[side] = search.best_score_() if callable(search.best_score_) else search.best_score_
    med = lambda r: [statistics.median(t[k] for t in r) for k in range(3)]  # noqa: E731
    report("RandomizedSearchCV", med(runs["ours"]), med(runs["theirs"]), abs(best["ours"] - best["theirs"]))


def bench_splitters(selected):
    labels = RNG.integers(0, 3, size=N).astype(float)
    if not selected or "StratifiedKFold" in selected:
        a = [timed(lambda: vml.StratifiedKFold(n_splits=5).split(labels))[0] for _ in range(ROUNDS)]
        b = [timed(lambda: [(tr.tolist(), te.tolist()) for tr, te in
                            skms.StratifiedKFold(n_splits=5).split(np.zeros(N), labels)])[0] for _ in range(ROUNDS)]
        c = [timed(lambda: list(skms.StratifiedKFold(n_splits=5).split(np.zeros(N), labels)))[0]
             for _ in range(ROUNDS)]
        report("StratifiedKFold.split", [statistics.median(a), 0.0, 0.0], [statistics.median(b), 0.0, 0.0], None)
        print(f"{'':<22} (scikit-learn's numpy index arrays without list conversion: {statistics.median(c):.4f} s)")
    if not selected or "TimeSeriesSplit" in selected:
        a = [timed(lambda: vml.TimeSeriesSplit(n_splits=5).split(N))[0] for _ in range(ROUNDS)]
        b = [timed(lambda: [(tr.tolist(), te.tolist()) for tr, te in
                            skms.TimeSeriesSplit(n_splits=5).split(np.zeros(N))])[0] for _ in range(ROUNDS)]
        report("TimeSeriesSplit.split", [statistics.median(a), 0.0, 0.0], [statistics.median(b), 0.0, 0.0], None)


def main():
    selected = set(sys.argv[1:])
    warnings.filterwarnings("ignore", category=ConvergenceWarning)
    warnings.filterwarnings("ignore", category=FutureWarning)
    print(f"classes on {ROWS} x 50 (small {SMALL}, medium {MEDIUM}, documents {DOCS}); splitters on {N} labels; "
          f"rounds {ROUNDS}; seconds: fit, predict/transform, score")
    with threadpool_limits(1):
        for name, entry in entries().items():
            if not selected or name in selected:
                bench_class(name, *entry)
        bench_search(selected)
        bench_splitters(selected)


if __name__ == "__main__":
    main()
