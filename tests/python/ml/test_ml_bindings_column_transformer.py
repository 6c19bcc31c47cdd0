"""ColumnTransformer through Python: column selection, order and remainder against
scikit-learn, the one-shot lifecycle, construction texts, and registered Python transformers
fitted to the end on the calling thread."""

import numpy as np
import pytest
from sklearn.compose import ColumnTransformer as SkColumnTransformer
from sklearn.preprocessing import StandardScaler as SkStandardScaler

import verided.ml as vml


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(12)
    return rng.normal(size=(40, 4)) * np.array([1.0, 3.0, 0.5, 2.0]) + np.array([0.0, 1.0, -2.0, 5.0])


def test_entries_and_remainder_match_scikit_learn(data):
    ours = vml.ColumnTransformer([("a", vml.StandardScaler(), [2, 0]), ("b", vml.StandardScaler(), [1])],
                                 remainder="passthrough")
    assert repr(ours) == 'ColumnTransformer(steps=["a", "b"], unfitted)'
    out = ours.fit_transform(data)
    assert repr(ours) == 'ColumnTransformer(steps=["a", "b"], fitted)'
    theirs = SkColumnTransformer([("a", SkStandardScaler(), [2, 0]), ("b", SkStandardScaler(), [1])],
                                 remainder="passthrough").fit(data)
    np.testing.assert_allclose(out, theirs.transform(data), atol=1e-12)
    np.testing.assert_allclose(ours.transform(data[:5]), theirs.transform(data[:5]), atol=1e-12)
    with pytest.raises(RuntimeError, match="^dimension mismatch: expected 4 features, got 3 features$"):
        ours.transform(data[:, :3])
    np.testing.assert_allclose(ours.transform(data), out)  # still fitted


def test_scaler_settings_and_empty_lists(data):
    # The object's settings are copied; what it has fitted is not used.
    fitted_elsewhere = vml.StandardScaler(with_mean=False)
    fitted_elsewhere.fit(data * 100.0)
    ct = vml.ColumnTransformer([("s", fitted_elsewhere, [1, 1, 3])])
    out = ct.fit_transform(data)
    expected = SkStandardScaler(with_mean=False).fit_transform(data[:, [1, 1, 3]])
    np.testing.assert_allclose(out, expected, atol=1e-12)
    np.testing.assert_array_equal(vml.ColumnTransformer([], remainder="passthrough").fit_transform(data), data)
    assert vml.ColumnTransformer([]).fit_transform(data).shape == (0, 0)


def test_lifecycle_and_spent_object(data):
    fresh = vml.ColumnTransformer([("a", vml.StandardScaler(), [0])])
    with pytest.raises(RuntimeError, match="^ColumnTransformer is not fitted yet$"):
        fresh.transform(data)
    fresh.fit_transform(data)
    with pytest.raises(RuntimeError, match="^ColumnTransformer already fitted -- create a new one$"):
        fresh.fit_transform(data)
    bad = vml.ColumnTransformer([("a", vml.StandardScaler(), [4])])
    with pytest.raises(RuntimeError, match=r"^invalid input: column index 4 out of range \(n_features=4\)$"):
        bad.fit_transform(data)
    assert repr(bad) == 'ColumnTransformer(steps=["a"], unfitted)'
    with pytest.raises(RuntimeError, match="^ColumnTransformer already fitted -- create a new one$"):
        bad.fit_transform(data)
    with pytest.raises(RuntimeError, match="^ColumnTransformer is not fitted yet$"):
        bad.transform(data)


@pytest.mark.parametrize(
    "args, error, text",
    [
        (([("a", "junk", "01")], "Drop"), ValueError, "Unknown remainder 'Drop': expected 'drop' or 'passthrough'"),
        (([["a", None, [0]]],), TypeError, "transformers must be list of (name, transformer, columns) tuples"),
        (([("a", None)],), TypeError, "Each entry must be (name, transformer, columns)"),
        (([("a", None, "01")],), TypeError, "Can't extract `str` to `Vec`"),
        (([("a", vml.LinearRegression(), [0])],), TypeError, None),
        ((("a",),), TypeError, None),
    ],
)
def test_construction_refusals(args, error, text):
    with pytest.raises(error) as err:
        vml.ColumnTransformer(*args)
    if text is not None:
        assert str(err.value) == text
    elif args[0] and isinstance(args[0], list):
        assert "'LinearRegression'" in str(err.value)


