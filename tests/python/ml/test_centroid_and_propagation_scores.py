"""The class scores of NearestCentroid, LabelPropagation and LabelSpreading beside
scikit-learn: the nearest-centroid discriminant (each feature scaled by the pooled
within-class spread, plus the log prior) with its softmax probabilities and the priors that
move predict, and the propagation models' probabilities of new rows, which stay defined
where every RBF weight underflows."""

import warnings

import numpy as np
import pytest
from sklearn import neighbors as sknn
from sklearn import semi_supervised as skss

import verided.ml as vml

RNG = np.random.default_rng(0)
X = RNG.normal(size=(40, 3)) * [1.0, 2.0, 3.0]
Y = (X[:, 0] + 0.5 * RNG.normal(size=40) > 0).astype(float)
Y[X[:, 1] > 1.5] += 2.0  # four classes of uneven sizes
QUERY = RNG.normal(size=(15, 3)) * [1.0, 2.0, 3.0]
# The third feature takes one value per class: no within-class spread there.
FLAT = np.column_stack([X[:, :2], Y * 4.0])


def _reference_centroid(priors, x, y, **settings):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the reference warns on priors that do not sum to 1
        return sknn.NearestCentroid(priors=priors, **settings).fit(x, y)


@pytest.mark.parametrize(
    "priors, x, y",
    [
        ("uniform", X, Y),
        ("empirical", X, Y),
        ([1.0, 2.0, 3.0, 4.0], X, Y),  # normalised to sum to one
        ("uniform", X, (Y > 1).astype(float)),  # two classes: a 1-D decision function
        ("empirical", FLAT, Y),
    ],
    ids=["uniform", "empirical", "given", "two-classes", "flat-feature"],
)
def test_nearest_centroid_scores_as_the_reference(priors, x, y):
    ours = vml.NearestCentroid(priors=priors)
    ours.fit(x, y)
    reference = _reference_centroid(priors, x, y)
    query = np.column_stack([QUERY[:, :2], QUERY[:, 2] + 4.0]) if x is FLAT else QUERY
    np.testing.assert_allclose(ours.centroids_, reference.centroids_, rtol=1e-12)
    np.testing.assert_allclose(ours.within_class_std_dev_, reference.within_class_std_dev_, rtol=1e-12)
    np.testing.assert_allclose(ours.class_prior_, reference.class_prior_, rtol=1e-12)
    decision = ours.decision_function(query)
    assert decision.shape == reference.decision_function(query).shape
    np.testing.assert_allclose(decision, reference.decision_function(query), rtol=1e-10, atol=1e-10)
    np.testing.assert_allclose(ours.predict_proba(query), reference.predict_proba(query), rtol=1e-10, atol=1e-12)
    np.testing.assert_array_equal(ours.predict(query), reference.predict(query))
    np.testing.assert_array_equal(ours.classes_, reference.classes_)


def test_priors_other_than_uniform_move_predict_to_the_discriminant():
    # Under uniform priors predict stays the plain nearest centroid, which the reference
    # keeps too, even where the scaled discriminant ranks another class first.
    uniform = vml.NearestCentroid()
    uniform.fit(X, Y)
    nearest = np.argmin(((X[:, None, :] - uniform.centroids_[None]) ** 2).sum(axis=2), axis=1)
    np.testing.assert_array_equal(uniform.predict(X), uniform.classes_[nearest])
    assert (uniform.predict(X) != uniform.classes_[uniform.decision_function(X).argmax(axis=1)]).any()
    empirical = vml.NearestCentroid(priors="empirical")
    empirical.fit(X, Y)
    np.testing.assert_array_equal(empirical.predict(X), empirical.classes_[empirical.decision_function(X).argmax(axis=1)])


def test_given_priors_of_any_size_are_the_same_shares():
    # Shares, not amounts: weights of 1e308 must not overflow their sum into priors of 0.
    for weights in ([1e308, 1e308, 2e307, 1e308], [1e-310, 1e-310, 2e-311, 1e-310]):
        ours = vml.NearestCentroid(priors=weights)
        ours.fit(X, Y)
        np.testing.assert_allclose(ours.class_prior_, np.array([10.0, 10.0, 2.0, 10.0]) / 32.0, rtol=1e-12)


