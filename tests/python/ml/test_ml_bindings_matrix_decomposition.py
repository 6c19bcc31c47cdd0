"""PCA, FastICA, NMF and LatentDirichletAllocation of verided.ml through Python: texts,
parameters, the fit-and-transform rule, PCA's reconstruction and agreement with
scikit-learn."""

import numpy as np
import pytest
from sklearn import decomposition as sk

from verided import _verided
import verided.ml as vml

NAMES = ["PCA", "FastICA", "NMF", "LatentDirichletAllocation"]


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(31)
    latent = rng.normal(size=(120, 2))
    return latent @ rng.normal(size=(2, 5)) + 0.05 * rng.normal(size=(120, 5))


@pytest.fixture(scope="module")
def counts():
    rng = np.random.default_rng(37)
    return rng.poisson(2.0, size=(60, 8)).astype(np.float64)


@pytest.mark.parametrize(
    "name, doc, method_docs, attributes",
    [
        ("PCA", "PCA(n_components=2, random_state=None)\n--\n\nPrincipal Component Analysis.\n\nArgs:\n"
         "    n_components: Number of components to keep.\n"
         "    random_state: Seed of the randomised solver, which the fit picks for data with more\n"
         "        than 500 rows or columns keeping fewer than 0.8 of the smaller dimension's axes,\n"
         "        as scikit-learn's svd_solver='auto' does. None starts it from seed 0, so every\n"
         "        fit of the same rows gives the same axes (scikit-learn then draws from numpy's\n"
         "        global generator).",
         ["Fit PCA on data (unsupervised).", "Transform data to reduced dimensionality.",
          "Fit and transform in one step."],
         {"components_": "Principal components (n_components x n_features).",
          "explained_variance_": "Explained variance per component.",
          "explained_variance_ratio_": "Explained variance ratio per component."}),
        ("FastICA", "FastICA(n_components=None, max_iter=200, tol=1e-4, random_state=None)\n--\n\n"
         "FastICA \u2014 Independent Component Analysis.\n\nArgs:\n    n_components: Number of components (None = all).\n"
         "    max_iter: Maximum iterations (default 200).\n    tol: Convergence tolerance (default 1e-4).\n"
         "    random_state: Random seed (None = non-deterministic).", [None] * 3, {}),
        ("NMF", "NMF(n_components=2, max_iter=200, tol=1e-4, random_state=None)\n--\n\n"
         "Non-negative Matrix Factorization.\n\nArgs:\n    n_components: Number of components.\n"
         "    max_iter: Maximum iterations (default 200).\n    tol: Convergence tolerance (default 1e-4).\n"
         "    random_state: Random seed.\n\n"
         "The factors start at random and follow the multiplicative updates of the squared\n"
         "Frobenius loss; the fit stops once one iteration changes the error by less than tol\n"
         "relatively. scikit-learn starts from NNDSVDa and runs coordinate descent, so beyond two\n"
         "components its error is often much lower (iris, 3 components: about 3.2 against 1.9).\n"
         "Pass tol=0 with a larger max_iter to go on to a lower error. fit_transform returns what\n"
         "transform gives (100 updates from a flat start with the components fixed), not the\n"
         "factor the fit ended with.", [None] * 3, {"components_": None}),
        ("LatentDirichletAllocation", "LatentDirichletAllocation(n_components=10, max_iter=10, random_state=None)\n--\n\n"
         "Latent Dirichlet Allocation (topic modeling).\n\nArgs:\n    n_components: Number of topics (default 10).\n"
         "    max_iter: Maximum EM iterations (default 10).\n    random_state: Random seed.\n\n"
         "Against scikit-learn's LatentDirichletAllocation: fit alternates two normalised steps\n"
         "(doc-topic D = rows of X.T' + alpha, topic-word T = rows of D'.X + eta), not\n"
         "variational Bayes. On the same data it fits X about as well (the per-word\n"
         "cross-entropy of X under D.T), but the topics, and so transform(), differ.", [None] * 3,
         {"components_": None}),
    ],
)
def test_texts(name, doc, method_docs, attributes):
    cls = getattr(_verided, name)
    assert getattr(vml, name) is cls and cls.__module__ == "verided.ml"
    signature, _, body = doc.partition("\n--\n\n")
    assert cls.__text_signature__ == signature[len(name):] and cls.__doc__ == body
    assert [m.__doc__ for m in (cls.fit, cls.transform, cls.fit_transform)] == method_docs
    assert [m.__text_signature__ for m in (cls.fit, cls.transform, cls.fit_transform, cls.get_params)] == [
        "($self, x)"] * 3 + ["($self, deep=True)"]
    assert hasattr(cls, "inverse_transform") == (name == "PCA")
    for attribute, attribute_doc in attributes.items():
        assert getattr(cls, attribute).__doc__ == attribute_doc
    with pytest.raises(TypeError):
        cls().fit(np.zeros((3, 2)), np.zeros(3))


@pytest.mark.parametrize(
    "make, params, text",
    [
        (lambda: vml.PCA(), {"n_components": 2, "random_state": None}, "PCA(n_components=2, unfitted)"),
        (lambda: vml.FastICA(), {"max_iter": 200, "n_components": None, "random_state": None, "tol": 0.0001},
         "FastICA(unfitted)"),
        (lambda: vml.FastICA(n_components=None, tol=1),
         {"max_iter": 200, "n_components": None, "random_state": None, "tol": 1.0}, "FastICA(unfitted)"),
        (lambda: vml.FastICA(3, 5), {"max_iter": 5, "n_components": 3, "random_state": None, "tol": 0.0001},
         "FastICA(unfitted)"),
        (lambda: vml.NMF(random_state=7), {"max_iter": 200, "n_components": 2, "random_state": 7, "tol": 0.0001},
         "NMF(n_components=2, unfitted)"),
        (lambda: vml.LatentDirichletAllocation(), {"max_iter": 10, "n_components": 10, "random_state": None},
         "LatentDirichletAllocation(n_components=10, unfitted)"),
    ],
)
def test_params_and_repr(make, params, text):
    model = make()
    got = model.get_params()
    assert got == params and list(got) == sorted(params)
    assert repr(model) == text


