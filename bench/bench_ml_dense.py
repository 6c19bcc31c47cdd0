"""The dense estimators beside scikit-learn at two shapes, 50,000 x 50 and 200,000 x 20: one
line per estimator and shape with scikit-learn's seconds, ours, and the ratio theirs / ours
(above 1: we are faster).

Rows: LogisticRegression, DecisionTreeClassifier, GaussianNB, StandardScaler and
MinMaxScaler (fit_transform), KMeans, Ridge, PCA, Lasso, HistGradientBoostingClassifier
(fit); KNeighborsClassifier (predict of QUERY rows, default 2,000); SVC (rbf, fit on the
first SVC_ROWS rows, default 10,000: both sides' kernel solvers grow with the square of the
rows, and at 50,000 one fit takes minutes).

Both sides run in this process on the same arrays, each estimator timed ROUNDS times
(default 3) with the two sides alternating which goes first; the medians are printed.
THREADS (default 1) cores: the process is pinned to that many of its allowed CPUs before
either library loads, so scikit-learn's OpenMP loops and OpenBLAS, and our OpenBLAS and
thread pool, all size themselves to them. The BLAS line printed first names the kernels
both OpenBLAS copies run (threadpoolctl). On machines that set OPENBLAS_CORETYPE or
OPENBLAS_L2_SIZE, unset both for this command only: they slow the reference's kernels.

Matched settings: LogisticRegression C=1, max_iter 100; DecisionTreeClassifier unlimited
depth; KMeans 8 clusters, n_init 3, random_state 0; Ridge alpha 1; PCA 10 components; Lasso
scikit-learn alpha 0.01 (ours that times the row count: our objective has no 1/n factor);
histogram boosting 100 iterations, depth 6, 255 bins, no early stopping; k-NN 5 neighbours;
SVC C=1, gamma "scale" (ours 1 / (n_features x variance of X), the same value). A side
that fails prints its error in place of the line (ours stops the 200,000 x 20 subset at its
10,000-iteration cap, which the Python class does not let a caller raise).

Where the time goes (one thread, a shared machine under load: ratios move by about 10%
between runs; profiled with perf):
- Eigen runs on Debian's OpenBLAS (the Zen kernels here, AVX2 with FMA; scikit-learn's
  OpenBLAS runs its Haswell ones), so every product and factorisation has the reference's
  instruction set. Ridge (1.3-1.5x) and PCA (0.9-1.0x) on tall data take the reference's
  solver class: the closed form from the Gram matrix's eigenpairs, PCA's axes from the
  scatter matrix, each formed in one pass over the rows. What remains in PCA is the input
  check for non-finite values (18% of the fit), the column means (14%) and the rank update.
- k-NN (0.9-0.95x) is one BLAS product per block of 256 queries and 1,024 training rows
  (45% in the product kernel, 30% selecting the candidates that are then measured exactly).
- Lasso (0.5x) is the coordinate descent's own stopping rule: the largest absolute
  coefficient change below tol, where scikit-learn stops on a duality gap checked once the
  relative change is small, so ours runs more sweeps; each sweep also recomputes the
  residual once for the objective it records (40% of the descent).
- Histogram boosting (0.6x): half the fit builds histograms with compensated (Kahan) sums
  of the gradients and hessians, twice the additions of the reference's plain sums and a
  dependency through each bin; the split search over 255 bins is another 20%.
- KMeans (0.65-0.75x): the assignment measures every row against every centre directly
  (four centres at a time, same sums as one by one); scikit-learn takes the distances from a
  matrix product. Both run about 200 Lloyd iterations per start here.
- SVC (0.2x): 65% of the fit computes RBF kernel entries (14% more in exp), 8% fills the
  kernel cache's rows and 7% picks the working pair; at 200,000 x 20 ours stops at its
  iteration cap.

Usage: PYTHONPATH=build/release/python bench_ml_dense.py [NAME ...]
(environment: THREADS, ROUNDS, QUERY, SVC_ROWS)
"""
import os
import statistics
import sys
import time
import warnings

THREADS = int(os.environ.get("THREADS", "1"))
_allowed = sorted(os.sched_getaffinity(0))
os.sched_setaffinity(0, _allowed[-THREADS:])

import numpy as np  # noqa: E402  (after the pinning: OpenBLAS sizes its pool on load)
from sklearn import cluster as skcl  # noqa: E402
from sklearn import decomposition as skdec  # noqa: E402
from sklearn import ensemble as skens  # noqa: E402
from sklearn import linear_model as sklin  # noqa: E402
from sklearn import naive_bayes as sknb  # noqa: E402
from sklearn import neighbors as sknn  # noqa: E402
from sklearn import preprocessing as skpre  # noqa: E402
from sklearn import svm as sksvm  # noqa: E402
from sklearn import tree as sktree  # noqa: E402
from threadpoolctl import threadpool_info  # noqa: E402

from verided import ml  # noqa: E402

ROUNDS = int(os.environ.get("ROUNDS", "3"))
QUERY = int(os.environ.get("QUERY", "2000"))
SVC_ROWS = int(os.environ.get("SVC_ROWS", "10000"))
SHAPES = [(50_000, 50), (200_000, 20)]