def test_shrunk_centroids_keep_the_unshrunk_spread():
    ours = vml.NearestCentroid(shrink_threshold=0.5)
    ours.fit(X, Y)
    np.testing.assert_allclose(ours.within_class_std_dev_, _reference_centroid("uniform", X, Y).within_class_std_dev_,
                               rtol=1e-12)


def test_priors_round_trip_through_get_params():
    model = vml.NearestCentroid(priors=np.array([1.0, 1.0, 2.0, 4.0]))
    again = vml.NearestCentroid(**model.get_params())
    again.fit(X, Y)
    np.testing.assert_allclose(again.class_prior_, [0.125, 0.125, 0.25, 0.5])


@pytest.mark.parametrize(
    "priors, exc, text",
    [
        ("balanced", ValueError, "priors must be 'uniform', 'empirical' or an array of one weight per class"),
        ([0.5, -0.1, 0.3, 0.3], RuntimeError, "`priors`: must be non-negative and finite"),
        ([0.0, 0.0, 0.0, 0.0], RuntimeError, "`priors`: must not all be zero"),
        ([0.5, 0.5], RuntimeError, "4 priors \\(one per class\\)"),
    ],
)
def test_unusable_priors_are_refused(priors, exc, text):
    with pytest.raises(exc, match=text):
        model = vml.NearestCentroid(priors=priors)
        model.fit(X, Y)


def test_scores_before_fit_are_refused():
    for method in ("decision_function", "predict_proba"):
        with pytest.raises(RuntimeError, match="NearestCentroid is not fitted yet"):
            getattr(vml.NearestCentroid(), method)(X)
    with pytest.raises(RuntimeError, match="LabelSpreading"):
        vml.LabelSpreading().predict_proba(X)


# Every row labelled, a gamma that makes the RBF weights equal: our weighted k-nearest vote
# is then the reference's unweighted knn kernel. Spreading with a small alpha stays within
# alpha of the labels on both sides (the graphs are normalised differently).
PROPAGATION = [
    ("LabelPropagation", lambda: vml.LabelPropagation(n_neighbors=5, gamma=1e-12),
     lambda: skss.LabelPropagation(kernel="knn", n_neighbors=5), 1e-10),
    ("LabelSpreading", lambda: vml.LabelSpreading(n_neighbors=5, gamma=1e-12, alpha=1e-3),
     lambda: skss.LabelSpreading(kernel="knn", n_neighbors=5, alpha=1e-3), 2e-3),
]


@pytest.mark.parametrize("ours, reference, tol", [row[1:] for row in PROPAGATION], ids=[row[0] for row in PROPAGATION])
def test_propagation_probabilities_as_the_reference(ours, reference, tol):
    model = ours()
    model.fit(X, Y)
    expected = reference().fit(X, Y)
    np.testing.assert_array_equal(model.classes_, expected.classes_)
    np.testing.assert_allclose(model.label_distributions_, expected.label_distributions_, atol=tol)
    np.testing.assert_allclose(model.predict_proba(QUERY), expected.predict_proba(QUERY), atol=tol)
    np.testing.assert_array_equal(model.predict(QUERY), expected.predict(QUERY))
    np.testing.assert_array_equal(model.transduction_, expected.transduction_)


def test_propagation_probabilities_of_far_rows_stay_defined():
    # At the default gamma=20 every weight exp(-20 d^2) of a row 50 units out underflows; the
    # vote is that of its nearest training rows all the same (the reference's is NaN).
    model = vml.LabelPropagation()
    model.fit(X, Y)
    far = QUERY * 50.0
    p = model.predict_proba(far)
    assert np.all(np.isfinite(p))
    np.testing.assert_allclose(p.sum(axis=1), 1.0)
    nearest = np.argmin(((far[:, None, :] - X[None]) ** 2).sum(axis=2), axis=1)
    np.testing.assert_array_equal(model.predict(far), Y[nearest])
