"""The four nearest-neighbour classes of verided.ml through Python: texts, parameters,
representations, the fit and predict checks and agreement with scikit-learn."""

import math

import numpy as np
import pytest
from sklearn import neighbors as sk

from verided import _verided
import verided.ml as vml

CLASSES = {
    "KNeighborsClassifier": ("KNeighborsClassifier(n_neighbors=5)", "K-Nearest Neighbors classifier.\n\nArgs:\n    "
                             "n_neighbors: Number of neighbors (default 5)."),
    "KNeighborsRegressor": ("KNeighborsRegressor(n_neighbors=5)", "K-Nearest Neighbors regressor.\n\nArgs:\n    "
                            "n_neighbors: Number of neighbors (default 5)."),
    "RadiusNeighborsClassifier": ("RadiusNeighborsClassifier(radius=1.0)", "Radius Neighbors classifier.\n\nArgs:\n"
                                  "    radius: Search radius (default 1.0)."),
    "RadiusNeighborsRegressor": ("RadiusNeighborsRegressor(radius=1.0)", "Radius Neighbors regressor.\n\nArgs:\n    "
                                 "radius: Search radius (default 1.0)."),
}


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(31)
    x = rng.uniform(0, 4, size=(300, 3))
    y_class = (x[:, 0] + x[:, 1] > 4).astype(np.float64) + (x[:, 2] > 3)
    y_reg = np.sin(x[:, 0]) + x[:, 1]
    q = rng.uniform(0.5, 3.5, size=(60, 3))
    return x, y_class, y_reg, q


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_texts_and_unfitted(name):
    cls = getattr(_verided, name)
    signature, body = CLASSES[name]
    assert getattr(vml, name) is cls and cls.__module__ == "verided.ml"
    assert cls.__text_signature__ == signature[len(name):] and cls.__doc__ == body
    model = cls()
    for call in (lambda: model.predict(np.zeros((1, 3))), lambda: model.score(np.zeros((1, 3)), np.zeros(1))):
        with pytest.raises(RuntimeError, match=f"^{name} is not fitted yet -- call fit\\(\\) first$"):
            call()


@pytest.mark.parametrize(
    "make, text, params",
    [
        (lambda: vml.KNeighborsClassifier(), "KNeighborsClassifier(n_neighbors=5, unfitted)", {"n_neighbors": 5}),
        (lambda: vml.KNeighborsRegressor(), "KNeighborsRegressor(n_neighbors=5, unfitted)", {"n_neighbors": 5}),
        (lambda: vml.RadiusNeighborsRegressor(), "RadiusNeighborsRegressor(radius=1, unfitted)", {"radius": 1.0}),
        (lambda: vml.RadiusNeighborsClassifier(0.25), "RadiusNeighborsClassifier(radius=0.25, unfitted)",
         {"radius": 0.25}),
        (lambda: vml.RadiusNeighborsClassifier(2), "RadiusNeighborsClassifier(radius=2, unfitted)", {"radius": 2.0}),
    ],
)
def test_repr_and_params(make, text, params):
    model = make()
    assert repr(model) == text
    got = model.get_params()
    assert got == params and all(type(got[k]) is type(v) for k, v in params.items())


