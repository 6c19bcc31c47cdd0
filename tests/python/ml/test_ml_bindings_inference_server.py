"""InferenceServer from Python: its configuration dict, the cache and request counters seen
through get_metrics, batching in chunks, the listed models, and the refusals (a load that
cannot succeed is refused before the estimator is trained)."""

import math

import numpy as np
import pytest

import verided.ml as vml

RNG = np.random.default_rng(5)
X = RNG.normal(size=(70, 3))
Y = X @ np.array([1.5, -2.0, 0.5]) + 0.25


def loaded(config=None, name="m", **kwargs):
    server = vml.InferenceServer(config)
    server.load_model(name, vml.BayesianRidge(), X, Y, **kwargs)
    return server


def test_defaults_and_a_fresh_server():
    for server in (vml.InferenceServer(), vml.InferenceServer(None)):
        assert server.config() == {"batch_size": 32, "cache_ttl_secs": 300, "max_models": 10}
        assert list(server.config()) == ["batch_size", "cache_ttl_secs", "max_models"]
        assert server.model_count() == 0 and server.cache_size() == 0
        assert repr(server) == "InferenceServer(models=0, cache_size=0)"
        metrics = server.get_metrics()
        assert list(metrics) == ["request_count", "cache_hits", "cache_misses", "cache_hit_rate",
                                 "p50_latency_ms", "p95_latency_ms", "p99_latency_ms"]
        assert metrics["request_count"] == metrics["cache_hits"] == metrics["cache_misses"] == 0
        assert math.isnan(metrics["cache_hit_rate"])
        assert metrics["p50_latency_ms"] == metrics["p95_latency_ms"] == metrics["p99_latency_ms"] == 0.0
    assert vml.InferenceServer.__module__ == "verided.ml"
    assert vml.InferenceServer.__text_signature__ == "(config=None)"


@pytest.mark.parametrize(
    "config, error",
    [([], TypeError), ({"batch_size": -1}, ValueError), ({"max_models": "2"}, TypeError),
     ({"cache_ttl_secs": 1.5}, TypeError)],
)
def test_config_refusals(config, error):
    with pytest.raises(error) as info:
        vml.InferenceServer(config)
    if config == []:
        assert str(info.value) == "config must be a dict"


def test_config_keys_override_alone_and_none_is_the_default():
    server = vml.InferenceServer({"max_models": 2, "batch_size": None})
    assert server.config() == {"batch_size": 32, "cache_ttl_secs": 300, "max_models": 2}


def test_predictions_match_the_estimator_and_the_cache_counts():
    server = loaded()
    reference = vml.BayesianRidge()
    reference.fit(X, Y)
    first = server.predict("m", X)
    assert first.dtype == np.float64 and first.shape == (70,)
    np.testing.assert_array_equal(first, reference.predict(X))
    np.testing.assert_array_equal(server.predict("m", X), first)
    metrics = server.get_metrics()
    assert (metrics["request_count"], metrics["cache_hits"], metrics["cache_misses"]) == (2, 1, 1)
    assert metrics["cache_hit_rate"] == 0.5
    assert metrics["p99_latency_ms"] >= metrics["p50_latency_ms"] >= 0.0
    assert server.cache_size() == 1
    assert repr(server) == "InferenceServer(models=1, cache_size=1)"


def test_without_a_cache_every_request_misses():
    server = loaded({"cache_ttl_secs": 0})
    for _ in range(3):
        server.predict("m", X)
    metrics = server.get_metrics()
    assert (metrics["request_count"], metrics["cache_hits"], metrics["cache_misses"]) == (3, 0, 3)
    assert metrics["cache_hit_rate"] == 0.0 and server.cache_size() == 0


def test_batches_are_requests_of_their_own_with_the_same_values():
    server = loaded({"cache_ttl_secs": 0})
    whole = server.predict("m", X)
    np.testing.assert_array_equal(server.predict_batch("m", X), whole)
    assert server.get_metrics()["request_count"] == 1 + 3  # 32 + 32 + 6 rows
    strided = np.asfortranarray(X)[::2]
    np.testing.assert_array_equal(server.predict_batch("m", strided), whole[::2])


