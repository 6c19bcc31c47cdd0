"""Pipeline and FeatureUnion from Python with registered Python transformers and built-in
final estimators: construction errors, the single fit, transform and predict, the texts,
and parallel unions of Python members that must finish on the calling thread."""

import threading

import numpy as np
import pytest
from sklearn import linear_model as sklin

import verided.ml as vml

RNG = np.random.default_rng(7)
X = RNG.normal(size=(40, 3))
Y = X @ np.array([1.0, -2.0, 0.5]) + 3.0


class Scale:
    """A registered transformer: centres and scales each column."""

    def fit(self, x, y=None):
        self.mean = x.mean(axis=0)
        self.std = x.std(axis=0)
        self.saw_y = y is not None
        return self

    def transform(self, x):
        return (x - self.mean) / self.std


class Square:
    """A registered transformer whose output is wider and a list, coerced by numpy."""

    def fit(self, x, y=None):
        return self

    def transform(self, x):
        return np.hstack([x, x * x]).tolist()


class Mean:
    """A registered estimator that also transforms."""

    def fit(self, x, y=None):
        self.m = float(np.mean(y)) if y is not None else 0.0
        return self

    def predict(self, x):
        return np.full(x.shape[0], self.m)

    def transform(self, x):
        return x[:, :1]


class Broken:
    def fit(self, x, y=None):
        raise ValueError("boom")

    def transform(self, x):
        return x


class Unregistered:
    def fit(self, x, y=None):
        return self

    def transform(self, x):
        return x


@pytest.fixture(autouse=True)
def registered():
    for cls in (Scale, Square, Mean, Broken):
        vml.register_py_estimator(cls)
    yield
    for cls in (Scale, Square, Mean, Broken):
        vml.unregister_py_estimator(cls)


def test_pipeline_with_a_final_estimator():
    pipe = vml.Pipeline([("scale", Scale()), ("model", vml.ElasticNet(alpha=0.01))])
    assert repr(pipe) == 'Pipeline(steps=["scale", "model"], unfitted)'
    assert pipe.steps == ["scale", "model"]
    assert pipe.fit(X, Y) is pipe
    assert pipe.steps == ["scale", "model"] and repr(pipe) == 'Pipeline(steps=["scale", "model"], fitted)'
    z = (X - X.mean(axis=0)) / X.std(axis=0)
    alone = vml.ElasticNet(alpha=0.01)
    alone.fit(z, Y)
    np.testing.assert_allclose(pipe.predict(X), alone.predict(z), rtol=1e-12)
    # The library's penalty is not divided by the sample count: scikit-learn's alpha / n.
    theirs = sklin.ElasticNet(alpha=0.01 / 40, tol=1e-10, max_iter=100000).fit(z, Y).predict(z)
    np.testing.assert_allclose(pipe.predict(X), theirs, rtol=1e-3, atol=1e-3)
    np.testing.assert_allclose(pipe.transform(X), z, rtol=1e-12)


def test_pipeline_ending_in_a_transformer():
    pipe = vml.Pipeline([("a", Scale()), ("b", Square())])
    pipe.fit(X)
    assert pipe.transform(X).shape == (40, 6)
    with pytest.raises(RuntimeError) as info:
        pipe.predict(X)
    assert str(info.value) == (
        "this Pipeline has no final estimator \u2014 cannot predict instance is not fitted yet \u2014 call fit() first")


def test_last_registered_object_with_predict_is_the_final_estimator_and_elsewhere_a_step():
    pipe = vml.Pipeline([("m", Mean()), ("last", Mean())])
    pipe.fit(X, Y)
    np.testing.assert_allclose(pipe.predict(X), np.full(40, Y.mean()))
    assert pipe.transform(X).shape == (40, 1)


def test_fit_without_target_then_with_target():
    pipe = vml.Pipeline([("scale", Scale()), ("model", vml.ElasticNet())])
    with pytest.raises(RuntimeError, match="^invalid input: final estimator requires target y$"):
        pipe.fit(X)
    assert repr(pipe).endswith("unfitted)")
    pipe.fit(X, Y)
    first = pipe.predict(X)
    with pytest.raises(RuntimeError, match="^Pipeline has already been fitted -- create a new Pipeline to refit$"):
        pipe.fit(X, Y)
    np.testing.assert_array_equal(pipe.predict(X), first)


def test_failing_step_leaves_the_pipeline_unfitted():
    pipe = vml.Pipeline([("bad", Broken())])
    for _ in range(2):
        with pytest.raises(RuntimeError, match=r"^invalid input: Broken.fit\(\) raised: boom$"):
            pipe.fit(X)
    with pytest.raises(RuntimeError, match=r"^Pipeline is not fitted yet -- call fit\(\) first$"):
        pipe.transform(X)


