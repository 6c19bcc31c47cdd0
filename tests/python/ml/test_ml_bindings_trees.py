"""The decision tree, random forest and extra-trees classes of verided.ml through Python:
constructors, texts, parameter maps, both object kinds, and agreement with scikit-learn on
the same arrays."""

import copy
import pickle

import numpy as np
import pytest
from sklearn import ensemble as sk_ensemble
from sklearn import tree as sk_tree

from verided import _verided
import verided.ml as vml

GENERIC = ["DecisionTreeRegressor", "DecisionTreeClassifier", "RandomForestRegressor"]
CONCRETE = ["RandomForestClassifier", "ExtraTreesClassifier"]
FOREST_ARGS = (
    "\n\nArgs:\n    n_estimators: Number of trees (default 100).\n"
    "    max_depth: Maximum depth per tree (None = unlimited).\n"
    "    min_samples_split: Minimum samples to split (default 2).\n"
    "    random_state: Random seed (None = non-deterministic)."
)
# How the forests differ from scikit-learn's, after their argument lines.
FOREST_COLUMNS = (
    "\n\nAgainst scikit-learn: every split weighs its own random ceil(sqrt(p)) of the p\n"
    "columns, the regressors' splits too (scikit-learn's regressors weigh all p); there is\n"
    "no max_features."
)
TREE_ARGS = (
    "\n\nArgs:\n    max_depth: Maximum depth (None = unlimited).\n"
    "    min_samples_split: Minimum samples to split a node (default 2)."
)


@pytest.fixture(scope="module")
def regression():
    rng = np.random.default_rng(3)
    x = rng.uniform(-3, 3, size=(300, 4))
    y = np.sin(x[:, 0]) + 0.5 * x[:, 1] ** 2 - x[:, 2] + rng.normal(scale=0.05, size=300)
    return x, y


@pytest.fixture(scope="module")
def classes():
    rng = np.random.default_rng(5)
    centres = np.array([[0.0, 0.0, 0.0, 0.0], [3.0, 0.0, 1.0, 0.0], [0.0, 3.0, 0.0, 1.0]])
    x = np.vstack([rng.normal(loc=c, size=(80, 4)) for c in centres])
    y = np.repeat([0.0, 1.0, 2.0], 80)
    order = rng.permutation(len(y))
    return x[order], y[order]


@pytest.mark.parametrize(
    "name, doc",
    [
        ("DecisionTreeRegressor", "DecisionTreeRegressor(max_depth=None, min_samples_split=2)\n--\n\n"
         "Decision tree regressor." + TREE_ARGS),
        ("DecisionTreeClassifier", "DecisionTreeClassifier(max_depth=None, min_samples_split=2)\n--\n\n"
         "Decision tree classifier." + TREE_ARGS),
        ("RandomForestRegressor", "RandomForestRegressor(n_estimators=100, max_depth=None, min_samples_split=2, "
         "random_state=None)\n--\n\nRandom forest regressor." + FOREST_ARGS + FOREST_COLUMNS),
        ("RandomForestClassifier", "RandomForestClassifier(n_estimators=100, max_depth=None, min_samples_split=2, "
         "random_state=None)\n--\n\nRandom forest classifier." + FOREST_ARGS + FOREST_COLUMNS),
        ("ExtraTreesClassifier", "ExtraTreesClassifier(n_estimators=100, max_depth=None, min_samples_split=2, "
         "random_state=None)\n--\n\nExtra-Trees classifier." + FOREST_ARGS + FOREST_COLUMNS),
    ],
)
def test_type_docstring_signature_and_closed_class(name, doc):
    cls = getattr(_verided, name)
    assert getattr(vml, name) is cls and cls.__module__ == "verided.ml" and cls.__qualname__ == name
    signature, _, body = doc.partition("\n--\n\n")
    assert cls.__text_signature__ == signature[len(name):] and cls.__doc__ == body
    assert [m.__text_signature__ for m in (cls.fit, cls.predict, cls.score, cls.get_params)] == [
        "($self, x, y)", "($self, x)", "($self, x, y)", "($self, deep=True)"]
    assert [m.__doc__ for m in (cls.fit, cls.predict, cls.score, cls.get_params)] == [None] * 4
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    obj = cls()
    assert not hasattr(obj, "__dict__")
    for duplicate in (pickle.dumps, copy.copy, copy.deepcopy):
        with pytest.raises(TypeError):
            duplicate(obj)


