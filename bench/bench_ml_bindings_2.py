"""The second group of ML classes and the ML module functions from Python beside
scikit-learn, on the same arrays: the twenty-five metric functions on N-element arrays
(default 1,000,000), fit/predict (or transform) and score of every class here with a
scikit-learn counterpart at ROWS x 50 (default 100,000; CountVectorizer on DOCS generated
documents, default 50,000; DartRegressor beside scikit-learn's gradient boosting), and
train_test_split of N x 20.

The neighbour-graph and mixture classes (label spreading, Gaussian mixture, graphical lasso)
take the first SMALL rows (default 5,000), as their cost grows faster than the rows. Each
entry is timed ROUNDS times (default 3) and the medians are printed, ours first: seconds of
fit, predict and score per side, "x" our total over scikit-learn's, and "agree" the largest
difference of the outputs relative to max(1, |scikit-learn's|) where both compute the same
numbers ("-" where they are defined only up to sign, seed or initialisation). scikit-learn
runs single-threaded (threadpoolctl) to match.

Usage: PYTHONPATH=build/release/python bench_ml_bindings_2.py [NAME ...]
(environment: N, ROWS, SMALL, DOCS, ROUNDS)
"""
import os
import statistics
import sys
import warnings

import numpy as np
from sklearn import covariance as skcov
from sklearn.exceptions import ConvergenceWarning
from sklearn import cross_decomposition as skcross
from sklearn import decomposition as skdec
from sklearn import ensemble as skens
from sklearn import feature_extraction as skfe
from sklearn import impute as skimpute
from sklearn import linear_model as sklin
from sklearn import metrics as skm
from sklearn import mixture as skmix
from sklearn import model_selection as skms
from sklearn import naive_bayes as sknb
from sklearn import neural_network as sknn
from sklearn import preprocessing as skpre
from sklearn import semi_supervised as sksemi
from threadpoolctl import threadpool_limits

import verided.ml as vml
from timing import agree, side_by_side, timed

N = int(os.environ.get("N", "1000000"))
ROWS = int(os.environ.get("ROWS", "100000"))
SMALL = int(os.environ.get("SMALL", "5000"))
DOCS = int(os.environ.get("DOCS", "50000"))
ROUNDS = int(os.environ.get("ROUNDS", "3"))

RNG = np.random.default_rng(0)
X = RNG.normal(size=(ROWS, 50))
W = RNG.normal(size=50)
Y_REG = X @ W + 0.1 * RNG.normal(size=ROWS)
Y_POS = np.exp(0.05 * Y_REG)
Y_CLS = (X[:, 0] + X[:, 1] > 0).astype(float)
COUNTS = RNG.poisson(lam=2.0, size=(ROWS, 50)).astype(float)
CATS = RNG.integers(0, 8, size=(ROWS, 50)).astype(float)
HOLES = np.where(RNG.random(X.shape) < 0.05, np.nan, X)
WORDS = np.array([f"w{i:04d}" for i in range(2000)])
CORPUS = [" ".join(RNG.choice(WORDS, size=20)) for _ in range(DOCS)]

T_CLS = RNG.integers(0, 2, size=N).astype(float)
P_CLS = np.where(RNG.random(N) < 0.8, T_CLS, 1.0 - T_CLS)
T_REG = RNG.normal(loc=5.0, size=N) ** 2 + 1.0
P_REG = T_REG + RNG.normal(scale=0.5, size=N)
PROB = np.clip(0.7 * T_CLS + 0.3 * RNG.random(N), 1e-6, 1 - 1e-6)
DECISION = 2.0 * PROB - 1.0
T_SIGNED = 2.0 * T_CLS - 1.0