def test_list_models_versions_and_replacement():
    server = loaded()
    server.load_model("v0", vml.BayesianRidge(), X, Y, version=0)
    models = server.list_models()
    assert [(m["name"], m["version"]) for m in sorted(models, key=lambda m: m["name"])] == [("m", None), ("v0", 0)]
    assert all(list(m) == ["name", "version", "uptime_secs"] for m in models)
    assert all(isinstance(m["uptime_secs"], float) and 0.0 <= m["uptime_secs"] < 60.0 for m in models)
    server.load_model("m", vml.BayesianRidge(), X, Y, version=2**64 - 1)
    assert {m["name"]: m["version"] for m in server.list_models()}["m"] == 2**64 - 1
    assert server.model_count() == 2


class CountingEstimator:
    """A registered estimator that counts its fits, to show which loads train."""
    fits = 0

    def fit(self, x, y):
        type(self).fits += 1
        self.mean = float(np.mean(y))
        return self

    def predict(self, x):
        return np.full(x.shape[0], self.mean)


def test_a_load_that_cannot_succeed_trains_nothing():
    vml.register_py_estimator(CountingEstimator)
    try:
        server = vml.InferenceServer({"max_models": 1})
        with pytest.raises(RuntimeError) as info:
            server.load_model("", CountingEstimator(), X, Y)
        assert str(info.value) == "invalid input: model name must not be empty"
        server.load_model("a", CountingEstimator(), X, Y)
        assert CountingEstimator.fits == 1
        with pytest.raises(RuntimeError) as info:
            server.load_model("b", CountingEstimator(), X, Y)
        assert str(info.value) == ("invalid input: cannot load model 'b': server already has 1 models "
                                   "loaded (max 1)")
        assert CountingEstimator.fits == 1
        server.load_model("a", CountingEstimator(), X, Y)
        assert CountingEstimator.fits == 2 and server.model_count() == 1
        np.testing.assert_allclose(server.predict("a", X[:3]), np.full(3, Y.mean()))
    finally:
        vml.unregister_py_estimator(CountingEstimator)


def test_refusals():
    server = loaded()
    with pytest.raises(RuntimeError, match="samples"):
        server.load_model("short", vml.BayesianRidge(), X[:10], Y[:9])
    with pytest.raises(TypeError):
        server.load_model("plain", object(), X, Y)
    assert server.model_count() == 1
    server.unload_model("m")
    with pytest.raises(RuntimeError) as info:
        server.unload_model("m")
    assert str(info.value) == "invalid input: model 'm' is not loaded"
    with pytest.raises(RuntimeError) as info:
        server.predict("m", X)
    assert str(info.value) == "invalid input: model 'm' is not loaded \u2014 call load_model() first"
    for features, error in ((X.astype(np.complex128), TypeError), (X[:, 0], ValueError)):
        with pytest.raises(error) as info:
            server.predict("m", features)
        assert info.value.__notes__ == ["while processing 'features'"]
    with pytest.raises(OverflowError):
        server.load_model("neg", vml.BayesianRidge(), X, Y, version=-1)



# Served models of a registered class run Python code inside the server's shard lock while
# other threads load and unload; a lock-order fault shows as a hang, so the scenario runs in
# a child process with a time limit.
CHURN = r"""
import threading
import numpy as np
import verided.ml as vml

class SlowMean:
    def fit(self, x, y):
        self.mean = float(np.mean(y))
        return self

    def predict(self, x):
        total = 0.0
        for _ in range(2000):
            total += 0.0
        return np.full(x.shape[0], self.mean + total)

vml.register_py_estimator(SlowMean)
x = np.random.default_rng(5).normal(size=(70, 3))
y = x[:, 0] + 1.0
server = vml.InferenceServer({"cache_ttl_secs": 0, "max_models": 64})
for i in range(16):
    server.load_model(f"m{i}", SlowMean(), x, y)
failures = []

def predict(name):
    try:
        for _ in range(20):
            np.testing.assert_allclose(server.predict_batch(name, x), np.full(70, y.mean()))
    except Exception as error:
        failures.append(error)

def churn(prefix):
    try:
        for round_ in range(200):
            name = f"{prefix}{round_ % 16}"
            server.load_model(name, SlowMean(), x, y)
            server.list_models()
            server.unload_model(name)
    except Exception as error:
        failures.append(error)

threads = [threading.Thread(target=predict, args=(f"m{i}",)) for i in range(16)]
threads += [threading.Thread(target=churn, args=(p,)) for p in ("n", "o")]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
assert failures == [], failures
assert server.model_count() == 16
print("served")
"""


def test_python_models_serve_while_other_threads_load_and_unload():
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", CHURN], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "served"
