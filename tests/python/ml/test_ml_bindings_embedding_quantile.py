"""TSNE and QuantileTransformer through Python: texts, parameters, the fit checks, the
embedding attributes and the quantile mapping against scikit-learn."""

import numpy as np
import pytest
from sklearn import preprocessing as skpre

from verided import _verided
import verided.ml as vml

TSNE_DOC = ("t-SNE \u2014 t-distributed Stochastic Neighbor Embedding.\n\nNote: t-SNE is fit-only (no separate "
            "transform on new data).\n\nArgs:\n    n_components: Output dimensions (default 2).\n    perplexity: "
            "Effective number of neighbors (default 30.0).\n    learning_rate: Gradient descent step size (default "
            "200.0).\n    n_iter: Number of iterations (default 1000).\n    random_state: Random seed.")
QUANTILE_DOC = ("QuantileTransformer: transforms features to follow a uniform or normal distribution.\n\nArgs:\n"
                '    n_quantiles: Number of quantiles (default 1000).\n    output_distribution: "uniform" or "normal" '
                '(default "uniform").\n\nAgainst scikit-learn: a value equal to a run of tied quantiles maps to '
                'the last\nreference of the run, where scikit-learn takes the middle of the run; columns without\n'
                'ties give the same output.')


@pytest.fixture(scope="module")
def clusters():
    rng = np.random.default_rng(61)
    return np.vstack([rng.normal(loc=c, scale=0.3, size=(30, 5)) for c in (0.0, 5.0, 10.0)])


def test_tsne_texts_and_unfitted():
    cls = _verided.TSNE
    assert vml.TSNE is cls and cls.__doc__ == TSNE_DOC
    assert cls.__text_signature__ == "(n_components=2, perplexity=30.0, learning_rate=200.0, n_iter=1000, random_state=None)"
    assert cls.fit_transform.__doc__ == "Fit and return the embedding."
    assert cls.embedding_.__doc__ == "The low-dimensional embedding." and cls.kl_divergence_.__doc__ == "Final KL divergence."
    assert not hasattr(cls, "transform")
    model = vml.TSNE()
    assert repr(model) == "TSNE(n_components=2, unfitted)"
    for attr in ("embedding_", "kl_divergence_"):
        with pytest.raises(RuntimeError, match="^TSNE is not fitted yet$"):
            getattr(model, attr)
    assert model.get_params() == {"learning_rate": 200.0, "n_components": 2, "n_iter": 1000, "perplexity": 30.0,
                                  "random_state": None}
    assert list(vml.TSNE(3, 5.0, random_state=1).get_params()) == ["learning_rate", "n_components", "n_iter",
                                                                    "perplexity", "random_state"]


@pytest.mark.parametrize(
    "make, rows, message",
    [
        (lambda: vml.TSNE(), 1, "invalid input: t-SNE requires at least 2 samples"),
        (lambda: vml.TSNE(perplexity=30.0), 10,
         "invalid parameter `perplexity`: perplexity (30) must be less than n_samples (10)"),
        (lambda: vml.TSNE(n_components=0), 10, "invalid parameter `n_components`: must be >= 1"),
        (lambda: vml.TSNE(perplexity=0.0), 10, "invalid parameter `perplexity`: must be positive"),
    ],
)
def test_tsne_fit_refusals(make, rows, message):
    model = make()
    with pytest.raises(RuntimeError) as info:
        model.fit(np.random.default_rng(0).normal(size=(rows, 3)))
    assert str(info.value) == message


