"""Answers checked against scikit-learn on data sets the other agreement tests do not use:
how the multiclass wrappers combine their binary members (iris), the folds an integer cv
stands for (label-sorted iris, imbalanced classes), the sigmoid kernel machine, and the
precision of a rank-deficient covariance."""

import numpy as np
import pytest

import verided.ml as vml

sk_datasets = pytest.importorskip("sklearn.datasets")
sk_linear = pytest.importorskip("sklearn.linear_model")
sk_multiclass = pytest.importorskip("sklearn.multiclass")
sk_selection = pytest.importorskip("sklearn.model_selection")
sk_svm = pytest.importorskip("sklearn.svm")
sk_covariance = pytest.importorskip("sklearn.covariance")
sk_pre = pytest.importorskip("sklearn.preprocessing")
scipy_linalg = pytest.importorskip("scipy.linalg")


def standardised_iris():
    x, y = sk_datasets.load_iris(return_X_y=True)
    return sk_pre.StandardScaler().fit_transform(x), y.astype(np.float64)


def held_out_iris():
    x, y = standardised_iris()
    train, test = sk_selection.train_test_split(np.arange(len(y)), test_size=45, random_state=0, stratify=y)
    return x[train], y[train], x[test], y[test]


# Each wrapper over a member whose scores rank the classes: the decision function of the
# linear and kernel machines, the probabilities of the others.
WRAPPED = [
    ("logistic", lambda: vml.LogisticRegression(), lambda: sk_linear.LogisticRegression()),
    ("linear_svc", lambda: vml.LinearSVC(), lambda: sk_svm.LinearSVC()),
    ("svc", lambda: vml.SVC(gamma=0.25), lambda: sk_svm.SVC(gamma=0.25)),
]


@pytest.mark.parametrize("name, ours, theirs", WRAPPED, ids=[w[0] for w in WRAPPED])
def test_one_vs_rest_decides_by_the_members_scores(name, ours, theirs):
    x_train, y_train, x_test, y_test = held_out_iris()
    model = vml.OneVsRestClassifier(ours())
    model.fit(x_train, y_train)
    predicted = model.predict(x_test)
    reference = sk_multiclass.OneVsRestClassifier(theirs()).fit(x_train, y_train)
    expected = reference.predict(x_test)
    # Every row gets exactly one class (hard votes left rows with none or several).
    assert np.mean(predicted == expected) >= 0.95, (predicted, expected)
    assert np.mean(predicted == y_test) >= reference.score(x_test, y_test) - 0.03


def test_one_vs_rest_inside_one_vs_rest_agrees_with_the_reference():
    x_train, y_train, x_test, _ = held_out_iris()
    model = vml.OneVsRestClassifier(vml.OneVsRestClassifier(vml.LogisticRegression()))
    model.fit(x_train, y_train)
    nested = sk_multiclass.OneVsRestClassifier(sk_multiclass.OneVsRestClassifier(sk_linear.LogisticRegression()))
    nested.fit(x_train, y_train)
    assert np.mean(model.predict(x_test) == nested.predict(x_test)) >= 0.9


def test_one_vs_one_breaks_tied_votes_by_confidence():
    x_train, y_train, x_test, _ = held_out_iris()
    model = vml.OneVsOneClassifier(vml.LogisticRegression())
    model.fit(x_train, y_train)
    reference = sk_multiclass.OneVsOneClassifier(sk_linear.LogisticRegression()).fit(x_train, y_train)
    assert np.mean(model.predict(x_test) == reference.predict(x_test)) >= 0.95


def label_sorted_two_classes():
    x, y = standardised_iris()
    keep = y < 2
    return x[keep], y[keep]


def test_an_integer_cv_stratifies_a_classifiers_folds():
    # Sorted by label, plain consecutive folds hold one class each and cannot be fitted.
    x, y = label_sorted_two_classes()
    scores = vml.cross_val_score(vml.LogisticRegression(), x, y, cv=2)
    reference = sk_selection.cross_val_score(sk_linear.LogisticRegression(), x, y, cv=2)
    np.testing.assert_allclose(scores, reference)
    np.testing.assert_allclose(scores, [1.0, 1.0])


def test_cross_validation_and_the_searches_share_their_folds():
    x, y = standardised_iris()
    scores = vml.cross_val_score(vml.LogisticRegression(), x, y, cv=5)
    reference = sk_selection.cross_val_score(sk_linear.LogisticRegression(), x, y, cv=5)
    assert abs(scores.mean() - reference.mean()) <= 0.02, (scores, reference)
    for search in (
        vml.GridSearchCV(vml.LogisticRegression(), {"c": [1.0]}, scoring="accuracy", cv=5),
        vml.RandomizedSearchCV(vml.LogisticRegression(), {"c": [1.0]}, n_iter=1, scoring="accuracy", cv=5),
    ):
        search.fit(x, y)
        assert search.best_score_ == pytest.approx(scores.mean(), abs=1e-12)


def test_a_regressor_still_gets_consecutive_folds():
    rng = np.random.default_rng(4)
    x = rng.normal(size=(60, 3))
    y = x @ [1.0, -2.0, 0.5] + rng.normal(scale=0.1, size=60)
    scores = vml.cross_val_score(vml.Ridge(alpha=1.0), x, y, cv=3, scoring="r2")
    reference = sk_selection.cross_val_score(sk_linear.Ridge(alpha=1.0), x, y, cv=3, scoring="r2")
    np.testing.assert_allclose(scores, reference, rtol=1e-8)


@pytest.mark.parametrize("coef0, reference_floor", [(-1.0, 0.85), (0.0, 0.8)])
def test_sigmoid_kernel_machine_reaches_the_reference(coef0, reference_floor):
    x, y = sk_datasets.make_classification(n_samples=400, n_features=20, weights=[0.9, 0.1], random_state=0)
    y = y.astype(np.float64)
    ours = vml.SVC(kernel="sigmoid", gamma=0.025, coef0=coef0)
    ours.fit(x, y)
    reference = sk_svm.SVC(kernel="sigmoid", gamma=0.025, coef0=coef0).fit(x, y)
    theirs = reference.score(x, y)
    assert theirs >= reference_floor
    assert np.mean(ours.predict(x) == y) >= theirs - 0.03


def test_a_rank_deficient_covariance_has_a_bounded_precision():
    rng = np.random.default_rng(5)
    base = rng.normal(size=(80, 3))
    x = np.column_stack([base, base @ [1.0, 2.0, -1.0], base[:, 0] - base[:, 1]])
    model = vml.EmpiricalCovariance()
    model.fit(x)
    # This estimator divides by n - 1; the reference's pseudo-inverse of that same matrix.
    scaled = sk_covariance.EmpiricalCovariance().fit(x).covariance_ * len(x) / (len(x) - 1)
    np.testing.assert_allclose(model.precision_, scipy_linalg.pinvh(scaled), rtol=1e-6, atol=1e-8)
    assert np.abs(model.precision_).max() < 10