# name -> (ours, theirs, arguments)
METRICS = {
    "accuracy_score": (vml.accuracy_score, skm.accuracy_score, (T_CLS, P_CLS)),
    "precision_score": (vml.precision_score, skm.precision_score, (T_CLS, P_CLS)),
    "recall_score": (vml.recall_score, skm.recall_score, (T_CLS, P_CLS)),
    "f1_score": (vml.f1_score, skm.f1_score, (T_CLS, P_CLS)),
    "r2_score": (vml.r2_score, skm.r2_score, (T_REG, P_REG)),
    "mean_squared_error": (vml.mean_squared_error, skm.mean_squared_error, (T_REG, P_REG)),
    "mean_absolute_error": (vml.mean_absolute_error, skm.mean_absolute_error, (T_REG, P_REG)),
    "root_mean_squared_error": (vml.root_mean_squared_error, skm.root_mean_squared_error, (T_REG, P_REG)),
    "median_absolute_error": (vml.median_absolute_error, skm.median_absolute_error, (T_REG, P_REG)),
    "explained_variance_score": (vml.explained_variance_score, skm.explained_variance_score, (T_REG, P_REG)),
    "max_error": (vml.max_error, skm.max_error, (T_REG, P_REG)),
    "mean_absolute_percentage_error": (vml.mean_absolute_percentage_error, skm.mean_absolute_percentage_error,
                                       (T_REG, P_REG)),
    "mean_squared_log_error": (vml.mean_squared_log_error, skm.mean_squared_log_error, (T_REG, np.abs(P_REG))),
    "confusion_matrix": (vml.confusion_matrix, skm.confusion_matrix, (T_CLS, P_CLS)),
    "matthews_corrcoef": (vml.matthews_corrcoef, skm.matthews_corrcoef, (T_CLS, P_CLS)),
    "cohen_kappa_score": (vml.cohen_kappa_score, skm.cohen_kappa_score, (T_CLS, P_CLS)),
    "log_loss": (vml.log_loss, skm.log_loss, (T_CLS, PROB)),
    "hamming_loss": (vml.hamming_loss, skm.hamming_loss, (T_CLS, P_CLS)),
    "jaccard_score": (vml.jaccard_score, skm.jaccard_score, (T_CLS, P_CLS)),
    "hinge_loss": (vml.hinge_loss, skm.hinge_loss, (T_SIGNED, DECISION)),
    "brier_score_loss": (vml.brier_score_loss, skm.brier_score_loss, (T_CLS, PROB)),
    "zero_one_loss": (vml.zero_one_loss, skm.zero_one_loss, (T_CLS, P_CLS)),
    "balanced_accuracy_score": (vml.balanced_accuracy_score, skm.balanced_accuracy_score, (T_CLS, P_CLS)),
    "roc_auc_score": (vml.roc_auc_score, skm.roc_auc_score, (T_CLS, PROB)),
    "average_precision_score": (vml.average_precision_score, skm.average_precision_score, (T_CLS, PROB)),
}


def report(name, a, b, similarity):
    side_by_side(name, a, b, similarity, width=32)


def bench_metrics(selected):
    for name, (ours, theirs, args) in METRICS.items():
        if selected and name not in selected:
            continue
        a = [timed(lambda: ours(*args)) for _ in range(ROUNDS)]
        b = [timed(lambda: theirs(*args)) for _ in range(ROUNDS)]
        report(name, [statistics.median(t for t, _ in a), 0.0, 0.0], [statistics.median(t for t, _ in b), 0.0, 0.0],
               agree(a[0][1], b[0][1]))


def small(a):
    return a[:SMALL]


# name -> (ours, theirs, x, y, kind, comparable); kind: "reg"/"cls" (fit, predict, score),
# "tr" (fit, transform), "lab" (fit, predict without score), "fit" (fit only).
def entries():
    semi = Y_CLS.copy()
    semi[1::10] = -1.0
    return {
        "SGDClassifier": (lambda: vml.SGDClassifier(), lambda: sklin.SGDClassifier(random_state=42), X, Y_CLS, "cls", False),
        "SGDRegressor": (lambda: vml.SGDRegressor(), lambda: sklin.SGDRegressor(random_state=42), X, Y_REG, "reg", False),
        "ARDRegression": (lambda: vml.ARDRegression(), lambda: sklin.ARDRegression(), X, Y_REG, "reg", True),
        "BayesianRidge": (lambda: vml.BayesianRidge(), lambda: sklin.BayesianRidge(), X, Y_REG, "reg", True),
        "HuberRegressor": (lambda: vml.HuberRegressor(), lambda: sklin.HuberRegressor(), X, Y_REG, "reg", True),
        "GammaRegressor": (lambda: vml.GammaRegressor(), lambda: sklin.GammaRegressor(), X, Y_POS, "reg", True),
        "DartRegressor": (lambda: vml.DartRegressor(), lambda: skens.GradientBoostingRegressor(), X, Y_REG, "reg", False),
        "StandardScaler": (lambda: vml.StandardScaler(), lambda: skpre.StandardScaler(), X, None, "tr", True),
        "RobustScaler": (lambda: vml.RobustScaler(), lambda: skpre.RobustScaler(), X, None, "tr", True),
        "MaxAbsScaler": (lambda: vml.MaxAbsScaler(), lambda: skpre.MaxAbsScaler(), X, None, "tr", True),
        "MinMaxScaler": (lambda: vml.MinMaxScaler(), lambda: skpre.MinMaxScaler(), X, None, "tr", True),
        "IncrementalPCA": (lambda: vml.IncrementalPCA(n_components=5, batch_size=5000),
                           lambda: skdec.IncrementalPCA(n_components=5, batch_size=5000), X, None, "tr", False),
        "TruncatedSVD": (lambda: vml.TruncatedSVD(n_components=5, random_state=0),
                         lambda: skdec.TruncatedSVD(n_components=5, random_state=0), X, None, "tr", False),
        "FactorAnalysis": (lambda: vml.FactorAnalysis(n_components=5), lambda: skdec.FactorAnalysis(n_components=5),
                           X, None, "tr", False),
        "IsolationForest": (lambda: vml.IsolationForest(random_state=0), lambda: skens.IsolationForest(random_state=0),
                            X, None, "lab", False),
        "SimpleImputer": (lambda: vml.SimpleImputer(strategy="median"), lambda: skimpute.SimpleImputer(strategy="median"),
                          HOLES, None, "tr", True),
        "OrdinalEncoder": (lambda: vml.OrdinalEncoder(), lambda: skpre.OrdinalEncoder(), CATS, None, "tr", True),
        "OneHotEncoder": (lambda: vml.OneHotEncoder(), lambda: skpre.OneHotEncoder(sparse_output=False), CATS, None,
                          "tr", True),
        "LabelBinarizer": (lambda: vml.LabelBinarizer(), lambda: skpre.LabelBinarizer(), CATS[:, 0], None, "tr", True),
        "CountVectorizer": (lambda: vml.CountVectorizer(), lambda: skfe.text.CountVectorizer(), CORPUS, None, "text", True),
        "MLPClassifier": (lambda: vml.MLPClassifier(hidden_layer_sizes=[32], max_iter=20, random_state=0),
                          lambda: sknn.MLPClassifier(hidden_layer_sizes=(32,), max_iter=20, random_state=0),
                          X, Y_CLS, "cls", False),
        "MLPRegressor": (lambda: vml.MLPRegressor(hidden_layer_sizes=[32], max_iter=20, random_state=0),
                         lambda: sknn.MLPRegressor(hidden_layer_sizes=(32,), max_iter=20, random_state=0),
                         X, Y_REG, "reg", False),
        "GaussianMixture": (lambda: vml.GaussianMixture(random_state=0), lambda: skmix.GaussianMixture(3, random_state=0),
                            small(X[:, :10]), None, "lab", False),
        "GraphicalLasso": (lambda: vml.GraphicalLasso(alpha=0.05), lambda: skcov.GraphicalLasso(alpha=0.05),
                           small(X[:, :20]), None, "fit", False),
        "LabelSpreading": (lambda: vml.LabelSpreading(), lambda: sksemi.LabelSpreading(kernel="knn", n_neighbors=7),
                           small(X[:, :10]), small(semi), "semi", False),
        "PLSRegression": (lambda: vml.PLSRegression(), lambda: skcross.PLSRegression(), X, Y_REG, "reg", True),
        "MultinomialNB": (lambda: vml.MultinomialNB(), lambda: sknb.MultinomialNB(), COUNTS, Y_CLS, "cls", True),
    }


