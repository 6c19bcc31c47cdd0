"""The first group of ML classes from Python beside scikit-learn, on the same arrays: fit,
predict (or transform) and score of every class that has a scikit-learn counterpart,
GridSearchCV over ten ridge-like alphas with 5 folds, a three-step Pipeline, a FeatureUnion,
cross_val_score, and predict of one row.

Arrays: ROWS x 50 (default 100,000) float64 training rows; the kernel and neighbour classes
(kernel PCA, Nystroem, one-class SVM, mean shift, KNN imputer, minimum covariance
determinant) take the first SMALL rows (default 2,000), as their cost grows with the square
of the rows on both sides. Each entry is timed ROUNDS times (default 3) and the medians are
printed, ours first: seconds of fit, predict and score per side, "x" our total over
scikit-learn's, and "agree" the largest difference of the outputs relative to
max(1, |scikit-learn's|) where both compute the same numbers ("-" where they are defined
only up to sign, seed or the library's own penalty scaling). The one-row line prints the
per-call microseconds of predict on a single row for both sides and their ratio.

Composites hold registered Python transformers through the estimator adapter; they run on
the calling thread. scikit-learn runs single-threaded (threadpoolctl) to match.

Where the time goes (one round, 100,000 x 50, a shared and loaded machine):
- The binding adds nothing measurable: arrays are read in place and results move out of the
  library; one-row predict costs about 4 us against scikit-learn's 180 us.
- Perceptron (32x) and LinearSVC (14x) are the library's fits: the perceptron runs its epochs
  to max_iter at this tol, LinearSVC's coordinate descent takes more passes than liblinear's;
  LinearSVR is 5x faster. Kernel PCA takes every eigenpair of the n x n kernel (27x at 2,000
  rows), as bench_ml_preprocessing.py describes.
- Pipeline and FeatureUnion of registered Python transformers copy each step's input into a
  new numpy array and its output back into the library (two copies per step beside the
  user's own work), about 3x scikit-learn's StandardScaler chain.

Usage: PYTHONPATH=build/release/python bench_ml_bindings_1.py [NAME ...]
(environment: ROWS, SMALL, ROUNDS)
"""
import os
import statistics
import sys

import numpy as np
from sklearn import covariance as skcov
from sklearn import cluster as skcluster
from sklearn import decomposition as skdec
from sklearn import feature_selection as skfs
from sklearn import impute as skimpute
from sklearn import kernel_approximation as skka
from sklearn import linear_model as sklin
from sklearn import model_selection as skms
from sklearn import naive_bayes as sknb
from sklearn import neural_network as sknn
from sklearn import pipeline as skpipe
from sklearn import preprocessing as skpre
from sklearn import svm as sksvm
from threadpoolctl import threadpool_limits

import verided.ml as vml
from timing import agree, side_by_side, timed

ROWS = int(os.environ.get("ROWS", "100000"))
SMALL = int(os.environ.get("SMALL", "2000"))
ROUNDS = int(os.environ.get("ROUNDS", "3"))

RNG = np.random.default_rng(0)
X = RNG.normal(size=(ROWS, 50))
W = RNG.normal(size=50)
Y_REG = X @ W + 0.1 * RNG.normal(size=ROWS)
Y_CLS = (X[:, 0] + X[:, 1] > 0).astype(float)
Y_BIN = (X > 0).astype(float)


def report(name, a, b, similarity):
    side_by_side(name, a, b, similarity, width=16)


class Scale:
    def fit(self, x, y=None):
        self.m, self.s = x.mean(axis=0), x.std(axis=0)
        return self

    def transform(self, x):
        return (x - self.m) / self.s


class Square:
    def fit(self, x, y=None):
        return self

    def transform(self, x):
        return x[:, :10] ** 2


vml.register_py_estimator(Scale)
vml.register_py_estimator(Square)