def make_data(rows, cols):
    rng = np.random.default_rng(0)
    x = rng.normal(size=(rows + QUERY, cols))
    coef = rng.normal(size=cols)
    y_reg = x @ coef + rng.normal(scale=3.0, size=len(x))
    y_bin = (0.3 * (x @ coef) + rng.logistic(size=len(x)) > 0).astype(float)
    return x[:rows].copy(), x[rows:].copy(), y_reg[:rows].copy(), y_bin[:rows].copy()


# name -> (scikit-learn's, ours): each takes (x, q, y_reg, y_bin) and returns the call to time,
# so that work outside the clock (k-NN's fit, which stores the rows) happens before it.
def entries():
    def fit(make, target=None):
        def prepare(x, q, yr, yb):
            y = {"reg": yr, "bin": yb}.get(target)
            return (lambda: make(x).fit(x)) if y is None else (lambda: make(x).fit(x, y))
        return prepare

    def transform(make):
        return lambda x, q, yr, yb: (lambda: make().fit_transform(x))

    def predict(make):
        def prepare(x, q, yr, yb):
            model = make()
            model.fit(x, yb)
            return lambda: model.predict(q)
        return prepare

    def svc(make):
        return lambda x, q, yr, yb: (lambda: make(x[:SVC_ROWS]).fit(x[:SVC_ROWS], yb[:SVC_ROWS]))

    return {
        "LogisticRegression": (fit(lambda x: sklin.LogisticRegression(C=1.0, max_iter=100), "bin"),
                               fit(lambda x: ml.LogisticRegression(c=1.0, max_iter=100), "bin")),
        "DecisionTreeClassifier": (fit(lambda x: sktree.DecisionTreeClassifier(random_state=0), "bin"),
                                   fit(lambda x: ml.DecisionTreeClassifier(), "bin")),
        "GaussianNB": (fit(lambda x: sknb.GaussianNB(), "bin"), fit(lambda x: ml.GaussianNB(), "bin")),
        "StandardScaler": (transform(skpre.StandardScaler), transform(ml.StandardScaler)),
        "MinMaxScaler": (transform(skpre.MinMaxScaler), transform(ml.MinMaxScaler)),
        "KMeans": (fit(lambda x: skcl.KMeans(n_clusters=8, n_init=3, random_state=0)),
                   fit(lambda x: ml.KMeans(n_clusters=8, n_init=3, random_state=0))),
        "Ridge": (fit(lambda x: sklin.Ridge(alpha=1.0), "reg"), fit(lambda x: ml.Ridge(alpha=1.0), "reg")),
        "PCA": (fit(lambda x: skdec.PCA(n_components=10)),
                fit(lambda x: ml.PCA(n_components=10))),
        "Lasso": (fit(lambda x: sklin.Lasso(alpha=0.01), "reg"),
                  fit(lambda x: ml.Lasso(alpha=0.01 * len(x)), "reg")),
        "HistGradientBoosting": (
            fit(lambda x: skens.HistGradientBoostingClassifier(
                max_iter=100, max_depth=6, max_leaf_nodes=None, early_stopping=False), "bin"),
            fit(lambda x: ml.HistGradientBoostingClassifier(max_iter=100, max_depth=6), "bin")),
        "KNeighbors.predict": (predict(lambda: sknn.KNeighborsClassifier(n_neighbors=5)),
                               predict(lambda: ml.KNeighborsClassifier(n_neighbors=5))),
        "SVC": (svc(lambda x: sksvm.SVC(C=1.0, gamma="scale")),
                svc(lambda x: ml.SVC(c=1.0, gamma=1.0 / (x.shape[1] * x.var())))),
    }


def seconds(prepare, data):
    call = prepare(*data)
    started = time.perf_counter()
    call()
    return time.perf_counter() - started


def blas_line():
    libs = [f"{i['filepath'].rsplit('/', 1)[-1]} {i.get('architecture', '?')} x{i['num_threads']}"
            for i in threadpool_info() if i["user_api"] == "blas"]
    return f"threads {THREADS}; BLAS: " + "; ".join(libs)


def main():
    warnings.filterwarnings("ignore")
    wanted = set(sys.argv[1:])
    table = {k: v for k, v in entries().items() if not wanted or k in wanted}
    ml.Ridge().fit(np.ones((4, 2)), np.ones(4))  # loads our BLAS before the report
    print(blas_line(), flush=True)
    print(f"{'estimator':<22} {'shape':>12} {'sklearn s':>10} {'ours s':>10} {'ratio':>7}")
    for rows, cols in SHAPES:
        data = make_data(rows, cols)
        for name, (theirs, ours) in table.items():
            times = {"theirs": [], "ours": []}
            try:
                for r in range(ROUNDS):
                    order = [("theirs", theirs), ("ours", ours)]
                    for side, prepare in (order if r % 2 == 0 else order[::-1]):
                        times[side].append(seconds(prepare, data))
            except Exception as error:  # one failing side must not end the table
                print(f"{name:<22} {f'{rows}x{cols}':>12} failed: {error}", flush=True)
                continue
            t, o = statistics.median(times["theirs"]), statistics.median(times["ours"])
            print(f"{name:<22} {f'{rows}x{cols}':>12} {t:10.4f} {o:10.4f} {t / o:7.2f}", flush=True)


if __name__ == "__main__":
    main()
