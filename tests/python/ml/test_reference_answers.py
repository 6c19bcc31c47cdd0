"""Answers a user checks against scikit-learn on small, telling cases: the monotone fit,
the chi-square scores, exact float categories, the nearest donors of a missing cell, naive
Bayes on one-row classes, the drift check's false alarms and a hard kernel SVM."""

import warnings

import numpy as np
import pytest

import verided.ml as vml

sk_isotonic = pytest.importorskip("sklearn.isotonic")
sk_fs = pytest.importorskip("sklearn.feature_selection")
sk_pre = pytest.importorskip("sklearn.preprocessing")
sk_impute = pytest.importorskip("sklearn.impute")
sk_nb = pytest.importorskip("sklearn.naive_bayes")
sk_svm = pytest.importorskip("sklearn.svm")
sk_datasets = pytest.importorskip("sklearn.datasets")


def col(values):
    return np.asarray(values, dtype=np.float64).reshape(-1, 1)


RNG = np.random.default_rng(3)
NOISY_X = np.sort(RNG.uniform(0, 10, 80))
NOISY_Y = np.sin(NOISY_X / 3) + RNG.normal(0, 0.3, 80)
NOISY_W = RNG.uniform(0.0, 3.0, 80)


@pytest.mark.parametrize(
    "x, y, kwargs, weights",
    [
        ([1, 2, 3, 4], [1, 3, 2, 4], {}, None),
        ([1, 2, 3, 4], [1, 3, 2, 4], {"increasing": False}, None),
        ([4, 1, 3, 2, 2], [4, 1, 2, 3, 1], {}, None),  # unsorted, a tied x
        (NOISY_X, NOISY_Y, {}, None),
        (NOISY_X, NOISY_Y, {"increasing": "auto"}, None),
        (NOISY_X, -NOISY_Y, {"increasing": "auto"}, None),
        (NOISY_X, NOISY_Y, {"y_min": -0.2, "y_max": 0.6}, None),
        (NOISY_X, NOISY_Y, {}, NOISY_W),
        ([1, 2, 3, 4], [1, 3, 2, 4], {}, [1.0, 3.0, 1.0, 1.0]),
    ],
)
def test_isotonic_regression_is_the_least_squares_monotone_fit(x, y, kwargs, weights):
    x, y = np.asarray(x, float), np.asarray(y, float)
    w = None if weights is None else np.asarray(weights, float)
    ours = vml.IsotonicRegression(**kwargs)
    ours.fit(col(x), y, sample_weight=w)
    reference = sk_isotonic.IsotonicRegression(out_of_bounds="clip", **kwargs).fit(x, y, sample_weight=w)
    grid = np.linspace(x.min() - 1, x.max() + 1, 57)
    np.testing.assert_allclose(ours.predict(col(x)), reference.predict(x), rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(ours.predict(col(grid)), reference.predict(grid), rtol=1e-12, atol=1e-12)


def test_isotonic_regression_sample_case_and_settings():
    model = vml.IsotonicRegression()
    model.fit(col([1, 2, 3, 4]), np.array([1.0, 3, 2, 4]))
    np.testing.assert_array_equal(model.predict(col([1, 2, 3, 4])), [1, 2.5, 2.5, 4])
    assert vml.IsotonicRegression(increasing="auto").get_params()["increasing"] == "auto"
    nan_out = vml.IsotonicRegression(out_of_bounds="nan")
    nan_out.fit(col([1, 2]), np.array([1.0, 2]))
    assert np.isnan(nan_out.predict(col([5]))[0])
    with pytest.raises(ValueError):
        vml.IsotonicRegression(increasing="up")


def test_chi2_scores_and_selection_agree_with_scikit_learn():
    # One class of three rows, one of one: the expected sums follow the class sizes.
    x = np.array([[1.0, 0.0], [1.0, 0.0], [1.0, 0.0], [1.0, 3.0]])
    y = np.array([0.0, 0.0, 0.0, 1.0])
    scores, pvalues = sk_fs.chi2(x, y)
    ours = vml.SelectKBest(score_func="chi2", k=1)
    ours.fit(x, y)
    np.testing.assert_allclose(ours.scores_, scores, rtol=1e-12)
    np.testing.assert_allclose(ours.pvalues_, pvalues, rtol=1e-10)
    wine = sk_datasets.load_wine()
    for k in (2, 4, 7):
        ours = vml.SelectKBest(score_func="chi2", k=k)
        ours.fit(wine.data, wine.target.astype(float))
        reference = sk_fs.SelectKBest(sk_fs.chi2, k=k).fit(wine.data, wine.target)
        np.testing.assert_allclose(ours.scores_, reference.scores_, rtol=1e-10)
        np.testing.assert_array_equal(ours.transform(wine.data), reference.transform(wine.data))


@pytest.mark.parametrize("ours_class, reference_class", [(vml.OneHotEncoder, sk_pre.OneHotEncoder),
                                                         (vml.OrdinalEncoder, sk_pre.OrdinalEncoder)])
def test_encoders_keep_float_categories_exactly(ours_class, reference_class):
    x = col([1.5, 1.7, 0.1, 0.2, 1.5])
    extra = {"sparse_output": False} if reference_class is sk_pre.OneHotEncoder else {}
    reference = reference_class(**extra).fit(x)
    ours = ours_class()
    ours.fit(x)
    np.testing.assert_array_equal(ours.transform(x), reference.transform(x))
    assert len(reference.categories_[0]) == 4
    with pytest.raises(ValueError):
        reference.transform(col([1.9]))
    with pytest.raises(Exception, match="unknown category 1.9"):
        ours.transform(col([1.9]))


def test_knn_imputer_takes_the_nearest_rows_that_have_the_value():
    nan = np.nan
    x = np.array([
        [1.0, 2.0, nan],
        [1.1, 2.1, nan],
        [1.2, 2.0, nan],
        [5.0, 6.0, 10.0],
        [5.5, 6.5, 11.0],
        [9.0, 9.0, 30.0],
    ])
    reference = sk_impute.KNNImputer(n_neighbors=2).fit(x).transform(x)
    imputer = vml.KNNImputer(n_neighbors=2)
    imputer.fit(x)
    ours = imputer.transform(x)
    np.testing.assert_allclose(ours, reference, rtol=1e-12)
    assert ours[0, 2] == 10.5 and not np.isnan(ours).any()
    rng = np.random.default_rng(0)
    wide = rng.normal(size=(40, 5))
    wide[rng.random(wide.shape) < 0.3] = nan
    imputer = vml.KNNImputer(n_neighbors=3)
    imputer.fit(wide)
    np.testing.assert_allclose(imputer.transform(wide), sk_impute.KNNImputer(n_neighbors=3).fit(wide).transform(wide), rtol=1e-10)


def test_gaussian_nb_answers_a_trained_class_with_one_row_classes():
    labels = np.array([2.7, 2.2, -0.5, -1.5])
    x = col(labels)
    grid = col(np.linspace(-10, 10, 120))
    model = vml.GaussianNB()
    model.fit(x, labels)
    ours = model.predict(grid)
    assert set(ours) <= set(labels)
    codes = np.arange(4)  # the reference takes no fractional labels
    reference = sk_nb.GaussianNB().fit(x, codes).predict(grid)
    np.testing.assert_array_equal(ours, labels[reference])


def test_multinomial_nb_alpha_zero_on_a_feature_a_class_never_shows():
    x = np.array([[1.0, 0, 2], [2, 0, 1], [0, 0, 3], [3, 1, 0]])
    y = np.array([0.0, 0, 1, 1])
    q = np.array([[1.0, 0, 0], [0, 5, 0], [1, 1, 1]])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference = sk_nb.MultinomialNB(alpha=0).fit(x, y).predict(q)
    model = vml.MultinomialNB(alpha=0.0)
    model.fit(x, y)
    np.testing.assert_array_equal(model.predict(q), reference)


@pytest.mark.parametrize("rows", [20, 100, 1000])
def test_drift_monitor_false_alarms_stay_near_the_level_on_unchanged_data(rows):
    rng = np.random.default_rng(rows)
    trials, alarms = 200, 0
    for _ in range(trials):
        monitor = vml.DriftMonitor(rng.normal(size=(rows, 1)), ["x"])
        alarms += monitor.check(rng.normal(size=(rows, 1)))["overall_drifted"]
    assert alarms / trials <= 0.05 + 0.03  # the level, within the spread of 200 trials
    shifted = vml.DriftMonitor(rng.normal(size=(rows, 1)), ["x"])
    assert shifted.check(rng.normal(1.5, 1.0, size=(rows, 1)))["overall_drifted"]


def test_svc_on_a_hard_problem_reaches_the_reference_accuracy():
    data = sk_datasets.load_breast_cancer()
    x, y = data.data, data.target.astype(float)
    reference = sk_svm.SVC(C=1e6, gamma=1e-6).fit(x, y).score(x, y)
    ours = vml.SVC(c=1e6, gamma=1e-6)
    ours.fit(x, y)
    assert ours.score(x, y) == pytest.approx(reference, abs=0.01)
    assert vml.SVC().get_params()["max_iter"] == -1
    with pytest.warns(vml.ConvergenceWarning, match="Solver terminated early"):
        bounded = vml.SVC(c=1e6, gamma=1e-6, max_iter=50)
        bounded.fit(x, y)
    assert bounded.predict(x[:5]).shape == (5,)


@pytest.mark.parametrize("name", ["SVC", "SVR", "NuSVC", "NuSVR", "OneClassSVM"])
def test_kernel_machines_take_the_max_iter_they_report_and_warn_at_a_bound(name):
    cls = getattr(vml, name)
    assert cls().get_params()["max_iter"] == -1 == getattr(sk_svm, name)().get_params()["max_iter"]
    assert cls(max_iter=7).get_params()["max_iter"] == 7
    rng = np.random.default_rng(1)
    x = rng.normal(size=(60, 3))
    y = (x[:, 0] + 0.3 * rng.normal(size=60) > 0).astype(float)
    if name in ("SVR", "NuSVR"):
        y = x @ np.array([1.0, -2.0, 0.5]) + rng.normal(size=60)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        cls().fit(x, y)
    hard = {"c": 100.0} if name in ("SVR", "NuSVR") else {}
    with pytest.warns(vml.ConvergenceWarning, match=r"Solver terminated early \(max_iter=1\)"):
        bounded = cls(max_iter=1, **hard)
        bounded.fit(x, y)
    assert bounded.predict(x).shape == (60,)