def run_one(make, x, y, kind):
    est = make()
    if kind == "fit":
        return (timed(lambda: est.fit(x))[0], 0.0, 0.0), None
    if kind in ("tr", "text"):
        t_fit, _ = timed(lambda: est.fit(x))
        t_tr, out = timed(lambda: est.transform(x))
        out = out.toarray() if hasattr(out, "toarray") else out
        return (t_fit, t_tr, 0.0), out
    if kind == "lab":
        t_fit, _ = timed(lambda: est.fit(x))
        t_pred, out = timed(lambda: est.predict(x))
        return (t_fit, t_pred, 0.0), out
    t_fit, _ = timed(lambda: est.fit(x, y))
    t_pred, out = timed(lambda: est.predict(x))
    t_score = 0.0 if kind == "semi" else timed(lambda: est.score(x, y))[0]
    return (t_fit, t_pred, t_score), np.ravel(out)


def bench_class(name, ours, theirs, x, y, kind, comparable):
    ours_runs, theirs_runs = [], []
    for i in range(ROUNDS):
        order = [(ours, ours_runs), (theirs, theirs_runs)]
        for make, sink in order if i % 2 == 0 else order[::-1]:
            sink.append(run_one(make, x, y, kind))
    med = lambda runs: [statistics.median(r[0][k] for r in runs) for k in range(3)]  # noqa: E731
    similarity = agree(ours_runs[0][1], theirs_runs[0][1]) if comparable else None
    report(name, med(ours_runs), med(theirs_runs), similarity)


def bench_split(selected):
    if selected and "train_test_split" not in selected:
        return
    x, y = RNG.normal(size=(N, 20)), RNG.normal(size=N)
    a = [timed(lambda: vml.train_test_split(x, y, test_size=0.25, random_state=0))[0] for _ in range(ROUNDS)]
    b = [timed(lambda: skms.train_test_split(x, y, test_size=0.25, random_state=0))[0] for _ in range(ROUNDS)]
    report("train_test_split", [statistics.median(a), 0.0, 0.0], [statistics.median(b), 0.0, 0.0], None)


def main():
    selected = set(sys.argv[1:])
    # Both sides stop the perceptrons at max_iter; the peer's warning says only that.
    warnings.filterwarnings("ignore", category=ConvergenceWarning)
    print(f"metrics on {N} values; classes on {ROWS} x 50 (small {SMALL}, documents {DOCS}); rounds {ROUNDS}; "
          "seconds: fit, predict/transform, score")
    with threadpool_limits(1):
        bench_metrics(selected)
        for name, entry in entries().items():
            if not selected or name in selected:
                bench_class(name, *entry)
        bench_split(selected)


if __name__ == "__main__":
    main()