# name -> (ours, theirs, x, y, kind, comparable); kind: "reg", "cls" (predict and score),
# "tr" (fit and transform), "fit" (fit only, compare an attribute).
def entries():
    n = X[:SMALL]
    return {
        "ElasticNet": (lambda: vml.ElasticNet(alpha=1.0), lambda: sklin.ElasticNet(alpha=1.0 / ROWS, tol=1e-4), X, Y_REG, "reg", True),
        "Perceptron": (lambda: vml.Perceptron(), lambda: sklin.Perceptron(random_state=42), X, Y_CLS, "cls", False),
        "LinearSVC": (lambda: vml.LinearSVC(), lambda: sksvm.LinearSVC(), X, Y_CLS, "cls", False),
        "LinearSVR": (lambda: vml.LinearSVR(), lambda: sksvm.LinearSVR(), X, Y_REG, "reg", False),
        "OneClassSVM": (lambda: vml.OneClassSVM(), lambda: sksvm.OneClassSVM(), n, Y_CLS[:SMALL], "cls-fit", False),
        "BernoulliNB": (lambda: vml.BernoulliNB(), lambda: sknb.BernoulliNB(), Y_BIN, Y_CLS, "cls", True),
        "GaussianNB": (lambda: vml.GaussianNB(), lambda: sknb.GaussianNB(), X, Y_CLS, "cls", True),
        "KernelPCA": (lambda: vml.KernelPCA(n_components=5), lambda: skdec.KernelPCA(n_components=5, kernel="rbf"), n, None, "tr", False),
        "SparsePCA": (lambda: vml.SparsePCA(n_components=5, random_state=0), lambda: skdec.SparsePCA(n_components=5, random_state=0), n, None, "tr", False),
        "RBFSampler": (lambda: vml.RBFSampler(random_state=0), lambda: skka.RBFSampler(random_state=0), X, None, "tr", False),
        "Nystroem": (lambda: vml.Nystroem(random_state=0), lambda: skka.Nystroem(random_state=0), n, None, "tr", False),
        "BernoulliRBM": (lambda: vml.BernoulliRBM(n_components=16, random_state=0),
                         lambda: sknn.BernoulliRBM(n_components=16, random_state=0), Y_BIN[:SMALL * 5], None, "tr", False),
        "Normalizer": (lambda: vml.Normalizer(), lambda: skpre.Normalizer(), X, None, "tr", True),
        "Binarizer": (lambda: vml.Binarizer(), lambda: skpre.Binarizer(), X, None, "tr", True),
        "KNNImputer": (lambda: vml.KNNImputer(), lambda: skimpute.KNNImputer(), holes(n), None, "tr", False),
        "SelectKBest": (lambda: vml.SelectKBest(k=10), lambda: skfs.SelectKBest(k=10), X, Y_CLS, "tr", True),
        "MeanShift": (lambda: vml.MeanShift(bandwidth=8.0), lambda: skcluster.MeanShift(bandwidth=8.0), n[:, :5], None, "fit", False),
        "LedoitWolf": (lambda: vml.LedoitWolf(), lambda: skcov.LedoitWolf(), X, None, "fit", False),
        "MinCovDet": (lambda: vml.MinCovDet(random_state=0), lambda: skcov.MinCovDet(random_state=0), n[:, :10], None, "fit", False),
    }


def holes(x):
    x = x.copy()
    x[np.random.default_rng(1).random(x.shape) < 0.05] = np.nan
    return x


def run_estimator(make, x, y, kind):
    est = make()
    t_fit, _ = timed(lambda: est.fit(x, y) if y is not None else est.fit(x))
    t_pred, pred = timed(lambda: est.predict(x))
    t_score = 0.0
    if kind in ("reg", "cls"):
        t_score, _ = timed(lambda: est.score(x, y))
    return (t_fit, t_pred, t_score), pred


def run_transformer(make, x, y, kind):
    est = make()
    if kind == "fit":
        t_fit, _ = timed(lambda: est.fit(x))
        return (t_fit, 0.0, 0.0), None
    t_fit, _ = timed(lambda: est.fit(x, y) if y is not None else est.fit(x))
    t_tr, out = timed(lambda: est.transform(x))
    return (t_fit, t_tr, 0.0), out


def median_times(runs):
    return [statistics.median(r[i] for r in runs) for i in range(3)]