@pytest.mark.parametrize(
    "call, exc, note",
    [
        (lambda: vml.KNeighborsClassifier(-1), OverflowError, "while processing 'n_neighbors'"),
        (lambda: vml.KNeighborsRegressor(2.0), TypeError, "while processing 'n_neighbors'"),
        (lambda: vml.RadiusNeighborsRegressor(None), TypeError, "while processing 'radius'"),
        (lambda: vml.RadiusNeighborsClassifier("1"), TypeError, "while processing 'radius'"),
    ],
)
def test_constructor_refusals(call, exc, note):
    with pytest.raises(exc) as info:
        call()
    assert note in getattr(info.value, "__notes__", [])


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: vml.RadiusNeighborsClassifier(-1.0), "invalid parameter `radius`: must be positive, got -1"),
        (lambda: vml.RadiusNeighborsRegressor(0.0), "invalid parameter `radius`: must be positive, got 0"),
        (lambda: vml.RadiusNeighborsRegressor(math.nan), "invalid parameter `radius`: must not be NaN"),
        (lambda: vml.RadiusNeighborsClassifier(math.nan), "invalid parameter `radius`: must not be NaN"),
        (lambda: vml.KNeighborsRegressor(6), "invalid parameter `n_neighbors`: must be <= n_samples (5), got 6"),
    ],
)
def test_fit_refusals(make, message):
    model = make()
    with pytest.raises(RuntimeError) as info:
        model.fit(np.arange(10.0).reshape(5, 2), np.arange(5.0))
    assert str(info.value) == message
    assert repr(model).endswith(", unfitted)")


def test_classifier_with_more_neighbours_than_rows_votes_all():
    x = np.arange(10.0).reshape(5, 2)
    model = vml.KNeighborsClassifier(6)
    model.fit(x, np.array([1.0, 1.0, 1.0, 0.0, 0.0]))
    assert np.array_equal(model.predict(np.array([[100.0, 100.0]])), [1.0])


def test_labels_are_kept_as_given():
    x = np.array([[0.0], [1.0], [2.0]])
    model = vml.KNeighborsClassifier(1)
    model.fit(x, np.array([0.0, 1.7, 1.2]))
    assert np.array_equal(model.predict(x), [0.0, 1.7, 1.2])
    assert model.score(x, np.array([0.0, 1.7, 1.2])) == 1.0


def test_radius_isolated_row_and_failed_refit(data):
    x, _, y_reg, _ = data
    model = vml.RadiusNeighborsRegressor(0.5)
    model.fit(x, y_reg)
    query = np.vstack([x[:2], [[50.0, 50.0, 50.0]]])
    with pytest.raises(RuntimeError, match="^invalid input: no neighbors found within radius 0.5 for sample 2$"):
        model.predict(query)
    before = model.predict(x[:5])
    bad = x.copy()
    bad[0, 0] = np.nan
    with pytest.raises(ValueError, match="^input contains NaN at row 0, column 0"):
        model.fit(bad, y_reg)
    assert repr(model) == "RadiusNeighborsRegressor(radius=0.5, fitted)"
    assert np.array_equal(model.predict(x[:5]), before)
    with pytest.raises(RuntimeError, match="^dimension mismatch: expected 3 features, got 2 features$"):
        model.predict(np.zeros((1, 2)))


def test_constant_target_scores_zero():
    x = np.arange(12.0).reshape(6, 2)
    model = vml.KNeighborsRegressor(2)
    model.fit(x, np.full(6, 3.0))
    assert model.score(x, np.full(6, 3.0)) == 0.0


@pytest.mark.parametrize(
    "ours, theirs, target",
    [
        (lambda: vml.KNeighborsRegressor(5), lambda: sk.KNeighborsRegressor(5), 2),
        (lambda: vml.RadiusNeighborsRegressor(1.0), lambda: sk.RadiusNeighborsRegressor(radius=1.0), 2),
        (lambda: vml.KNeighborsClassifier(5), lambda: sk.KNeighborsClassifier(5), 1),
        (lambda: vml.RadiusNeighborsClassifier(1.0), lambda: sk.RadiusNeighborsClassifier(radius=1.0), 1),
    ],
)
def test_agree_with_scikit_learn(ours, theirs, target, data):
    x, q = data[0], data[3]
    y = data[target]
    mine, ref = ours(), theirs()
    mine.fit(x, y)
    ref.fit(x, y)
    if target == 2:
        assert np.allclose(mine.predict(q), ref.predict(q), atol=1e-9)
    else:
        # Ties among equally frequent labels may be broken differently.
        assert np.mean(mine.predict(q) == ref.predict(q)) >= 0.95
    assert mine.score(x, y) == pytest.approx(ref.score(x, y), abs=0.02)
