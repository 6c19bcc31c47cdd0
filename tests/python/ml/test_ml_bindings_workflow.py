"""MlEngine.workflow and MlWorkflow through Python: the handle's representation, one run's
search, tracking and registration against an engine, the result's key order, failures in
the engine's order, and registered Python estimators that must finish on the caller."""

import threading

import numpy as np
import pytest
from sklearn import linear_model as sklin

import verided.ml as vml

RNG = np.random.default_rng(11)
X = RNG.normal(size=(60, 3))
Y = X @ np.array([1.5, -1.0, 0.5]) + 0.1 * RNG.normal(size=60)
KEYS = ["best_params", "best_score", "scoring", "registered_model_name", "registered_version", "tracker_run_id"]


def workflow(**kw):
    return vml.MlEngine().workflow(vml.ElasticNet(), {"alpha": [0.01, 0.1, 1.0]}, **kw)


def test_the_class_cannot_be_called_and_a_new_handle_is_not_run():
    with pytest.raises(TypeError):
        vml.MlWorkflow()
    flow = workflow()
    assert type(flow).__module__ == "verided.ml"
    assert repr(flow) == "MlWorkflow(scoring='accuracy', cv=5, register=None, track=None, not-run)"
    with pytest.raises(RuntimeError, match=r"^MlWorkflow has not been run yet -- call run\(x, y, engine\) first$"):
        flow.predict(X)
    named = workflow(register_as="m", track_experiment='e"x')
    assert repr(named) == "MlWorkflow(scoring='accuracy', cv=5, register=Some(\"m\"), track=Some(\"e\\\"x\"), not-run)"


def test_run_searches_tracks_and_registers():
    engine = vml.MlEngine()
    flow = workflow(scoring="r2", cv=3, cv_seed=4, register_as="m", track_experiment="exp")
    first = flow.run(X, Y, engine)
    assert list(first) == KEYS
    assert first["scoring"] == "r2" and first["best_params"] == {"alpha": 0.01}
    assert first["registered_model_name"] == "m" and first["registered_version"] == 1
    assert first["tracker_run_id"] == "run-1"
    second = flow.run(X, Y, engine)
    assert second["registered_version"] == 2 and second["tracker_run_id"] == "run-2"
    assert second["best_score"] == first["best_score"]  # seeded shuffles repeat
    assert repr(engine) == "MlEngine(model_dir=None, models=1, runs=2)"
    assert repr(flow).endswith(", run)")
    # The library's penalty is not divided by the sample count: scikit-learn's alpha / n.
    theirs = sklin.ElasticNet(alpha=0.01 / 60, tol=1e-10, max_iter=100000).fit(X, Y).predict(X)
    np.testing.assert_allclose(flow.predict(X), theirs, rtol=1e-3, atol=1e-3)
    # The run id is one the engine's evaluators accept.
    engine.evaluate_regression(Y, flow.predict(X), tracker_run_id="run-1")


def test_without_names_the_engine_is_unchanged_and_empty_grids_search_as_configured():
    engine = vml.MlEngine()
    result = vml.MlEngine().workflow(vml.ElasticNet(), {}, scoring="r2").run(X, Y, engine)
    assert result["best_params"] == {}
    assert (result["registered_model_name"], result["registered_version"], result["tracker_run_id"]) == (None,) * 3
    assert repr(engine) == "MlEngine(model_dir=None, models=0, runs=0)"


@pytest.mark.parametrize(
    "kw, x, y, text",
    [
        ({"scoring": "nope"}, X, Y, "invalid input: unknown scorer: 'nope'"),
        ({"scoring": "r2"}, X, Y[:-1], "dimension mismatch: expected X has 60 samples, got y has 59 samples"),
        ({"scoring": "r2"}, X[:0], Y[:0], "invalid input: X has 0 samples"),
        ({"scoring": "r2", "track_experiment": ""}, X, Y, "invalid input: run name must not be empty"),
        ({"scoring": "r2", "register_as": ""}, X, Y, "invalid input: model name must not be empty"),
    ],
)
def test_run_failures(kw, x, y, text):
    flow = workflow(**kw)
    with pytest.raises(RuntimeError) as info:
        flow.run(x, y, vml.MlEngine())
    assert str(info.value) == text
    assert repr(flow).endswith("not-run)")


def test_fold_count_failures_and_a_failed_run_keep_the_model():
    for cv, text in ((1, "n_splits must be >= 2, got 1"), (61, "n_splits (61) > n_samples (60)")):
        with pytest.raises(ValueError) as info:
            workflow(scoring="r2", cv=cv).run(X, Y, vml.MlEngine())
        assert str(info.value) == text
    good = workflow(scoring="r2", cv_seed=1)
    good.run(X, Y, vml.MlEngine())
    before = good.predict(X)
    with pytest.raises(RuntimeError):
        good.run(X, Y[:10], vml.MlEngine())
    np.testing.assert_array_equal(good.predict(X), before)
    assert repr(good).endswith(", run)")


def test_argument_errors():
    engine = vml.MlEngine()
    with pytest.raises(TypeError) as info:
        engine.workflow(vml.ElasticNet(), [("alpha", [1.0])])
    assert str(info.value) == "'list' object is not an instance of 'dict'"
    assert info.value.__notes__ == ["while processing 'param_grid'"]
    with pytest.raises(TypeError) as info:
        workflow().run(X, Y, "engine")
    assert str(info.value) == "'str' object is not an instance of 'MlEngine'"
    assert info.value.__notes__ == ["while processing 'engine'"]
    with pytest.raises(TypeError, match="Pipeline final estimator must be"):
        engine.workflow(object(), {})


class Offset:
    """A registered regressor: the training mean plus an offset."""

    def __init__(self, offset=0.0):
        self.offset = offset

    def get_params(self):
        return {"offset": self.offset}

    def set_params(self, **kw):
        return Offset(**kw)

    def fit(self, x, y):
        self.m = float(np.mean(y)) + self.offset
        return self

    def predict(self, x):
        return np.full(x.shape[0], self.m)


def test_registered_estimators_with_several_candidates_finish():
    vml.register_py_estimator(Offset)
    try:
        out = []

        def run():
            flow = vml.MlEngine().workflow(Offset(), {"offset": [0.0, 1.0, 2.0, 3.0]}, scoring="neg_mean_squared_error")
            out.append(flow.run(X, Y, vml.MlEngine())["best_params"])

        worker = threading.Thread(target=run, daemon=True)
        worker.start()
        worker.join(timeout=60)
        assert out == [{"offset": 0.0}]
    finally:
        vml.unregister_py_estimator(Offset)
