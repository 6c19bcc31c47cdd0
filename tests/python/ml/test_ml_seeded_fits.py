"""Randomised estimators: every class whose get_params names random_state gives the same
answer for the same seed (found from the module, so a class added later is covered);
DartRegressor takes a seed; PCA's automatic randomised route (the reference's svd_solver=
'auto' rule: more than 500 rows or columns, fewer than 0.8 of the axes) answers the same on
every run and agrees with the reference."""

import inspect
import warnings

import numpy as np
import pytest
from sklearn import decomposition as skdec

import verided.ml as vml
from test_ml_composites_all_classes import ONE_FEATURE, is_classifier, made, module_classes

RNG = np.random.default_rng(1)
X = RNG.normal(size=(80, 8)) * np.array([3, 3, 3, 3, 3, 1, 1, 1])
Y_REG = X[:, :5] @ np.array([1.0, -2.0, 0.5, 3.0, 1.0]) + 0.3 * RNG.normal(size=80)
Y_CLASS = (Y_REG > np.median(Y_REG)).astype(float)


def seeded_classes():
    for name, cls in module_classes():
        obj = made(name, cls)
        if obj is None or not hasattr(obj, "fit") or not hasattr(obj, "get_params"):
            continue
        if "random_state" in obj.get_params():
            yield name


SEEDED = list(seeded_classes())


def answer(name, seed):
    cls = getattr(vml, name)
    obj = cls(**{**made(name, cls).get_params(), "random_state": seed})
    x = np.abs(X[:, :1] if name in ONE_FEATURE else X)  # non-negative for NMF and LDA
    y = Y_CLASS if is_classifier(name) else Y_REG
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if ", y" in (cls.fit.__text_signature__ or ""):
            obj.fit(x, y)
        else:
            obj.fit(x)
        for method in ("predict", "transform", "decision_function", "score_samples"):
            if hasattr(obj, method):
                return np.asarray(getattr(obj, method)(x), dtype=float)
        for attribute in ("labels_", "embedding_", "covariance_"):
            if hasattr(obj, attribute):
                return np.asarray(getattr(obj, attribute), dtype=float)
    raise AssertionError(f"{name}: nothing to compare")


@pytest.mark.parametrize("name", SEEDED)
def test_a_seeded_fit_is_reproducible(name):
    np.testing.assert_array_equal(answer(name, 7), answer(name, 7))


def test_the_table_covers_the_randomised_classes():
    assert {"DartRegressor", "PCA", "RandomForestRegressor", "KMeans", "MLPRegressor", "TSNE"} <= set(SEEDED)


def test_dart_takes_a_seed_that_changes_its_drops():
    params = vml.DartRegressor(random_state=3).get_params()
    assert params["random_state"] == 3
    assert "random_state" in inspect.signature(vml.DartRegressor).parameters
    assert not np.array_equal(answer("DartRegressor", 1), answer("DartRegressor", 2))


# Five strong directions over noise: a clear gap, which the randomised solver resolves.
WIDE = (RNG.normal(size=(300, 5)) * np.array([10.0, 8.0, 6.0, 4.0, 2.0])) @ RNG.normal(size=(5, 600)) \
    + 0.01 * RNG.normal(size=(300, 600))


def test_pca_on_the_randomised_route_answers_the_same_every_run_and_as_the_reference():
    runs = []
    for _ in range(3):
        pca = vml.PCA(n_components=3)
        pca.fit(WIDE)
        runs.append((pca.components_, pca.explained_variance_))
    for components, variance in runs[1:]:
        np.testing.assert_array_equal(components, runs[0][0])
        np.testing.assert_array_equal(variance, runs[0][1])
    reference = skdec.PCA(n_components=3, random_state=0).fit(WIDE)
    assert reference._fit_svd_solver == "randomized"
    np.testing.assert_allclose(runs[0][1], reference.explained_variance_, rtol=1e-6)
    np.testing.assert_allclose(np.abs(runs[0][0]), np.abs(reference.components_), atol=1e-6)


def test_pca_keeps_the_exact_route_where_the_reference_does():
    narrow = WIDE[:200, :60]  # 200 × 60: no dimension above 500 and too few rows for the scatter route
    pca = vml.PCA(n_components=3)
    pca.fit(narrow)
    reference = skdec.PCA(n_components=3).fit(narrow)
    assert reference._fit_svd_solver == "full"
    np.testing.assert_allclose(pca.explained_variance_, reference.explained_variance_, rtol=1e-10)