@pytest.mark.parametrize(
    "make, params",
    [
        (lambda: vml.DecisionTreeClassifier(), {"max_depth": None, "min_samples_split": 2}),
        (lambda: vml.DecisionTreeClassifier(4, 9), {"max_depth": 4, "min_samples_split": 9}),
        (lambda: vml.DecisionTreeRegressor(max_depth=3), {"max_depth": 3, "min_samples_split": 2}),
        (lambda: vml.RandomForestRegressor(n_estimators=5, max_depth=2),
         {"n_estimators": 5, "max_depth": 2, "min_samples_split": 2, "random_state": None}),
        (lambda: vml.RandomForestClassifier(7, 2, 3, 1),
         {"n_estimators": 7, "max_depth": 2, "min_samples_split": 3, "random_state": 1}),
        (lambda: vml.ExtraTreesClassifier(),
         {"n_estimators": 100, "max_depth": None, "min_samples_split": 2, "random_state": None}),
        (lambda: vml.ExtraTreesClassifier(max_depth=3, random_state=4),
         {"n_estimators": 100, "max_depth": 3, "min_samples_split": 2, "random_state": 4}),
    ],
)
def test_get_params_shows_only_the_class_keys(make, params):
    model = make()
    got = model.get_params()
    assert got == params and list(got) == sorted(params)
    got["max_depth"] = 99
    assert model.get_params() == params
    with pytest.raises(TypeError):
        model.get_params(1)


@pytest.mark.parametrize(
    "call, exc, note",
    [
        (lambda: vml.DecisionTreeRegressor(max_depth=-1), OverflowError, "max_depth"),
        (lambda: vml.DecisionTreeRegressor(min_samples_split=None), TypeError, "min_samples_split"),
        (lambda: vml.DecisionTreeClassifier(max_depth=2.0), TypeError, "max_depth"),
        (lambda: vml.RandomForestClassifier(n_estimators=-3), OverflowError, "n_estimators"),
        (lambda: vml.RandomForestRegressor(random_state=2 ** 64), OverflowError, "random_state"),
        (lambda: vml.ExtraTreesClassifier(n_estimators=None), TypeError, "n_estimators"),
        (lambda: vml.ExtraTreesClassifier(random_state="1"), TypeError, "random_state"),
    ],
)
def test_constructor_conversion_failures_name_the_argument(call, exc, note):
    with pytest.raises(exc) as info:
        call()
    assert info.value.__notes__ == [f"while processing '{note}'"]


def test_zero_counts_and_big_integers_construct():
    for make in (lambda: vml.RandomForestClassifier(n_estimators=0), lambda: vml.DecisionTreeRegressor(max_depth=0),
                 lambda: vml.DecisionTreeClassifier(min_samples_split=0), lambda: vml.ExtraTreesClassifier(0, 0, 0, 0),
                 lambda: vml.RandomForestRegressor(random_state=2 ** 64 - 1)):
        make()
    assert vml.DecisionTreeRegressor(max_depth=np.int64(5)).get_params()["max_depth"] == 5
    # A bool is no depth, though Python counts True as 1.
    with pytest.raises(TypeError):
        vml.DecisionTreeRegressor(True)


def test_not_fitted_texts_and_reprs(classes):
    x, y = classes
    for name in GENERIC:
        model = getattr(vml, name)()
        assert repr(model) == f"{name}(unfitted)"
        with pytest.raises(RuntimeError, match=f"^{name} is not fitted yet -- call fit\\(\\) first$"):
            model.predict(x)
        with pytest.raises(RuntimeError, match="^Estimator is not fitted yet -- call fit\\(\\) first$"):
            model.score(x, y)
    for name in CONCRETE:
        model = getattr(vml, name)(n_estimators=7)
        assert repr(model) == f"{name}(n_estimators=7, unfitted)"
        for call in (lambda: model.predict(x), lambda: model.score(x, y)):
            with pytest.raises(RuntimeError, match=f"^{name} is not fitted yet -- call fit\\(\\) first$"):
                call()
        assert model.fit(x, y) is model
        assert repr(model) == f"{name}(n_estimators=7, fitted)"


@pytest.mark.parametrize("name", GENERIC + CONCRETE)
def test_failed_fit_keeps_the_model_and_column_count_is_checked(name, classes):
    x, y = classes
    model = getattr(vml, name)(**({"random_state": 1, "n_estimators": 5} if "Forest" in name or "Extra" in name else {}))
    model.fit(x=x, y=y)
    before = model.predict(x)
    with pytest.raises(RuntimeError, match="^dimension mismatch: expected X has 240 samples, got y has 239 samples$"):
        model.fit(x, y[:-1])
    with pytest.raises(RuntimeError, match="^invalid input: X has 0 samples$"):
        model.fit(np.zeros((0, 4)), np.zeros(0))
    assert repr(model).endswith("fitted)") and not repr(model).endswith("unfitted)")
    np.testing.assert_array_equal(model.predict(x), before)
    for call in (lambda: model.predict(np.zeros((2, 5))), lambda: model.score(np.zeros((2, 5)), np.zeros(2))):
        with pytest.raises(RuntimeError, match="^dimension mismatch: expected 4 features, got 5 features$"):
            call()
    with pytest.raises(TypeError) as info:
        model.fit(x.astype(np.complex128), y)
    assert info.value.__notes__ == ["while processing 'x'"]


