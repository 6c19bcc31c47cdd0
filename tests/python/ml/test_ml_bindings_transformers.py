"""The kernel, decomposition and RBM transformer classes of verided.ml: fit, transform,
fit_transform, parameters, representations and texts, beside scikit-learn where the
results are comparable."""

import numpy as np
import pytest

import verided.ml as vml

X = np.random.default_rng(3).normal(size=(30, 4))

NEW = [
    (lambda: vml.KernelPCA(), "KernelPCA(n_components=2, unfitted)",
     {"gamma": 0.0, "kernel": "rbf", "n_components": 2}),
    (lambda: vml.SparsePCA(), "SparsePCA(n_components=2, unfitted)",
     {"alpha": 1.0, "max_iter": 1000, "n_components": 2, "random_state": None}),
    (lambda: vml.RBFSampler(), "RBFSampler(n_components=100, unfitted)",
     {"gamma": 1.0, "n_components": 100, "random_state": None}),
    (lambda: vml.Nystroem(), "Nystroem(n_components=100, unfitted)", {"n_components": 100, "random_state": None}),
    (lambda: vml.BernoulliRBM(), "BernoulliRBM(n_components=256, unfitted)",
     {"batch_size": 10, "learning_rate": 0.1, "n_components": 256, "n_iter": 10, "random_state": None}),
]


@pytest.mark.parametrize("make, text, params", NEW)
def test_new_objects(make, text, params):
    obj = make()
    name = text.split("(")[0]
    assert type(obj).__module__ == "verided.ml" and repr(obj) == text
    assert obj.get_params() == params and list(obj.get_params()) == list(params)
    with pytest.raises(RuntimeError, match=f"^{name} is not fitted yet -- call fit\\(\\) first$"):
        obj.transform(X)
    with pytest.raises(TypeError) as info:
        obj.transform([["a"]])
    assert info.value.__notes__ == ["while processing 'x'"]
    assert [m.__text_signature__ for m in (type(obj).fit, type(obj).transform, type(obj).fit_transform)] == [
        "($self, x)"] * 3


@pytest.mark.parametrize(
    "make, columns",
    [
        (lambda: vml.KernelPCA(n_components=3, kernel="cosine"), 3),
        (lambda: vml.SparsePCA(n_components=2, random_state=0), 2),
        (lambda: vml.RBFSampler(n_components=20, random_state=0), 20),
        (lambda: vml.Nystroem(n_components=100, random_state=0), 30),
        (lambda: vml.BernoulliRBM(n_components=5, random_state=0), 5),
    ],
)
def test_fit_transform_is_fit_then_transform(make, columns):
    a, b = make(), make()
    out = a.fit_transform(X)
    assert out.shape == (30, columns) and out.dtype == np.float64
    assert b.fit(X) is b
    np.testing.assert_allclose(b.transform(X), out, rtol=1e-9, atol=1e-9)
    assert repr(a).endswith(", fitted)")
    with pytest.raises(RuntimeError, match="^dimension mismatch: expected 4 features, got 3 features$"):
        a.transform(X[:, :3])


@pytest.mark.parametrize(
    "make, x, message",
    [
        (lambda: vml.KernelPCA(), X[:1], "invalid input: KernelPCA requires at least 2 samples"),
        (lambda: vml.KernelPCA(n_components=5), X[:3], "invalid parameter `n_components`: must be <= n_samples (3), got 5"),
        (lambda: vml.SparsePCA(n_components=5), X[:, :3], "invalid parameter `n_components`: must be <= n_features (3), got 5"),
        (lambda: vml.RBFSampler(gamma=0.0), X, "invalid parameter `gamma`: must be > 0"),
        (lambda: vml.BernoulliRBM(n_components=0, batch_size=0), X, "invalid parameter `n_components`: must be >= 1"),
        (lambda: vml.Nystroem(n_components=0), X, "invalid parameter `n_components`: must be >= 1"),
    ],
)
def test_library_refusals(make, x, message):
    obj = make()
    with pytest.raises(RuntimeError) as info:
        obj.fit(x)
    assert str(info.value) == message and repr(obj).endswith("unfitted)")


def test_kernel_names_and_a_failed_refit_keeps_the_model():
    with pytest.raises(ValueError) as info:
        vml.KernelPCA(kernel="RBF")
    assert str(info.value) == "Unknown kernel: 'RBF'. Use 'rbf', 'linear', 'poly', 'sigmoid', or 'cosine'."
    with pytest.raises(TypeError):
        vml.KernelPCA(kernel="RBF", gamma="x")  # the bad gamma is reported first
    assert vml.KernelPCA(kernel="poly", gamma=0.5).get_params() == {"gamma": 0.5, "kernel": "poly", "n_components": 2}
    model = vml.RBFSampler(n_components=5, random_state=1)
    model.fit(X)
    before = model.transform(X)
    bad = X.copy()
    bad[2, 1] = np.inf
    with pytest.raises(ValueError, match="^input contains Inf at row"):
        model.fit(bad)
    np.testing.assert_array_equal(model.transform(X), before)
    empty = vml.RBFSampler(n_components=5, random_state=1)
    empty.fit(np.zeros((0, 4)))
    np.testing.assert_array_equal(empty.transform(X), before)


def test_seeds_and_sparse_components():
    a, b = vml.SparsePCA(random_state=4), vml.SparsePCA(random_state=4)
    np.testing.assert_array_equal(a.fit_transform(X), b.fit_transform(X))
    with pytest.raises(RuntimeError, match="^SparsePCA is not fitted yet$"):
        _ = vml.SparsePCA().components_
    comps = a.components_
    assert comps.shape == (2, 4)
    comps[:] = 0.0
    np.testing.assert_array_equal(a.components_, b.components_)
    r1, r2 = vml.RBFSampler(), vml.RBFSampler()
    assert not np.array_equal(r1.fit_transform(X), r2.fit_transform(X))


sklearn = pytest.importorskip("sklearn")
from sklearn.decomposition import KernelPCA as SkKernelPCA  # noqa: E402


@pytest.mark.parametrize("kernel, gamma", [("linear", None), ("rbf", 0.25), ("cosine", None)])
def test_kernel_pca_matches_sklearn_up_to_sign(kernel, gamma):
    ours = vml.KernelPCA(n_components=2, kernel=kernel, gamma=gamma or 0.0).fit_transform(X)
    ref = SkKernelPCA(n_components=2, kernel=kernel, gamma=gamma).fit_transform(X)
    np.testing.assert_allclose(np.abs(ours), np.abs(ref), rtol=1e-6, atol=1e-8)
