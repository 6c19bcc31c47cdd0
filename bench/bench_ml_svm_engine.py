"""The seven support vector machines beside scikit-learn, and the engine's serving and
storage paths beside calling the model directly and numpy.save/numpy.load.

The arrays are written once as .npy files. Our side runs in `bench_ml_svm_engine`
(bench/ml_svm_engine_bench.cpp) on those bytes, one process per entry (reading the files is
not timed); scikit-learn and numpy run in this process. Both sides use the same thread
count (THREADS, default 1). One run per entry.

Sizes: the kernel machines (SVC, SVR, NuSVC, NuSVR, OneClassSVM; rbf, gamma 1/n_features on
both sides) at KERNEL_ROWS x 50 (default 20,000), the linear machines at LINEAR_ROWS x 50
(default 100,000), 2,000 query rows each; the feature store saves and loads a 100 MB matrix
(131,072 x 100).

Settings matched: C 1, epsilon 0.1 (SVR) and 0 (LinearSVR), nu 0.5, tol 1e-3 (kernel) and
1e-4 (linear), max_iter 10,000 (kernel) and 1,000 (linear). scikit-learn's kernel cache is
its default 200 MB of float rows; ours holds as many double rows as fit in 200 MiB (half as
many) and does not shrink the working set: where a kernel machine misses "at most
scikit-learn's time", those two are where its time goes. LinearSVC/LinearSVR run dual coordinate descent as liblinear does (LinearSVC Newton's
method on tall data, where scikit-learn's dual="auto" takes its primal solver).

Columns: fit and predict seconds for each side and "fit x", ours over scikit-learn's;
scores on the query rows (accuracy, R², OneClassSVM the share flagged an outlier) and
"agree": the share of differing labels (classifiers, OneClassSVM) or the largest
prediction difference relative to max(1, |scikit-learn's|) (regressors).

Usage: bench_ml_svm_engine.py [NAME ...]   (environment: THREADS, BUILD, KERNEL_ROWS, LINEAR_ROWS)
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

COLS, QUERY = 50, 2_000
KERNEL_ROWS = int(os.environ.get("KERNEL_ROWS", "20000"))
LINEAR_ROWS = int(os.environ.get("LINEAR_ROWS", "100000"))
FEATURE_SHAPE = (131_072, 100)  # 100 MiB of f64


def arrays(rng, rows):
    x = rng.normal(size=(rows + QUERY, COLS))
    coef = rng.normal(size=COLS)
    signal = x @ coef / np.sqrt(COLS) + 0.5 * x[:, 0] * x[:, 1]
    y_reg = signal + rng.normal(scale=0.3, size=len(x))
    y_cls = (signal + rng.normal(scale=0.3, size=len(x)) > 0).astype(float)
    return {"x": x[:rows], "q": x[rows:], "y_reg": y_reg[:rows], "y_cls": y_cls[:rows],
            "q_y_reg": y_reg[rows:], "q_y_cls": y_cls[rows:]}


def write_arrays(folder: Path):
    rng = np.random.default_rng(0)
    data = {"kernel": arrays(rng, KERNEL_ROWS), "linear": arrays(rng, LINEAR_ROWS)}
    for group, values in data.items():
        for key, a in values.items():
            np.save(folder / f"{group}_{key}.npy", np.ascontiguousarray(a))
    data["feat_x"] = rng.normal(size=FEATURE_SHAPE)
    np.save(folder / "feat_x.npy", data["feat_x"])
    return data


def machines():
    from sklearn import svm

    return {
        "svc": (lambda: svm.SVC(C=1.0, gamma="auto", tol=1e-3, max_iter=10_000), "cls", "kernel"),
        "svr": (lambda: svm.SVR(C=1.0, epsilon=0.1, gamma="auto", tol=1e-3, max_iter=10_000), "reg", "kernel"),
        "nu_svc": (lambda: svm.NuSVC(nu=0.5, gamma="auto", tol=1e-3, max_iter=10_000), "cls", "kernel"),
        "nu_svr": (lambda: svm.NuSVR(nu=0.5, C=1.0, gamma="auto", tol=1e-3, max_iter=10_000), "reg", "kernel"),
        "one_class_svm": (lambda: svm.OneClassSVM(nu=0.5, gamma="auto", tol=1e-3, max_iter=10_000), "outlier", "kernel"),
        "linear_svc": (lambda: svm.LinearSVC(C=1.0, tol=1e-4, max_iter=1_000), "cls", "linear"),
        "linear_svr": (lambda: svm.LinearSVR(C=1.0, epsilon=0.0, tol=1e-4, max_iter=1_000), "reg", "linear"),
    }


def run_ours(exe, folder, name, threads):
    done = subprocess.run([str(exe), str(folder), name, str(threads)], capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"{name}: {done.stderr.strip()}")
    return json.loads(done.stdout)


def run_sklearn(entry, data):
    make, kind, group = entry
    arrays_ = data[group]
    target = arrays_["y_cls"] if kind == "cls" else arrays_["y_reg"]
    started = time.perf_counter()
    model = make().fit(arrays_["x"], target)
    fit = time.perf_counter() - started
    started = time.perf_counter()
    out = np.asarray(model.predict(arrays_["q"]), dtype=float)
    return fit, time.perf_counter() - started, out


def score(entry, data, ours, theirs):
    from sklearn.metrics import accuracy_score, r2_score

    _, kind, group = entry
    if kind == "outlier":
        return float(np.mean(ours == -1)), float(np.mean(theirs == -1)), float(np.mean(ours != theirs))
    if kind == "cls":
        truth = data[group]["q_y_cls"]
        return accuracy_score(truth, ours), accuracy_score(truth, theirs), float(np.mean(ours != theirs))
    truth = data[group]["q_y_reg"]
    gap = float(np.max(np.abs(ours - theirs)) / max(1.0, float(np.max(np.abs(theirs)))))
    return r2_score(truth, ours), r2_score(truth, theirs), gap


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(os.environ.get("BUILD", "build/release"))
    if not build.is_absolute():
        build = root / build
    exe = build / "bench" / "bench_ml_svm_engine"
    if not exe.exists():
        print(f"bench_ml_svm_engine: {exe} not built", file=sys.stderr)
        return 1
    try:
        from threadpoolctl import threadpool_limits
    except ImportError:
        print("bench_ml_svm_engine: scikit-learn (with threadpoolctl) is not installed", file=sys.stderr)
        return 1
    threads = int(os.environ.get("THREADS", "1"))
    table = machines()
    names = sys.argv[1:] or [*table, "inference", "feature_store"]
    with tempfile.TemporaryDirectory(prefix="ml_bench_svm_") as tmp:
        folder = Path(tmp)
        data = write_arrays(folder)
        print(f"SVMs and engine paths: {threads} thread(s), one run; kernel {KERNEL_ROWS} x {COLS}, "
              f"linear {LINEAR_ROWS} x {COLS}")
        print(f"  {'':<16} {'fit ours':>9} {'fit sk':>9} {'fit x':>6} {'pred ours':>9} {'pred sk':>9} "
              f"{'score ours':>11} {'score sk':>11} {'agree':>8}")
        with threadpool_limits(limits=threads), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for name in names:
                if name == "inference":
                    t = run_ours(exe, folder, name, threads)
                    print(f"  inference server on {t['rows']} rows (SVC fitted on 2,000): direct {t['direct']:.5f} s, "
                          f"miss {t['miss']:.5f} s, hit {t['hit']:.6f} s", flush=True)
                    continue
                if name == "feature_store":
                    t = run_ours(exe, folder, name, threads)
                    path = folder / "numpy_feat.npy"
                    started = time.perf_counter()
                    np.save(path, data["feat_x"])
                    np_save = time.perf_counter() - started
                    started = time.perf_counter()
                    np.load(path)
                    np_load = time.perf_counter() - started
                    print(f"  feature store {t['bytes'] / 2**20:.0f} MiB: save {t['save']:.3f} s, load {t['load']:.3f} s; "
                          f"numpy.save {np_save:.3f} s, numpy.load {np_load:.3f} s", flush=True)
                    continue
                entry = table[name]
                ours = run_ours(exe, folder, name, threads)
                fit_s, pred_s, theirs = run_sklearn(entry, data)
                mine = np.fromfile(folder / f"ours_{name}.f64", dtype="<f8")
                score_o, score_s, gap = score(entry, data, mine, theirs)
                print(f"  {name:<16} {ours['fit']:>9.3f} {fit_s:>9.3f} {ours['fit'] / fit_s:>6.2f} "
                      f"{ours['predict']:>9.4f} {pred_s:>9.4f} {score_o:>11.5g} {score_s:>11.5g} {gap:>8.1e}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
