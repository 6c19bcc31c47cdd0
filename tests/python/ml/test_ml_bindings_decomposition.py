"""IncrementalPCA, TruncatedSVD and FactorAnalysis from Python: faces and parameters, the
not-fitted texts, fits that replace the model only when every step succeeds, partial fits
that merge batches, copies handed out by components_, and a zero batch size refused."""

import numpy as np
import pytest
from sklearn import decomposition as skdec

import verided.ml as vml

RNG = np.random.default_rng(3)
X = RNG.normal(size=(60, 4)) @ np.array([[3.0, 0, 0, 0], [1, 2, 0, 0], [0, 1, 1, 0], [0, 0, 0.5, 0.2]])


@pytest.mark.parametrize(
    "make, signature, params, text",
    [
        (lambda: vml.IncrementalPCA(batch_size=10), "(n_components=2, batch_size=None, whiten=False)",
         {"batch_size": 10, "n_components": 2, "whiten": False}, "IncrementalPCA(n_components=2, {})"),
        (lambda: vml.TruncatedSVD(random_state=7), "(n_components=2, n_iter=5, random_state=None)",
         {"n_components": 2, "n_iter": 5, "random_state": 7}, "TruncatedSVD(n_components=2, {})"),
        (lambda: vml.FactorAnalysis(), "(n_components=2, max_iter=1000, tol=1e-2)",
         {"max_iter": 1000, "n_components": 2, "tol": 0.01}, "FactorAnalysis(n_components=2, {})"),
    ],
)
def test_faces_params_and_not_fitted(make, signature, params, text):
    model = make()
    name = type(model).__name__
    assert type(model).__text_signature__ == signature and type(model).__module__ == "verided.ml"
    got = model.get_params()
    assert got == params and list(got) == sorted(params)
    assert repr(model) == text.format("unfitted")
    with pytest.raises(RuntimeError) as info:
        model.transform(X)
    assert str(info.value) == f"{name} is not fitted yet -- call fit() first"
    if name != "IncrementalPCA":
        with pytest.raises(RuntimeError) as info:
            model.components_
        assert str(info.value) == f"{name} is not fitted yet"
    assert model.fit(X) is model
    assert repr(model) == text.format("fitted")
    np.testing.assert_allclose(model.fit_transform(X), model.transform(X), rtol=1e-10, atol=1e-10)


def test_incremental_pca_matches_scikit_learn_up_to_sign():
    ours = vml.IncrementalPCA(n_components=2, batch_size=20).fit_transform(X)
    theirs = skdec.IncrementalPCA(n_components=2, batch_size=20).fit_transform(X)
    signs = np.sign(np.sum(ours * theirs, axis=0))
    np.testing.assert_allclose(ours * signs, theirs, rtol=1e-8, atol=1e-8)


def test_partial_fits_merge_and_a_later_fit_starts_over():
    model = vml.IncrementalPCA()
    with pytest.raises(RuntimeError) as info:
        model.partial_fit(X[:1])
    assert str(info.value) == "invalid input: IncrementalPCA requires at least 2 samples"
    for start in range(0, 60, 20):
        assert model.partial_fit(X[start:start + 20]) is model
    merged = model.transform(X)
    np.testing.assert_allclose(merged, vml.IncrementalPCA(batch_size=20).fit_transform(X), rtol=1e-9, atol=1e-9)
    assert model.partial_fit(X[:0]) is model
    np.testing.assert_array_equal(model.transform(X), merged)
    with pytest.raises(RuntimeError) as info:
        model.partial_fit(X[:5, :3])
    assert str(info.value) == "dimension mismatch: expected 4 features, got 3 features"
    np.testing.assert_array_equal(model.transform(X), merged)
    model.fit(X[:30])
    np.testing.assert_allclose(model.transform(X), _fresh_transform(X[:30], X), rtol=1e-10, atol=1e-10)


def _fresh_transform(train, rows):
    fresh = vml.IncrementalPCA()
    fresh.fit(train)
    return fresh.transform(rows)


def test_a_batch_of_zero_rows_is_refused_at_fit():
    model = vml.IncrementalPCA(batch_size=0)
    for call in (model.fit, model.partial_fit, model.fit_transform):
        with pytest.raises(RuntimeError) as info:
            call(X)
        assert str(info.value) == "invalid parameter `batch_size`: must be >= 1"
    assert repr(model) == "IncrementalPCA(n_components=2, unfitted)"


@pytest.mark.parametrize(
    "make, bad, text",
    [
        (vml.IncrementalPCA, {"n_components": 5}, "invalid parameter `n_components`: must be <= n_features (4), got 5"),
        (vml.FactorAnalysis, {"n_components": 5}, "invalid parameter `n_components`: must be <= n_features (4), got 5"),
        (vml.TruncatedSVD, {"n_components": 5, "random_state": 1},
         "invalid parameter `n_components`: must be <= min(n_samples, n_features) = 4, got 5"),
        (vml.TruncatedSVD, {"n_components": 0, "random_state": 1}, "invalid parameter `n_components`: must be >= 1"),
    ],
)
def test_a_failed_fit_keeps_the_earlier_model(make, bad, text):
    model = make(**bad)
    wide = RNG.normal(size=(12, 6))
    fits_wide = bad["n_components"] > 0
    if fits_wide:
        model.fit(wide)
        before = model.transform(wide)
    for call in (model.fit, model.fit_transform):
        with pytest.raises(RuntimeError) as info:
            call(X)
        assert str(info.value) == text
    if fits_wide:
        np.testing.assert_array_equal(model.transform(wide), before)
    else:
        assert repr(model).endswith("unfitted)")


def test_components_are_copies_with_one_row_per_component():
    for model in (vml.TruncatedSVD(random_state=2), vml.FactorAnalysis()):
        model.fit(X)
        first = model.components_
        assert first.shape == (2, 4)
        first[:] = 99.0
        assert not np.any(model.components_ == 99.0)
    fa = vml.FactorAnalysis(n_components=2)
    fa.fit(X)
    theirs = skdec.FactorAnalysis(n_components=2).fit(X)
    # The shared covariance W^T W off its diagonal does not depend on the rotation of the factors.
    ours_shared, their_shared = fa.components_.T @ fa.components_, theirs.components_.T @ theirs.components_
    off = ~np.eye(4, dtype=bool)
    np.testing.assert_allclose(ours_shared[off], their_shared[off], atol=0.1)


def test_arrays_are_checked_and_views_accepted():
    model = vml.TruncatedSVD(random_state=4)
    for bad, error in ((X.astype(np.complex128), TypeError), (X[0], ValueError)):
        with pytest.raises(error) as info:
            model.fit(bad)
        assert info.value.__notes__ == ["while processing 'x'"]
    wide = np.hstack([X, X])
    model.fit(wide[:, ::2])
    np.testing.assert_allclose(model.transform(wide[:, ::2]), model.transform(np.ascontiguousarray(wide[:, ::2])))
    with pytest.raises(RuntimeError) as info:
        vml.FactorAnalysis().fit(X[:1])
    assert str(info.value) == "invalid input: FactorAnalysis requires at least 2 samples"