def test_empty_pipeline():
    pipe = vml.Pipeline([])
    pipe.fit(X)
    out = pipe.transform(X)
    np.testing.assert_array_equal(out, X)
    assert repr(pipe) == "Pipeline(steps=[], fitted)"


def test_names_are_quoted_with_escapes():
    pipe = vml.Pipeline([('a"b\\', Scale()), ("t\tn\n", Scale())])
    assert repr(pipe) == 'Pipeline(steps=["a\\"b\\\\", "t\\tn\\n"], unfitted)'


@pytest.mark.parametrize(
    "steps, exc, text",
    [
        (["scale"], TypeError, "Pipeline steps must be a list of (name, estimator) tuples"),
        ([("a", Scale(), 1)], TypeError, "Each pipeline step must be a (name, estimator) tuple"),
        ([(1, Scale())], TypeError, "'int' object is not an instance of 'str'"),
    ],
)
def test_pipeline_construction_errors(steps, exc, text):
    with pytest.raises(exc) as info:
        vml.Pipeline(steps)
    assert str(info.value) == text


def test_unregistered_steps_are_refused_by_name():
    for steps in ([("u", Unregistered())], [("u", Unregistered()), ("m", vml.ElasticNet())]):
        with pytest.raises(TypeError) as info:
            vml.Pipeline(steps)
        assert str(info.value) == (
            "Pipeline transformer steps must be a transformer of verided.ml (e.g. StandardScaler, SimpleImputer) or a "
            "class registered via `verided.ml.register_py_estimator`. Got 'Unregistered'. Register a custom class with: "
            "`verided.ml.register_py_estimator(Unregistered)` \u2014 the class must define fit(self, X, y=None) "
            "and transform(self, X).")
    with pytest.raises(TypeError) as info:
        vml.Pipeline((("a", Scale()),))
    assert info.value.__notes__ == ["while processing 'steps'"]


def test_feature_union_joins_columns_in_order():
    union = vml.FeatureUnion([("scale", Scale()), ("square", Square())])
    assert repr(union) == 'FeatureUnion(steps=["scale", "square"], unfitted)'
    with pytest.raises(RuntimeError, match="^FeatureUnion is not fitted yet$"):
        union.transform(X)
    out = union.fit_transform(X)
    z = (X - X.mean(axis=0)) / X.std(axis=0)
    np.testing.assert_allclose(out, np.hstack([z, X, X * X]), rtol=1e-12)
    np.testing.assert_allclose(union.transform(X), out)
    with pytest.raises(RuntimeError, match="^FeatureUnion already fitted -- create a new one$"):
        union.fit_transform(X)
    assert repr(union).endswith("fitted)")


def test_empty_feature_union_and_errors():
    assert vml.FeatureUnion([]).fit_transform(X).shape == (0, 0)
    with pytest.raises(TypeError, match=r"^transformers must be list of \(name, transformer\) tuples$"):
        vml.FeatureUnion([["a", Scale()]])
    with pytest.raises(TypeError, match=r"^Each entry must be \(name, transformer\)$"):
        vml.FeatureUnion([("a",)])
    union = vml.FeatureUnion([("ok", Scale()), ("bad", Broken())])
    with pytest.raises(RuntimeError, match=r"Broken.fit\(\) raised: boom"):
        union.fit_transform(X)
    assert repr(union).endswith("unfitted)")


def test_python_members_finish_on_a_many_core_pool():
    # Parallel members calling back into Python would wait forever for the lock their
    # caller holds; they must run on the calling thread and finish.
    done = []

    def run():
        union = vml.FeatureUnion([(f"s{i}", Scale()) for i in range(8)])
        done.append(union.fit_transform(X).shape)

    worker = threading.Thread(target=run, daemon=True)
    worker.start()
    worker.join(timeout=60)
    assert done == [(40, 24)]


def test_pca_object_is_an_unfitted_principal_component_step():
    # The step copies the object's configuration: the object itself stays unfitted, and the
    # pipeline's result equals PCA then the final estimator fitted by hand.
    pca = vml.PCA(n_components=2)
    pipe = vml.Pipeline([("pca", pca), ("model", vml.LinearRegression())])
    pipe.fit(X, Y)
    assert repr(pca).endswith("unfitted)")
    by_hand = vml.PCA(n_components=2)
    z = by_hand.fit_transform(X)
    alone = vml.LinearRegression()
    alone.fit(z, Y)
    np.testing.assert_allclose(pipe.predict(X), alone.predict(z), rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(pipe.transform(X), z, rtol=1e-9, atol=1e-9)
    union = vml.FeatureUnion([("pca", vml.PCA(n_components=1)), ("scale", Scale())])
    assert union.fit_transform(X).shape == (40, 4)