def bench_class(name, ours, theirs, x, y, kind, comparable):
    runner = run_transformer if kind in ("tr", "fit") else run_estimator
    ours_runs, theirs_runs = [], []
    for i in range(ROUNDS):
        order = [(ours, ours_runs), (theirs, theirs_runs)]
        for make, sink in order if i % 2 == 0 else order[::-1]:
            sink.append(runner(make, x, y, kind))
    a, b = median_times([r[0] for r in ours_runs]), median_times([r[0] for r in theirs_runs])
    similarity = agree(ours_runs[0][1], theirs_runs[0][1]) if comparable and ours_runs[0][1] is not None else None
    report(name, a, b, similarity)


def bench_composites(selected):
    alphas = [0.01 * 3 ** k for k in range(10)]
    cases = {
        "GridSearchCV": (
            lambda: vml.GridSearchCV(vml.ElasticNet(), {"alpha": alphas}, scoring="r2", cv=5),
            lambda: skms.GridSearchCV(sklin.ElasticNet(), {"alpha": [a / ROWS for a in alphas]}, scoring="r2", cv=5),
            True),
        "Pipeline": (
            lambda: vml.Pipeline([("scale", Scale()), ("square", Scale()), ("model", vml.ElasticNet())]),
            lambda: skpipe.Pipeline([("scale", skpre.StandardScaler()), ("square", skpre.StandardScaler()),
                                     ("model", sklin.ElasticNet(alpha=1.0 / ROWS))]),
            True),
    }
    for name, (ours, theirs, supervised) in cases.items():
        if selected and name not in selected:
            continue
        runs = {"ours": [], "theirs": []}
        for _ in range(ROUNDS):
            for side, make in (("ours", ours), ("theirs", theirs)):
                est = make()
                t_fit, _ = timed(lambda: est.fit(X, Y_REG))
                t_pred, _ = timed(lambda: est.predict(X))
                runs[side].append((t_fit, t_pred, 0.0))
        report(name, median_times(runs["ours"]), median_times(runs["theirs"]), None)
    if not selected or "FeatureUnion" in selected:
        runs = {"ours": [], "theirs": []}
        for _ in range(ROUNDS):
            u = vml.FeatureUnion([("scale", Scale()), ("square", Square())])
            t_fit, out = timed(lambda: u.fit_transform(X))
            t_tr, _ = timed(lambda: u.transform(X))
            runs["ours"].append((t_fit, t_tr, 0.0))
            s = skpipe.FeatureUnion([("scale", skpre.StandardScaler()), ("square", skpre.FunctionTransformer(lambda v: v[:, :10] ** 2))])
            t_fit, _ = timed(lambda: s.fit_transform(X))
            t_tr, _ = timed(lambda: s.transform(X))
            runs["theirs"].append((t_fit, t_tr, 0.0))
        report("FeatureUnion", median_times(runs["ours"]), median_times(runs["theirs"]), None)
    if not selected or "cross_val_score" in selected:
        a = [timed(lambda: vml.cross_val_score(vml.ElasticNet(), X, Y_REG, cv=5, scoring="r2"))[0] for _ in range(ROUNDS)]
        b = [timed(lambda: skms.cross_val_score(sklin.ElasticNet(alpha=1.0 / ROWS), X, Y_REG, cv=5, scoring="r2"))[0]
             for _ in range(ROUNDS)]
        report("cross_val_score", [statistics.median(a), 0.0, 0.0], [statistics.median(b), 0.0, 0.0], None)
    if not selected or "one_row" in selected:
        ours, theirs = vml.ElasticNet(), sklin.ElasticNet(alpha=1.0 / ROWS)
        ours.fit(X, Y_REG)
        theirs.fit(X, Y_REG)
        row = X[:1]
        calls = 20000
        t_ours, _ = timed(lambda: [ours.predict(row) for _ in range(calls)])
        t_theirs, _ = timed(lambda: [theirs.predict(row) for _ in range(calls)])
        print(f"one-row predict  ours {t_ours / calls * 1e6:8.2f} us   sklearn {t_theirs / calls * 1e6:8.2f} us"
              f"   ratio {t_ours / t_theirs:6.3f}", flush=True)


def main():
    selected = set(sys.argv[1:])
    print(f"rows {ROWS} x 50 (small {SMALL}), rounds {ROUNDS}; seconds: fit, predict/transform, score")
    with threadpool_limits(1):
        for name, entry in entries().items():
            if not selected or name in selected:
                bench_class(name, *entry)
        bench_composites(selected)


if __name__ == "__main__":
    main()
