"""Threads and memory where the user controls them, each case in a fresh child process.

Importing starts no thread; OpenBLAS's pool starts on the first call that needs it, at the
count OPENBLAS_NUM_THREADS / OMP_NUM_THREADS give (else the processors), and the ML pool
fans out to the same count; threadpoolctl's limits hold for both. Running out of address
space is a MemoryError that says what did not fit, and the process goes on."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

import verided

pytest.importorskip("threadpoolctl")

BASE_ENV = {k: v for k, v in os.environ.items() if k not in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS")}
BASE_ENV["PYTHONPATH"] = os.pathsep.join(
    [os.path.dirname(os.path.dirname(verided.__file__)), os.environ.get("PYTHONPATH", "")])

PRELUDE = textwrap.dedent("""
    import json, os
    def threads():
        return len(os.listdir("/proc/self/task"))
    def ours():
        from threadpoolctl import threadpool_info
        found = [i["num_threads"] for i in threadpool_info()
                 if i["internal_api"] == "openblas" and "numpy" not in i["filepath"]
                 and "scipy" not in i["filepath"]]
        return found[0] if found else None
""")


def run_child(body, **env):
    child_env = dict(BASE_ENV, **env)
    done = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(body)], capture_output=True, text=True,
                          env=child_env, timeout=240)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_import_starts_no_thread():
    seen = run_child("""
        before = threads()
        import verided
        import verided.ml
        print(json.dumps([before, threads()]))
    """)
    assert seen[0] == seen[1]


@pytest.mark.parametrize("env, expected", [
    ({"OPENBLAS_NUM_THREADS": "3"}, 3),
    ({"OMP_NUM_THREADS": "2"}, 2),
    ({"OPENBLAS_NUM_THREADS": "2", "OMP_NUM_THREADS": "5"}, 2),
    ({}, len(os.sched_getaffinity(0))),
])
def test_blas_pool_starts_on_first_use_at_the_users_count(env, expected):
    seen = run_child("""
        import numpy as np
        import verided.ml as vml
        dormant = ours()
        x = np.random.default_rng(0).random((600, 120))
        vml.PCA(n_components=4).fit(x)
        print(json.dumps([dormant, ours()]))
    """, **env)
    assert seen == [1, expected]


# A forest fans its trees out on the ML pool: the threads it adds are the pool's workers,
# one fewer than the count in force (the calling thread is the other).
FOREST_GROWTH = """
    import numpy as np
    import verided.ml as vml
    from threadpoolctl import threadpool_limits
    rng = np.random.default_rng(0)
    x = rng.random((300, 6)); y = (x[:, 0] > 0.5).astype(float)
    # The first fit starts OpenBLAS's threads (before the forest's, which is interruptible
    # too); a small ridge fit starts them without the pool.
    vml.Ridge().fit(x, y)
    start = threads()
    if LIMIT:
        with threadpool_limits(limits=LIMIT, user_api="blas"):
            vml.RandomForestClassifier(n_estimators=40).fit(x, y)
    else:
        vml.RandomForestClassifier(n_estimators=40).fit(x, y)
    print(json.dumps(threads() - start))
"""


@pytest.mark.parametrize("env, limit, most", [
    ({"OPENBLAS_NUM_THREADS": "3"}, 0, 2),
    ({"OMP_NUM_THREADS": "2"}, 0, 1),
    ({}, 2, 2),
])
def test_ml_pool_follows_the_same_limit(env, limit, most):
    grown = run_child(FOREST_GROWTH.replace("LIMIT", str(limit)), **env)
    assert grown <= most
    if len(os.sched_getaffinity(0)) > most + 1:
        assert grown >= 1


def test_threadpoolctl_limit_then_the_users_count_again():
    seen = run_child("""
        import numpy as np
        import verided.ml as vml
        from threadpoolctl import threadpool_limits
        x = np.random.default_rng(0).random((600, 120))
        with threadpool_limits(limits=2, user_api="blas"):
            vml.PCA(n_components=4).fit(x)
            inside = ours()
        vml.PCA(n_components=4).fit(x)
        print(json.dumps([inside, ours()]))
    """, OPENBLAS_NUM_THREADS="4")
    assert seen == [2, 4]


@pytest.mark.parametrize("env", [{}, {"OPENBLAS_NUM_THREADS": "1"}, {"OPENBLAS_NUM_THREADS": "4"}])
def test_address_space_limit_is_a_memory_error_with_its_message(env):
    seen = run_child("""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (8 << 30, 8 << 30))
        import numpy as np
        import verided.ml as vml
        x = np.random.default_rng(0).random((50, 60))
        try:
            vml.PolynomialFeatures(degree=6).fit(x)
            outcome = "fitted"
        except MemoryError as e:
            outcome = str(e)
        # The process goes on: a small fit still works.
        vml.PolynomialFeatures(degree=2).fit(x[:, :4])
        print(json.dumps(outcome))
    """, **env)
    assert "90858768 output features" in seen
    assert "PolynomialFeatures(degree=6)" in seen
