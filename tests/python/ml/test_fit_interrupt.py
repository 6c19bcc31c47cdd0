"""Ctrl-C during a long native fit: a child process starts a fit that runs for seconds (the
kernel and linear machines, and the iterative fits of other families: epochs, boosting
stages, the trees of a forest and the splits of one tree, t-SNE, a Gaussian process's optimiser, the clusterers, the searches and cross-validation), the test
sends it SIGINT, and the fit must end with
KeyboardInterrupt, leave the object unfitted and leave the next fit alone. How soon it ends
depends on the machine's load, so no test judges it; a limit far above any fit's length only
catches a child that never stops."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import verided
import verided.ml as vml

# The child imports the same build as this process.
CHILD_ENV = dict(os.environ, PYTHONPATH=os.pathsep.join(
    [os.path.dirname(os.path.dirname(verided.__file__)), os.environ.get("PYTHONPATH", "")]))

CHILD = textwrap.dedent(
    """
    import sys, time
    import numpy as np
    import verided.ml as vml

    cases = {
        "SVR": (lambda: vml.SVR(c=1e4, epsilon=0.0, gamma=0.5), (8000, 20), False),
        "NuSVR": (lambda: vml.NuSVR(nu=0.9, c=1e4, gamma=0.5), (8000, 20), False),
        "SVC": (lambda: vml.SVC(c=1e4, gamma=0.5), (8000, 20), True),
        "OneClassSVM": (lambda: vml.OneClassSVM(nu=0.5, gamma=0.5), (20000, 20), False),
        "LinearSVR": (lambda: vml.LinearSVR(c=1e3, max_iter=10**7), (20000, 100), False),
        "LinearSVC": (lambda: vml.LinearSVC(c=1e3, max_iter=10**7), (40000, 300), True),
        "MLPRegressor": (lambda: vml.MLPRegressor(hidden_layer_sizes=[256, 256], max_iter=100000), (5000, 50), False),
        "HistGradientBoostingRegressor": (lambda: vml.HistGradientBoostingRegressor(max_iter=100000), (100000, 20),
                                          False),
        "GradientBoostingRegressor": (lambda: vml.GradientBoostingRegressor(n_estimators=100000), (20000, 20), False),
        "RandomForestRegressor": (lambda: vml.RandomForestRegressor(n_estimators=100000, max_depth=8), (20000, 20),
                                  False),
        "Pipeline": (lambda: vml.Pipeline([("scale", vml.StandardScaler()),
                                           ("svr", vml.SVR(c=1e4, epsilon=0.0, gamma=0.5))]), (8000, 20), False),
        "OneVsRestClassifier": (lambda: vml.OneVsRestClassifier(vml.SVC(c=1e4, gamma=0.5)), (8000, 20), True),
        # The tree builders: a forest's own trees, and one deep tree on many rows.
        "RandomForestClassifier": (lambda: vml.RandomForestClassifier(n_estimators=400), (60000, 20), True),
        "ExtraTreesClassifier": (lambda: vml.ExtraTreesClassifier(n_estimators=100000), (20000, 20), True),
        "DecisionTreeClassifier": (lambda: vml.DecisionTreeClassifier(), (400000, 20), True),
        "GaussianProcessRegressor": (lambda: vml.GaussianProcessRegressor(), (1500, 5), False),
        # Unsupervised: fit(x) on non-negative data.
        "NMF": (lambda: vml.NMF(n_components=20, max_iter=10**7, tol=0.0), (5000, 200), None),
        "FactorAnalysis": (lambda: vml.FactorAnalysis(n_components=20, max_iter=10**7, tol=0.0), (5000, 200), None),
        "LatentDirichletAllocation": (lambda: vml.LatentDirichletAllocation(n_components=20, max_iter=10**7),
                                      (5000, 200), None),
        "FastICA": (lambda: vml.FastICA(n_components=50, max_iter=10**7, tol=0.0), (20000, 100), None),
        "KMeans": (lambda: vml.KMeans(n_clusters=100, max_iter=10**6, n_init=40), (50000, 20), None),
        "MiniBatchKMeans": (lambda: vml.MiniBatchKMeans(n_clusters=100, batch_size=20000, max_iter=10**7), (50000, 20),
                            None),
        "MeanShift": (lambda: vml.MeanShift(bandwidth=2.0, max_iter=10**6), (20000, 10), None),
        "GaussianMixture": (lambda: vml.GaussianMixture(n_components=50, max_iter=10**7, tol=0.0), (20000, 20), None),
        "AffinityPropagation": (lambda: vml.AffinityPropagation(max_iter=10**7, convergence_iter=10**7), (2000, 10),
                                None),
        "TSNE": (lambda: vml.TSNE(), (4000, 20), None),
        "IsolationForest": (lambda: vml.IsolationForest(n_estimators=10**6), (20000, 20), None),
        "AgglomerativeClustering": (lambda: vml.AgglomerativeClustering(n_clusters=1), (9000, 20), None),
        # The density fits spend their time on the pairwise distances of wide rows.
        "DBSCAN": (lambda: vml.DBSCAN(), (3000, 10000), None),
        "HDBSCAN": (lambda: vml.HDBSCAN(), (3000, 10000), None),
        "OPTICS": (lambda: vml.OPTICS(), (3000, 10000), None),
        "SpectralClustering": (lambda: vml.SpectralClustering(n_clusters=2), (2500, 5000), None),
        "GridSearchCV": (lambda: vml.GridSearchCV(vml.SVR(c=1e4, epsilon=0.0, gamma=0.5), {"C": [1e4, 1e5]}, cv=3),
                         (8000, 20), False),
        "RandomizedSearchCV": (lambda: vml.RandomizedSearchCV(vml.SVR(c=1e4, epsilon=0.0, gamma=0.5),
                                                              {"C": [1e4, 1e5]}, n_iter=2, cv=3), (8000, 20), False),
        # A robust covariance's search over many rows, and label spreading's graph and sweeps.
        "MinCovDet": (lambda: vml.MinCovDet(random_state=0), (200000, 20), None),
        "LabelSpreading": (lambda: vml.LabelSpreading(max_iter=10**9, tol=0.0), (20000, 20), True),
        # A module function: the estimator given stays as it was.
        "cross_val_score": (lambda: vml.SVC(c=1e4, gamma=0.5), (8000, 20), True),
    }
    make, shape, labels = cases[sys.argv[1]]
    rng = np.random.default_rng(0)
    x = rng.normal(size=shape)
    y = rng.integers(0, 3, size=shape[0]).astype(np.float64) if labels else rng.normal(size=shape[0])
    model = make()
    print("fitting", flush=True)
    try:
        if sys.argv[1] == "cross_val_score":
            vml.cross_val_score(model, x, y, cv=3)
        else:
            model.fit(x, y) if labels is not None else model.fit(np.abs(x))
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    print(repr(model), flush=True)
    # The next fit is not affected by the one interrupted.
    other = vml.SVR()
    other.fit(x[:40, :3], y[:40])
    print("next fit", repr(other), flush=True)
    """
)


LONG_FITS = [
    "SVR", "NuSVR", "SVC", "OneClassSVM", "LinearSVR", "LinearSVC", "MLPRegressor", "HistGradientBoostingRegressor",
    "GradientBoostingRegressor", "RandomForestRegressor", "Pipeline", "OneVsRestClassifier", "RandomForestClassifier",
    "ExtraTreesClassifier", "DecisionTreeClassifier", "GaussianProcessRegressor", "NMF", "FactorAnalysis",
    "LatentDirichletAllocation", "FastICA", "KMeans", "MiniBatchKMeans", "MeanShift", "GaussianMixture", "TSNE",
    "IsolationForest", "AffinityPropagation", "AgglomerativeClustering", "DBSCAN", "HDBSCAN", "OPTICS", "SpectralClustering",
    "GridSearchCV", "RandomizedSearchCV", "cross_val_score", "MinCovDet", "LabelSpreading",
]

# The class whose repr the child prints, where the case name is not one.
REPR_OF = {"cross_val_score": "SVC"}

# A child still running this long after the signal is taken to hang, and killed.
HANG_LIMIT = 300


@pytest.mark.parametrize("name", LONG_FITS)
def test_sigint_stops_a_long_fit(name):
    child = subprocess.Popen([sys.executable, "-c", CHILD, name], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=CHILD_ENV)
    hang = threading.Timer(HANG_LIMIT, child.kill)
    try:
        assert child.stdout.readline().strip() == "fitting", child.stderr.read()
        # Lets the fit get going; every fit here runs far longer, and a signal that came
        # before the fit started would end it just the same.
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        hang.start()
        outcome = child.stdout.readline().strip()
        # Read through the same buffered stream: communicate() would skip what readline buffered.
        rest = child.stdout.read()
        errors = child.stderr.read()
        child.wait(timeout=60)
    finally:
        hang.cancel()
        if child.poll() is None:
            child.kill()
            child.wait()
    assert outcome == "interrupted", errors or f"no outcome within {HANG_LIMIT} s of the signal"
    state, next_fit = rest.split("\n")[:2]
    assert state.startswith(f"{REPR_OF.get(name, name)}(") and state.endswith("unfitted)"), state
    assert next_fit == "next fit SVR(fitted)"
    assert child.returncode == 0, errors


def test_a_fit_leaves_the_interpreter_and_the_object_to_other_threads():
    # The fit runs off the interpreter lock: another thread keeps running, and may read the
    # object (its state lock is not held across the fit) while the fit goes on.
    rng = np.random.default_rng(1)
    x = rng.normal(size=(4000, 20))
    y = rng.normal(size=4000)
    model = vml.SVR(c=1e4, epsilon=0.0, gamma=0.5)
    fitter = threading.Thread(target=model.fit, args=(x, y))
    fitter.start()
    time.sleep(0.2)  # lets the fit get going; reads before it starts would pass the same
    seen = [repr(model), model.get_params()["c"]]
    # Had the reads waited for the fit, it would be over now.
    assert fitter.is_alive()
    assert seen == ["SVR(unfitted)", 1e4]
    fitter.join(timeout=120)
    assert not fitter.is_alive() and repr(model) == "SVR(fitted)"


# SpectralClustering's eigen step (a blockwise factorisation, then Lanczos products) on rows
# whose affinities take a fraction of it: the child's memory shows the step under way, as it
# fills the step's own n × n matrix beside the affinity and the adjacency. The child counts
# the processor time it spends before the signal and after it: stopped in the step, the fit
# does less after the signal than the affinities cost before it; run on to the step's end
# (and stopped only at the check after it), it would factor the whole matrix first, many
# times that work.
SPECTRAL_ROWS = 7000
SPECTRAL_CHILD = textwrap.dedent(
    f"""
    import resource, signal
    import numpy as np
    import verided.ml as vml

    def processor_seconds():
        usage = resource.getrusage(resource.RUSAGE_SELF)
        return usage.ru_utime + usage.ru_stime

    signalled = []

    def on_sigint(signum, frame):
        signalled.append(processor_seconds())
        raise KeyboardInterrupt

    signal.signal(signal.SIGINT, on_sigint)
    x = np.random.default_rng(0).normal(size=({SPECTRAL_ROWS}, 2))
    model = vml.SpectralClustering(n_clusters=2, gamma=1.0)
    print("fitting", flush=True)
    start = processor_seconds()
    try:
        model.fit(x)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    print(repr(model), flush=True)
    print(signalled[0] - start, processor_seconds() - signalled[0], flush=True)
    """
)


def resident_bytes(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="reads the child's memory from /proc")
def test_sigint_stops_spectral_clustering_in_its_eigen_step():
    # One thread each, so that the processor time counted is the fit's own work, not idle
    # pool threads spinning.
    env = dict(CHILD_ENV, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    child = subprocess.Popen([sys.executable, "-c", SPECTRAL_CHILD], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=env)
    hang = threading.Timer(HANG_LIMIT, child.kill)
    hang.start()
    try:
        assert child.stdout.readline().strip() == "fitting", child.stderr.read()
        start = resident_bytes(child.pid)
        square = SPECTRAL_ROWS * SPECTRAL_ROWS * 8
        # Two squares (the affinity and the adjacency) come before the step; more than two
        # and a half means the step's own square is being written.
        while child.poll() is None and resident_bytes(child.pid) - start < 2.5 * square:
            time.sleep(0.01)
        assert child.poll() is None, "the fit ended before its eigen step was seen"
        child.send_signal(signal.SIGINT)
        outcome = child.stdout.readline().strip()
        state = child.stdout.readline().strip()
        work = child.stdout.readline().split()
        errors = child.stderr.read()
        child.wait(timeout=60)
    finally:
        hang.cancel()
        if child.poll() is None:
            child.kill()
            child.wait()
    assert outcome == "interrupted", errors or f"no outcome within {HANG_LIMIT} s"
    assert state.startswith("SpectralClustering(") and state.endswith(", unfitted)"), state
    before, after = (float(v) for v in work)
    assert after < before, f"{after:.2f} s of work after the signal, {before:.2f} s before it"
    assert child.returncode == 0, errors