def test_names_are_escaped_in_repr():
    ct = vml.ColumnTransformer([('a"b\\', vml.StandardScaler(), [0])])
    assert repr(ct) == 'ColumnTransformer(steps=["a\\"b\\\\"], unfitted)'


class Doubler:
    """A registered transformer that doubles its input."""

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return np.asarray(X, dtype=np.float64) * 2.0


def test_registered_transformers_run_on_the_calling_thread(data):
    vml.register_py_estimator(Doubler)
    try:
        ct = vml.ColumnTransformer([("d1", Doubler(), [0, 1]), ("d2", Doubler(), [3]), ("s", vml.StandardScaler(), [2])])
        out = ct.fit_transform(data)
        np.testing.assert_allclose(out[:, :3], data[:, [0, 1, 3]] * 2.0)
        np.testing.assert_allclose(ct.transform(data)[:, :3], data[:, [0, 1, 3]] * 2.0)
    finally:
        vml.unregister_py_estimator(Doubler)


# Every transformer of the module that maps X to X (not the target encoders and text
# vectorizers) is an entry, as it is a Pipeline step; the block it gives is what the same
# transformer gives on those columns by hand.
NOT_X_TRANSFORMERS = {"LabelEncoder", "LabelBinarizer", "CountVectorizer", "HashingVectorizer", "TfidfVectorizer"}


def x_transformers():
    for name in vml.__all__:
        cls = getattr(vml, name)
        if not (isinstance(cls, type) and cls.__module__ == "verided.ml") or name in NOT_X_TRANSFORMERS:
            continue
        try:
            obj = cls()
        except TypeError:
            continue  # built from other objects (the composites)
        if hasattr(obj, "transform") and hasattr(obj, "fit") and not hasattr(obj, "predict"):
            yield name


# Made with settings that fit five columns.
MADE = {"SelectKBest": lambda: vml.SelectKBest(score_func="f_regression", k=3)}


def fresh(name):
    return MADE.get(name, getattr(vml, name))()


def by_hand(name, x, y):
    obj = fresh(name)
    fit = obj.fit(x, y) if ", y" in (type(obj).fit.__text_signature__ or "") else obj.fit(x)
    assert fit is obj
    return obj.transform(x)


@pytest.mark.parametrize("name", list(x_transformers()))
def test_every_transformer_is_an_entry(name):
    rng = np.random.default_rng(3)
    x = np.abs(rng.normal(size=(40, 6))) + 0.1
    y = x[:, 0] * 2.0 - x[:, 3] + 0.1 * rng.normal(size=40)
    columns = [0, 1, 2, 3, 4]
    ct = vml.ColumnTransformer([("t", fresh(name), columns), ("s", vml.StandardScaler(), [5])],
                               remainder="passthrough")
    out = ct.fit_transform(x, y)
    first, second = by_hand(name, x[:, columns], y), by_hand(name, x[:, columns], y)
    assert out.shape == (40, first.shape[1] + 1) and np.all(np.isfinite(out))
    if np.array_equal(first, second):  # a transformer that draws no random numbers
        np.testing.assert_allclose(out[:, :-1], first, rtol=1e-12, atol=1e-12)
        np.testing.assert_allclose(ct.transform(x)[:, :-1], first, rtol=1e-12, atol=1e-12)


def test_entries_of_other_scalers_match_scikit_learn(data):
    from sklearn.preprocessing import MaxAbsScaler, MinMaxScaler, Normalizer

    ours = vml.ColumnTransformer([("range", vml.MinMaxScaler(), [0, 2]), ("abs", vml.MaxAbsScaler(), [1, 3]),
                                  ("norm", vml.Normalizer(norm="l1"), [0, 1, 3])])
    theirs = SkColumnTransformer([("range", MinMaxScaler(), [0, 2]), ("abs", MaxAbsScaler(), [1, 3]),
                                  ("norm", Normalizer(norm="l1"), [0, 1, 3])])
    np.testing.assert_allclose(ours.fit_transform(data), theirs.fit_transform(data), rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(ours.transform(data[:7]), theirs.transform(data[:7]), rtol=1e-12, atol=1e-12)


def test_a_target_of_another_length_is_refused_and_the_object_stays_usable(data):
    ct = vml.ColumnTransformer([("k", vml.SelectKBest(score_func="f_regression", k=1), [0, 1, 2])])
    with pytest.raises(RuntimeError, match=r"^dimension mismatch: expected X has 40 samples, got y has 39 samples$"):
        ct.fit_transform(data, data[:39, 3])
    assert ct.fit_transform(data, data[:, 3] + data[:, 1]).shape == (40, 1)