def test_results_are_float64_arrays_and_labels_come_from_y(classes):
    x, y = classes
    shifted = y * 2.0 + 10.0  # labels 10, 12, 14
    for name in ["DecisionTreeClassifier"] + CONCRETE:
        kwargs = {} if name.startswith("Decision") else {"n_estimators": 10, "random_state": 0}
        model = getattr(vml, name)(**kwargs)
        model.fit(x, shifted)
        out = model.predict(x)
        assert out.dtype == np.float64 and out.shape == (240,)
        assert set(np.unique(out)) <= {10.0, 12.0, 14.0}
        assert isinstance(model.score(x, shifted), float)


def test_views_are_read_in_place_with_the_contiguous_result(regression):
    x, y = regression
    interleaved = np.zeros((x.shape[0], 2 * x.shape[1]), order="F")
    interleaved[:, ::2] = x
    wide = interleaved[:, ::2]  # non-unit column stride
    frozen = x.copy()
    frozen.flags.writeable = False
    expected = vml.DecisionTreeRegressor(max_depth=6)
    expected.fit(x, y)
    for view in (wide, frozen, x[::-1][::-1]):
        model = vml.DecisionTreeRegressor(max_depth=6)
        model.fit(view, y)
        np.testing.assert_array_equal(model.predict(view), expected.predict(x))


def test_depth_limit_without_max_depth_is_one_hundred():
    # Each target is four times the one before, so the best split always peels the largest
    # row off: the tree is a chain, one leaf per level, until the depth limit.
    n = 150
    x = np.arange(n, dtype=np.float64).reshape(-1, 1)
    y = 4.0 ** np.arange(n, dtype=np.float64) / 4.0 ** (n - 1)
    unlimited = vml.DecisionTreeRegressor()
    unlimited.fit(x, y)
    limited = vml.DecisionTreeRegressor(max_depth=100)
    limited.fit(x, y)
    np.testing.assert_array_equal(unlimited.predict(x), limited.predict(x))
    assert len(np.unique(unlimited.predict(x))) == 101


def test_decision_trees_match_scikit_learn(regression, classes):
    x, y = regression
    ours = vml.DecisionTreeRegressor(max_depth=5, min_samples_split=4)
    ours.fit(x, y)
    theirs = sk_tree.DecisionTreeRegressor(max_depth=5, min_samples_split=4, random_state=0).fit(x, y)
    assert abs(ours.score(x, y) - theirs.score(x, y)) < 1e-9
    np.testing.assert_allclose(ours.predict(x), theirs.predict(x), rtol=1e-9, atol=1e-9)
    xc, yc = classes
    ours = vml.DecisionTreeClassifier(max_depth=4)
    ours.fit(xc, yc)
    theirs = sk_tree.DecisionTreeClassifier(max_depth=4, random_state=0).fit(xc, yc)
    assert abs(ours.score(xc, yc) - theirs.score(xc, yc)) <= 0.02


def test_forests_score_like_scikit_learn_and_repeat_per_seed(regression, classes):
    # Every split of a forest's tree weighs its own ceil(sqrt(columns)) columns, as the
    # reference's forests with max_features="sqrt" do; the random forests grow each tree on a
    # bootstrap sample, the extra trees see every row. Small forests vary by seed, so mean
    # held-out scores over a few seeds are compared.
    x, y = regression
    xc, yc = classes
    cases = [
        (vml.RandomForestRegressor, lambda seed: sk_ensemble.RandomForestRegressor(
            n_estimators=30, max_features="sqrt", random_state=seed), x, y),
        (vml.RandomForestClassifier, lambda seed: sk_ensemble.RandomForestClassifier(
            n_estimators=30, max_features="sqrt", random_state=seed), xc, yc),
        (vml.ExtraTreesClassifier, lambda seed: sk_ensemble.ExtraTreesClassifier(
            n_estimators=30, max_features="sqrt", random_state=seed), xc, yc),
    ]
    for ours_cls, theirs, xs, ys in cases:
        half = len(ys) // 2
        train, test = (xs[:half], ys[:half]), (xs[half:], ys[half:])
        ours_scores, their_scores = [], []
        for seed in range(4):
            first = ours_cls(n_estimators=30, random_state=seed)
            first.fit(*train)
            again = ours_cls(n_estimators=30, random_state=seed)
            again.fit(*train)
            np.testing.assert_array_equal(first.predict(xs), again.predict(xs))
            ours_scores.append(first.score(*test))
            their_scores.append(theirs(seed).fit(*train).score(*test))
        assert np.mean(ours_scores) >= np.mean(their_scores) - 0.05


def test_tree_and_forest_regressors_feed_the_shared_estimator_entry_points(regression):
    x, y = regression
    for model in (vml.DecisionTreeRegressor(max_depth=3), vml.RandomForestRegressor(n_estimators=5, random_state=1)):
        search = vml.GridSearchCV(model, {"max_depth": [2, 4]}, cv=3, scoring="r2")
        search.fit(x, y)
        assert search.best_params_ in ({"max_depth": 2}, {"max_depth": 4})
        assert repr(model).endswith("(unfitted)")
