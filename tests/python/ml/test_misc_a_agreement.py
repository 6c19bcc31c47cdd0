"""Naive Bayes, discriminant analysis and the perceptrons set beside scikit-learn on the
same arrays.

Our side runs in the `ml_compare` executable of the C++ tests on .npy files; scikit-learn
fits the same models in process. The closed forms agree to 1e-8 relative. The perceptrons
draw their weights and shuffles from different generators, so they are judged by held-out
accuracy or R² against scikit-learn's with the same architecture, solver, rate and epochs,
and by repeating exactly for a seed. The Gaussian mixtures start from different rows, so
they are judged by the final mean log-likelihood of the training rows (within 1 %) and the
adjusted Rand index of the held-out assignments.

Where the two define a quantity differently the comparison maps one onto the other or
leaves it out:
- GaussianNB's smoothing: ours scales with the largest per-class variance, scikit-learn's
  with the largest variance of all of X, so the fits are compared without smoothing.
- LDA's pooled covariance: ours divides the within-class scatter by n − k, scikit-learn's
  by n, so our coefficients are (n − k)/n times theirs (and the intercepts follow). Its
  shrinkage works on standardised columns, ours on the covariance as it is, so shrinkage is
  not compared. Three classes keep scikit-learn from folding the coefficients into one row.
- QDA's class covariances: ours divide by n_c − 1, scikit-learn's by n_c. Ours are compared
  with theirs rescaled, and our probabilities with the Gaussian posteriors of scikit-learn's
  means and priors under the rescaled covariances.
"""

import os
import pathlib
import subprocess
import warnings

import numpy as np
import pytest

import verided

sk_naive_bayes = pytest.importorskip("sklearn.naive_bayes")
sk_discriminant = pytest.importorskip("sklearn.discriminant_analysis")
sk_neural = pytest.importorskip("sklearn.neural_network")
sk_mixture = pytest.importorskip("sklearn.mixture")
sk_metrics = pytest.importorskip("sklearn.metrics")

COMPARE = pathlib.Path(
    os.environ.get(
        "VERIDED_ML_COMPARE",
        pathlib.Path(verided.__file__).parent.parent.parent / "tests" / "cpp" / "ml_compare",
    )
)

CLOSED = 1e-8


@pytest.fixture(scope="module", autouse=True)
def compare_built():
    if not COMPARE.exists():
        pytest.fail(f"{COMPARE} is not built")


