"""IsolationForest from Python: face and parameters, scores in [-1, 0) equal to the decision
function, labels at the contamination threshold, seeded fits that repeat, the column-count
check, failed fits that keep the earlier forest, and data without columns refused."""

import numpy as np
import pytest

import verided.ml as vml

RNG = np.random.default_rng(8)
X = RNG.normal(size=(100, 4))


def test_face_params_and_not_fitted():
    forest = vml.IsolationForest()
    assert vml.IsolationForest.__text_signature__ == (
        "(n_estimators=100, contamination=0.1, max_samples=None, random_state=None)")
    assert forest.get_params() == {"contamination": 0.1, "max_samples": None, "n_estimators": 100, "random_state": None}
    assert vml.IsolationForest(max_samples=5, random_state=1).get_params() == {
        "contamination": 0.1, "max_samples": 5, "n_estimators": 100, "random_state": 1}
    assert repr(forest) == "IsolationForest(n_estimators=100, contamination=0.1, unfitted)"
    assert repr(vml.IsolationForest(contamination=1.0)) == "IsolationForest(n_estimators=100, contamination=1, unfitted)"
    assert repr(vml.IsolationForest(contamination=0.00001)).startswith(
        "IsolationForest(n_estimators=100, contamination=0.00001,")
    for method in (forest.predict, forest.score_samples, forest.decision_function):
        with pytest.raises(RuntimeError) as info:
            method(X)
        assert str(info.value) == "IsolationForest is not fitted yet -- call fit() first"


def test_scores_labels_and_seeded_repeats():
    forest = vml.IsolationForest(random_state=3)
    assert forest.fit(X) is forest and repr(forest).endswith("fitted)")
    scores = forest.score_samples(X)
    np.testing.assert_array_equal(forest.decision_function(X), scores)
    assert np.all((scores >= -1.0) & (scores < 0.0))
    labels = forest.predict(X)
    assert labels.dtype == np.float64 and set(np.unique(labels)) <= {-1.0, 1.0}
    # The threshold is the training score at position ceil(100 * 0.1): 11 rows with distinct scores.
    np.testing.assert_array_equal(labels == -1.0, scores <= np.sort(scores)[10])
    assert np.sum(labels == -1.0) >= 11
    again = vml.IsolationForest(random_state=3)
    np.testing.assert_array_equal(again.fit_predict(X), labels)
    np.testing.assert_array_equal(again.score_samples(X), scores)
    # The outlier scores lowest.
    far = np.vstack([X[:5], [[9.0, 9.0, 9.0, 9.0]]])
    assert np.argmin(forest.score_samples(far)) == 5


def test_column_check_and_failed_fits_keep_the_forest():
    forest = vml.IsolationForest(random_state=1)
    forest.fit(X)
    scores = forest.score_samples(X)
    for method in (forest.score_samples, forest.predict, forest.decision_function):
        with pytest.raises(RuntimeError) as info:
            method(X[:, :3])
        assert str(info.value) == "dimension mismatch: expected 4 features, got 3 features"
    for bad, error, text in [(X[:0], RuntimeError, "invalid input: X has 0 samples"),
                             (np.zeros((5, 0)), RuntimeError, "invalid input: X has 0 features"),
                             (np.where(X > 2, np.nan, X), ValueError,
                              "input contains NaN at row 13, column 2 \u2014 preprocess with imputation or removal")]:
        for call in (forest.fit, forest.fit_predict):
            with pytest.raises(error) as info:
                call(bad)
            assert str(info.value) == text
    np.testing.assert_array_equal(forest.score_samples(X), scores)


def test_degenerate_counts():
    forest = vml.IsolationForest(max_samples=0, random_state=1)
    forest.fit(X)
    assert np.all(np.isnan(forest.score_samples(X)))
    assert np.all(forest.predict(X) == 1.0)
    with pytest.raises(ValueError, match=r"^invalid parameter `n_estimators`: must be in \[1, inf\), got 0$"):
        vml.IsolationForest(n_estimators=0, random_state=1).fit(X)


def test_arguments_are_checked():
    with pytest.raises(OverflowError):
        vml.IsolationForest(n_estimators=-1)
    with pytest.raises(TypeError):
        vml.IsolationForest(n_estimators=None)
    with pytest.raises(TypeError, match="x"):
        vml.IsolationForest().fit(X.astype(str))