@pytest.mark.parametrize(
    "call, note",
    [
        (lambda: vml.PCA(n_components=None), "n_components"),
        (lambda: vml.NMF(n_components=None), "n_components"),
        (lambda: vml.LatentDirichletAllocation(n_components=None), "n_components"),
        (lambda: vml.FastICA(tol=None), "tol"),
        (lambda: vml.NMF(max_iter=None), "max_iter"),
    ],
)
def test_none_is_refused_where_not_optional(call, note):
    with pytest.raises(TypeError) as info:
        call()
    assert info.value.__notes__ == [f"while processing '{note}'"]


def test_not_fitted_texts(data):
    for name in NAMES:
        model = getattr(vml, name)()
        with pytest.raises(RuntimeError, match=f"^{name} is not fitted yet -- call fit\\(\\) first$"):
            model.transform(data)
        if name != "FastICA":
            with pytest.raises(RuntimeError, match=f"^{name} is not fitted yet$"):
                model.components_
    with pytest.raises(RuntimeError, match="^PCA is not fitted yet -- call fit\\(\\) first$"):
        vml.PCA().inverse_transform(np.zeros((2, 2)))
    for attribute in ("explained_variance_", "explained_variance_ratio_"):
        with pytest.raises(RuntimeError, match="^PCA is not fitted yet$"):
            getattr(vml.PCA(), attribute)


@pytest.mark.parametrize(
    "make, fixture",
    [
        (lambda: vml.PCA(2), "data"),
        (lambda: vml.FastICA(random_state=1), "data"),
        (lambda: vml.NMF(2, random_state=1), "counts"),
        (lambda: vml.LatentDirichletAllocation(3, random_state=1), "counts"),
    ],
)
def test_fit_transform_stores_a_model_whose_transform_agrees(make, fixture, request):
    x = request.getfixturevalue(fixture)
    model = make()
    out = model.fit_transform(x)
    assert out.dtype == np.float64 and out.shape[0] == x.shape[0]
    np.testing.assert_allclose(model.transform(x), out, rtol=1e-10, atol=1e-12)
    assert repr(model).endswith(" fitted)") or repr(model) == "FastICA(fitted)"
    assert model.fit(x) is model


def test_failed_fits_keep_the_model(data, counts):
    pca = vml.PCA(2)
    pca.fit(data)
    before = pca.transform(data)
    with pytest.raises(RuntimeError, match="^invalid input: PCA requires at least 2 samples$"):
        pca.fit(data[:1])
    with pytest.raises(RuntimeError, match="^invalid input: PCA requires at least 2 samples$"):
        pca.fit_transform(data[:1])
    assert repr(pca) == "PCA(n_components=2, fitted)"
    np.testing.assert_array_equal(pca.transform(data), before)
    nmf = vml.NMF(2, random_state=0)
    nmf.fit(counts)
    components = nmf.components_
    for call in (nmf.fit, nmf.fit_transform, nmf.transform):
        with pytest.raises(RuntimeError, match="^invalid input: "):
            call(-counts)
    np.testing.assert_array_equal(nmf.components_, components)


def test_pca_reconstruction_attributes_and_agreement(data):
    ours = vml.PCA(2)
    reduced = ours.fit_transform(data)
    theirs = sk.PCA(2, svd_solver="full").fit(data)
    np.testing.assert_allclose(ours.explained_variance_, theirs.explained_variance_, rtol=1e-8)
    np.testing.assert_allclose(ours.explained_variance_ratio_, theirs.explained_variance_ratio_, rtol=1e-8)
    # Axes are defined up to their sign.
    signs = np.sign(np.sum(ours.components_ * theirs.components_, axis=1))
    np.testing.assert_allclose(ours.components_ * signs[:, None], theirs.components_, atol=1e-8)
    np.testing.assert_allclose(reduced * signs, theirs.transform(data), atol=1e-8)
    back = ours.inverse_transform(reduced)
    assert back.shape == data.shape
    np.testing.assert_allclose(back, theirs.inverse_transform(theirs.transform(data)), atol=1e-8)
    with pytest.raises(RuntimeError) as info:
        ours.inverse_transform(np.zeros((3, 4)))
    assert str(info.value) == "dimension mismatch: expected 2 features, got 4 features"
    np.testing.assert_allclose(ours.inverse_transform(reduced), back)
    components = ours.components_
    components[:] = 0.0
    assert ours.components_.any()


def test_seeded_decompositions_repeat_and_score_like_scikit_learn(data, counts):
    for make in (lambda: vml.FastICA(2, random_state=4), lambda: vml.NMF(2, random_state=4),
                 lambda: vml.LatentDirichletAllocation(3, random_state=4)):
        source = data if isinstance(make(), vml.FastICA) else counts
        np.testing.assert_array_equal(make().fit_transform(source), make().fit_transform(source))
    topics = vml.LatentDirichletAllocation(3, random_state=2).fit_transform(counts)
    np.testing.assert_allclose(topics.sum(axis=1), 1.0, rtol=1e-10)
    ours = vml.NMF(2, max_iter=500, random_state=0)
    w = ours.fit_transform(counts)
    theirs = sk.NMF(2, init="random", max_iter=500, random_state=0).fit(counts)
    ours_err = np.linalg.norm(counts - w @ ours.components_)
    assert ours_err <= theirs.reconstruction_err_ * 1.1