def test_tsne_embeds_clusters_apart_and_is_seeded(clusters):
    model = vml.TSNE(n_components=3, perplexity=10.0, n_iter=400, random_state=7)
    embedding = model.fit_transform(clusters)
    assert embedding.shape == (90, 3) and embedding.dtype == np.float64
    assert np.array_equal(model.embedding_, embedding) and model.embedding_ is not model.embedding_
    assert isinstance(model.kl_divergence_, float) and repr(model) == "TSNE(n_components=3, fitted)"
    again = vml.TSNE(n_components=3, perplexity=10.0, n_iter=400, random_state=7).fit_transform(clusters)
    assert np.array_equal(again, embedding)
    two = vml.TSNE(perplexity=10.0, n_iter=500, random_state=3)
    assert two.fit(clusters) is two
    # Neighbours stay neighbours: each row's nearest embedded row comes from its own cluster.
    e = two.embedding_
    d = ((e[:, None, :] - e[None, :, :]) ** 2).sum(axis=2)
    np.fill_diagonal(d, np.inf)
    labels = np.repeat([0, 1, 2], 30)
    assert np.mean(labels[d.argmin(axis=1)] == labels) > 0.95


def test_quantile_texts_and_refusals():
    cls = _verided.QuantileTransformer
    assert vml.QuantileTransformer is cls and cls.__doc__ == QUANTILE_DOC
    assert cls.__text_signature__ == '(n_quantiles=1000, output_distribution="uniform")'
    assert not any(hasattr(cls, m) for m in ("fit_transform", "inverse_transform"))
    assert vml.QuantileTransformer(n_quantiles=10, output_distribution="normal").get_params() == \
        {"n_quantiles": 10, "output_distribution": "normal"}
    assert repr(vml.QuantileTransformer(n_quantiles=10, output_distribution="normal")) == \
        "QuantileTransformer(n_quantiles=10, unfitted)"
    with pytest.raises(ValueError) as info:
        vml.QuantileTransformer(output_distribution="Normal")
    assert str(info.value) == "Unknown output_distribution: 'Normal'. Use 'uniform' or 'normal'."
    with pytest.raises(TypeError) as info:
        vml.QuantileTransformer(output_distribution=None)
    assert str(info.value) == "'None' is not an instance of 'str'"
    assert "while processing 'output_distribution'" in info.value.__notes__
    with pytest.raises(RuntimeError, match="^QuantileTransformer is not fitted yet -- call fit\\(\\) first$"):
        vml.QuantileTransformer().transform(np.zeros((2, 2)))


@pytest.mark.parametrize("distribution", ["uniform", "normal"])
def test_quantile_agrees_with_scikit_learn(distribution):
    rng = np.random.default_rng(62)
    x = np.column_stack([rng.exponential(size=500), rng.normal(size=500), rng.uniform(size=500)])
    model = vml.QuantileTransformer(n_quantiles=100, output_distribution=distribution)
    assert model.fit(x) is model and repr(model) == "QuantileTransformer(n_quantiles=100, fitted)"
    out = model.transform(x)
    ref = skpre.QuantileTransformer(n_quantiles=100, output_distribution=distribution).fit(x).transform(x)
    assert out.shape == x.shape and np.all(np.isfinite(out))
    assert np.max(np.abs(out - ref)) < 1e-6
    if distribution == "uniform":
        assert np.allclose(out.min(axis=0), 0.0) and np.allclose(out.max(axis=0), 1.0)
    with pytest.raises(RuntimeError, match="^dimension mismatch: expected 3 features, got 4 features$"):
        model.transform(np.zeros((2, 4)))


def test_quantile_degenerate_counts():
    x = np.arange(12.0).reshape(6, 2)
    one = vml.QuantileTransformer(n_quantiles=1)
    one.fit(x)
    assert np.all(one.transform(x) == 0.0)
    # No quantile, or no row, would map every value to 0.5: refused at fit, as the reference
    # refuses them.
    for n_quantiles, rows, message in [(0, x, "invalid parameter `n_quantiles`: must be >= 1"),
                                       (10, np.zeros((0, 2)), "invalid input: X has 0 samples")]:
        with pytest.raises(ValueError):
            skpre.QuantileTransformer(n_quantiles=n_quantiles).fit(rows)
        with pytest.raises(RuntimeError) as info:
            vml.QuantileTransformer(n_quantiles=n_quantiles).fit(rows)
        assert str(info.value) == message
    with pytest.raises(ValueError, match="^input contains NaN at row 0, column 0"):
        vml.QuantileTransformer().fit(np.array([[np.nan, 1.0]]))