def run(tmp_path, command, params, arrays):
    paths = []
    for i, array in enumerate(arrays):
        path = tmp_path / f"a{i}.npy"
        np.save(path, array)
        paths.append(str(path))
    args = [str(COMPARE), command, *[str(p) for p in params], *paths]
    done = subprocess.run(args, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return np.array([float(line) for line in done.stdout.split()])


class Reader:
    def __init__(self, values):
        self.values, self.at = values, 0

    def take(self, count, shape=None):
        out = self.values[self.at : self.at + count]
        self.at += count
        return out.reshape(shape) if shape else out

    def done(self):
        assert self.at == len(self.values)


def assert_close(ours, reference, tolerance=CLOSED):
    reference = np.asarray(reference, dtype=float)
    scale = max(1.0, float(np.abs(reference).max())) if reference.size else 1.0
    np.testing.assert_allclose(np.asarray(ours), reference, rtol=tolerance, atol=tolerance * scale)


def classes_data(rows, cols, k, seed, spread=1.5):
    """Gaussian blobs with unequal class covariances; labels 0 … k-1 as floats."""
    rng = np.random.default_rng(seed)
    y = rng.integers(0, k, size=rows).astype(float)
    centres = rng.normal(scale=spread, size=(k, cols))
    scales = rng.uniform(0.5, 2.0, size=(k, cols))
    x = centres[y.astype(int)] + rng.normal(size=(rows, cols)) * scales[y.astype(int)]
    q = rng.normal(scale=spread * 1.5, size=(rows // 2, cols))
    return x, y, q


@pytest.mark.parametrize("rows,cols,k,seed", [(300, 4, 2, 1), (500, 8, 4, 2)])
def test_gaussian_nb(tmp_path, rows, cols, k, seed):
    x, y, q = classes_data(rows, cols, k, seed)
    reference = sk_naive_bayes.GaussianNB(var_smoothing=0.0).fit(x, y)
    out = Reader(run(tmp_path, "naive_bayes", ["gaussian", 0.0], [x, y, q]))
    assert_close(out.take(k), np.log(reference.class_prior_))
    assert_close(out.take(k * cols, (k, cols)), reference.theta_)
    assert_close(out.take(k * cols, (k, cols)), reference.var_)
    np.testing.assert_array_equal(out.take(len(q)), reference.predict(q))
    out.done()


@pytest.mark.parametrize(
    "kind,alpha,model",
    [
        ("multinomial", 1.0, "MultinomialNB"),
        ("multinomial", 0.3, "MultinomialNB"),
        ("bernoulli", 1.0, "BernoulliNB"),
        ("bernoulli", 0.5, "BernoulliNB"),
    ],
)
def test_count_naive_bayes(tmp_path, kind, alpha, model):
    rng = np.random.default_rng(7)
    k, cols = 3, 6
    y = rng.integers(0, k, size=400).astype(float)
    rates = rng.uniform(0.2, 3.0, size=(k, cols))
    x = rng.poisson(rates[y.astype(int)]).astype(float)
    if kind == "bernoulli":
        x -= 1.0  # values of 0 and below become 0 under the threshold 0.0
    q = rng.poisson(1.5, size=(200, cols)).astype(float) - (1.0 if kind == "bernoulli" else 0.0)
    extra = {"binarize": 0.0} if kind == "bernoulli" else {}
    reference = getattr(sk_naive_bayes, model)(alpha=alpha, **extra).fit(x, y)
    out = Reader(run(tmp_path, "naive_bayes", [kind, alpha], [x, y, q]))
    assert_close(out.take(k), reference.class_log_prior_)
    assert_close(out.take(k * cols, (k, cols)), reference.feature_log_prob_)
    np.testing.assert_array_equal(out.take(len(q)), reference.predict(q))
    out.done()


@pytest.mark.parametrize("rows,cols,k,seed", [(300, 5, 3, 3), (600, 10, 5, 4)])
def test_lda(tmp_path, rows, cols, k, seed):
    x, y, q = classes_data(rows, cols, k, seed)
    # The reference's default solver writes its coefficients about the overall mean, as ours
    # does (the form that keeps shifted rows exact); lsqr's differ by a vector all classes share.
    reference = sk_discriminant.LinearDiscriminantAnalysis(solver="svd").fit(x, y)
    out = Reader(run(tmp_path, "discriminant", ["lda", "none"], [x, y, q]))
    factor = (rows - k) / rows
    log_priors = np.log(reference.priors_)
    assert_close(out.take(k * cols, (k, cols)), reference.coef_ * factor)
    assert_close(out.take(k), (reference.intercept_ - log_priors) * factor + log_priors)
    np.testing.assert_array_equal(out.take(len(q)), reference.predict(q))
    out.done()


@pytest.mark.parametrize("rows,cols,k,seed", [(300, 3, 2, 5), (800, 6, 4, 6)])
def test_qda(tmp_path, rows, cols, k, seed):
    x, y, q = classes_data(rows, cols, k, seed)
    reference = sk_discriminant.QuadraticDiscriminantAnalysis(store_covariance=True).fit(x, y)
    counts = np.array([np.sum(y == c) for c in reference.classes_])
    covariances = np.array(reference.covariance_) * (counts / (counts - 1))[:, None, None]
    log_posterior = np.empty((len(q), k))
    for c in range(k):
        d = q - reference.means_[c]
        quadratic = np.einsum("ij,jk,ik->i", d, np.linalg.inv(covariances[c]), d)
        log_posterior[:, c] = np.log(reference.priors_[c]) - 0.5 * (
            quadratic + np.linalg.slogdet(covariances[c])[1]
        )
    expected = np.exp(log_posterior - log_posterior.max(axis=1, keepdims=True))
    expected /= expected.sum(axis=1, keepdims=True)

    out = Reader(run(tmp_path, "discriminant", ["qda", "none"], [x, y, q]))
    assert_close(out.take(k * cols * cols, (k, cols, cols)), covariances)
    assert_close(out.take(len(q) * k, (len(q), k)), expected)
    np.testing.assert_array_equal(out.take(len(q)), reference.classes_[expected.argmax(axis=1)])
    out.done()


def held_out(rows, cols, k, seed):
    x, y, _ = classes_data(rows * 2, cols, k, seed, spread=3.0)
    return x[:rows], y[:rows], x[rows:], y[rows:]


@pytest.mark.parametrize(
    "k,activation,solver,rate",
    [(2, "relu", "adam", 0.01), (3, "tanh", "adam", 0.01), (4, "logistic", "sgd", 0.1)],
)
def test_mlp_classifier(tmp_path, k, activation, solver, rate):
    x, y, q, yq = held_out(600, 4, k, 11 + k)
    params = ["classifier", "16", activation, solver, rate, 100, 3]
    ours = run(tmp_path, "mlp", params, [x, y, q])
    np.testing.assert_array_equal(ours, run(tmp_path, "mlp", params, [x, y, q]))
    reference = sk_neural.MLPClassifier(
        hidden_layer_sizes=(16,), activation=activation, solver=solver, learning_rate_init=rate,
        max_iter=100, random_state=3, momentum=0.0, n_iter_no_change=100000,
    )
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference.fit(x, y)
    assert abs(np.mean(ours == yq) - reference.score(q, yq)) <= 0.01


def test_mlp_regressor(tmp_path):
    rng = np.random.default_rng(21)
    x = rng.uniform(-2, 2, size=(1200, 3))
    y = np.sin(x[:, 0]) + 0.5 * x[:, 1] ** 2 - x[:, 2]
    params = ["regressor", "32,32", "relu", "adam", 0.01, 200, 5]
    ours = run(tmp_path, "mlp", params, [x[:600], y[:600], x[600:]])
    np.testing.assert_array_equal(ours, run(tmp_path, "mlp", params, [x[:600], y[:600], x[600:]]))
    reference = sk_neural.MLPRegressor(
        hidden_layer_sizes=(32, 32), learning_rate_init=0.01, max_iter=200, random_state=5,
        n_iter_no_change=100000,
    )
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference.fit(x[:600], y[:600])
    truth = y[600:]
    ours_r2 = 1 - np.sum((ours - truth) ** 2) / np.sum((truth - truth.mean()) ** 2)
    assert abs(ours_r2 - reference.score(x[600:], truth)) <= 0.01


@pytest.mark.parametrize("covariance_type", ["full", "tied", "diag", "spherical"])
def test_gaussian_mixture(tmp_path, covariance_type):
    rng = np.random.default_rng(31)
    centres = np.array([[0.0, 0.0, 0.0], [6.0, 0.0, 2.0], [0.0, 6.0, -2.0]])
    rows = rng.integers(0, 3, size=1600)
    x = centres[rows] + rng.normal(size=(1600, 3)) * np.array([1.0, 0.7, 1.2])
    train, test = x[:800], x[800:]
    out = run(tmp_path, "gmm", [covariance_type, 3, 200, 5, 9], [train, test])
    reference = sk_mixture.GaussianMixture(
        n_components=3, covariance_type=covariance_type, max_iter=200, n_init=5,
        random_state=9, tol=1e-3,
    ).fit(train)
    score = reference.score(train)
    assert abs(out[0] - score) <= 0.01 * abs(score)
    labels = out[1:]
    agreement = sk_metrics.adjusted_rand_score(reference.predict(test), labels)
    assert agreement >= 0.99
