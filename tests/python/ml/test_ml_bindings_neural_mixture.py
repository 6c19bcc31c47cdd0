"""MLPClassifier, MLPRegressor, GaussianMixture, GraphicalLasso, LabelSpreading, PLSRegression
and MultinomialNB from Python: constructors with their option texts, get_params key sets,
reprs, the library's refusals, and results beside scikit-learn where the methods agree."""

import numpy as np
import pytest
from sklearn import cross_decomposition as skcross
from sklearn import naive_bayes as sknb

import verided.ml as vml

RNG = np.random.default_rng(21)
BLOBS = np.vstack([RNG.normal(loc=c, scale=0.3, size=(30, 2)) for c in ((0, 0), (4, 4), (0, 5))])
LABELS = np.repeat([0.0, 1.0, 2.0], 30)


@pytest.mark.parametrize(
    "make, params, text",
    [
        (lambda: vml.MLPClassifier(), {"activation": "relu", "alpha": 0.0001, "hidden_layer_sizes": (100,), "learning_rate_init": 0.001, "max_iter": 200, "random_state": None, "solver": "adam"},
         "MLPClassifier({})"),
        (lambda: vml.MLPRegressor(hidden_layer_sizes=[3, 2], activation="tanh", random_state=1),
         {"activation": "tanh", "alpha": 0.0001, "hidden_layer_sizes": (3, 2), "learning_rate_init": 0.001,
          "max_iter": 200, "random_state": 1, "solver": "adam"}, "MLPRegressor({})"),
        (lambda: vml.GaussianMixture(covariance_type="diag", random_state=0),
         {"covariance_type": "diag", "max_iter": 100, "n_components": 3, "random_state": 0, "tol": 0.001},
         "GaussianMixture(n_components=3, {})"),
        (lambda: vml.GraphicalLasso(), {"alpha": 0.01, "assume_centered": False, "max_iter": 100, "tol": 0.0001},
         "GraphicalLasso({})"),
        (lambda: vml.LabelSpreading(),
         {"alpha": 0.2, "gamma": 20.0, "max_iter": 30, "n_neighbors": 7, "tol": 0.001}, "LabelSpreading({})"),
        (lambda: vml.PLSRegression(), {"max_iter": 500, "n_components": 2, "scale": True, "tol": 1e-06},
         "PLSRegression({})"),
        (lambda: vml.MultinomialNB(), {"alpha": 1.0}, "MultinomialNB({})"),
    ],
)
def test_params_and_reprs(make, params, text):
    model = make()
    got = model.get_params()
    assert got == params and list(got) == sorted(params)
    assert all(type(got[k]) is type(v) for k, v in params.items())
    assert repr(model) == text.format("unfitted") and type(model).__module__ == "verided.ml"
    y = np.abs(BLOBS[:, 0]) if "Regressor" in text or "PLS" in text else LABELS
    model.fit(np.abs(BLOBS), y) if hasattr(model, "score") else model.fit(BLOBS)
    assert repr(model) == text.format("fitted")


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: vml.MLPClassifier(activation="ReLU"), "Unknown activation 'ReLU': expected 'relu', 'tanh', or 'logistic'"),
        (lambda: vml.MLPRegressor(solver="lbfgs"), "Unknown solver 'lbfgs': expected 'adam' or 'sgd'"),
        (lambda: vml.MLPClassifier(activation="x", solver="y"), "Unknown activation 'x': expected 'relu', 'tanh', or 'logistic'"),
        (lambda: vml.GaussianMixture(covariance_type="Full"),
         "Unknown covariance_type 'Full': expected 'full', 'tied', 'diag', or 'spherical'"),
    ],
)
def test_option_texts_are_matched_exactly(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: vml.MLPClassifier(activation="x", max_iter="200"), TypeError),
        (lambda: vml.MLPClassifier(hidden_layer_sizes="100"), TypeError),
        (lambda: vml.MLPClassifier(max_iter=-1), OverflowError),
        (lambda: vml.MLPRegressor(hidden_layer_sizes=[4, -1]), OverflowError),
        (lambda: vml.GaussianMixture(covariance_type=1), TypeError),
        (lambda: vml.GraphicalLasso(assume_centered=1), TypeError),
        (lambda: vml.LabelSpreading(n_neighbors=-1), OverflowError),
        (lambda: vml.PLSRegression(scale=None), TypeError),
    ],
)
def test_conversion_failures_win_over_option_texts(call, error):
    with pytest.raises(error):
        call()


def test_mlp_fits_and_refusals():
    classifier = vml.MLPClassifier(hidden_layer_sizes=(16,), max_iter=300, random_state=0)
    with pytest.raises(RuntimeError) as info:
        classifier.predict(BLOBS)
    assert str(info.value) == "MLPClassifier is not fitted yet -- call fit() first"
    with pytest.raises(RuntimeError) as info:
        classifier.score(BLOBS, LABELS)
    assert str(info.value) == "Estimator is not fitted yet -- call fit() first"
    classifier.fit(BLOBS, LABELS)
    assert classifier.score(BLOBS, LABELS) > 0.95
    same = vml.MLPClassifier(hidden_layer_sizes=[16], max_iter=300, random_state=0)
    same.fit(BLOBS, LABELS)
    np.testing.assert_array_equal(same.predict(BLOBS), classifier.predict(BLOBS))
    with pytest.raises(RuntimeError) as info:
        classifier.predict(BLOBS[:, :1])
    assert str(info.value) == "dimension mismatch: expected 2 features, got 1 features"
    for kwargs, text in [({"hidden_layer_sizes": []}, "invalid parameter `hidden_layer_sizes`: must have at least "
                                                      "one hidden layer"),
                         ({"hidden_layer_sizes": [10, 0, 5]}, "invalid parameter `hidden_layer_sizes`: layer 1 has size 0"),
                         ({"alpha": -1.0}, "invalid parameter `alpha`: must be >= 0"),
                         ({"learning_rate_init": 0.0}, "invalid parameter `learning_rate_init`: must be > 0")]:
        model = vml.MLPRegressor(**kwargs)
        with pytest.raises(RuntimeError) as info:
            model.fit(BLOBS, LABELS)
        assert str(info.value) == text
        assert repr(model) == "MLPRegressor(unfitted)"
    with pytest.raises(RuntimeError) as info:
        vml.MLPClassifier().fit(BLOBS, np.ones(90))
    assert str(info.value) == "invalid input: MLPClassifier requires at least 2 classes"
    vml.MLPRegressor(max_iter=5, random_state=0).fit(BLOBS, np.ones(90))
    assert vml.MLPRegressor(alpha=1).get_params()["alpha"] == 1.0


def test_gaussian_mixture():
    # One initialisation: this seed starts each component in its own blob.
    mixture = vml.GaussianMixture(random_state=2)
    with pytest.raises(RuntimeError) as info:
        mixture.predict(BLOBS)
    assert str(info.value) == "GaussianMixture is not fitted yet -- call fit() first"
    labels = mixture.fit_predict(BLOBS)
    assert labels.shape == (90,) and set(np.unique(labels)) <= {0.0, 1.0, 2.0}
    np.testing.assert_array_equal(mixture.predict(BLOBS), labels)
    # Each blob is one component.
    assert all(len(np.unique(labels[i * 30:(i + 1) * 30])) == 1 for i in range(3))
    with pytest.raises(RuntimeError) as info:
        mixture.fit(BLOBS[:2])
    assert str(info.value) == "invalid parameter `n_components`: must be <= n_samples (2), got 3"
    np.testing.assert_array_equal(mixture.predict(BLOBS), labels)
    with pytest.raises(RuntimeError) as info:
        mixture.predict(np.zeros((1, 3)))
    assert str(info.value) == "dimension mismatch: expected 2 features, got 3 features"
    with pytest.raises(RuntimeError) as info:
        vml.GaussianMixture(n_components=0).fit(BLOBS)
    assert str(info.value) == "invalid parameter `n_components`: must be >= 1"


def test_graphical_lasso():
    lasso = vml.GraphicalLasso(alpha=0.05)
    for attribute in ("covariance_", "precision_", "n_iter_"):
        with pytest.raises(RuntimeError) as info:
            getattr(lasso, attribute)
        assert str(info.value) == "GraphicalLasso is not fitted yet"
    data = RNG.normal(size=(200, 3)) @ np.array([[1.0, 0.5, 0.0], [0.0, 1.0, 0.3], [0.0, 0.0, 1.0]])
    lasso.fit(data)
    np.testing.assert_allclose(lasso.precision_ @ lasso.covariance_, np.eye(3), atol=1e-4)
    empirical = np.cov(data, rowvar=False, bias=True)
    off = ~np.eye(3, dtype=bool)
    np.testing.assert_allclose(lasso.covariance_[off], empirical[off], atol=0.06)
    assert isinstance(lasso.n_iter_, int)
    copy = lasso.covariance_
    copy[:] = 0.0
    assert lasso.covariance_[0, 0] != 0.0
    with pytest.raises(RuntimeError) as info:
        vml.GraphicalLasso().fit(data[:1])
    assert str(info.value) == "invalid input: GraphicalLasso requires at least 2 samples"
    plain = vml.GraphicalLasso(alpha=0.0)
    plain.fit(data)
    assert plain.n_iter_ == 0
    np.testing.assert_allclose(plain.precision_, np.linalg.pinv(plain.covariance_), rtol=1e-8, atol=1e-10)


def test_label_spreading():
    y = np.full(90, -1.0)
    y[[0, 30, 60]] = [0.0, 1.0, 2.0]
    spreading = vml.LabelSpreading()
    spreading.fit(BLOBS, y)
    predicted = spreading.predict(BLOBS)
    assert set(np.unique(predicted)) <= {0.0, 1.0, 2.0}
    assert np.mean(predicted == LABELS) > 0.95
    assert spreading.score(BLOBS, y) < 0.1  # the unlabelled rows count as misses
    for kwargs, rows, labels, text in [
        ({}, BLOBS, np.full(90, -1.0), "invalid input: no labeled samples found (all y == -1)"),
        ({}, BLOBS[:7], LABELS[:7], "invalid parameter `n_neighbors`: must be < n_samples (7), got 7"),
        ({"alpha": 1.5}, BLOBS, LABELS, "invalid parameter `alpha`: must be in [0, 1]"),
    ]:
        with pytest.raises(RuntimeError) as info:
            vml.LabelSpreading(**kwargs).fit(rows, labels)
        assert str(info.value) == text
    vml.LabelSpreading().fit(BLOBS[:8], LABELS[:8])
    half = vml.LabelSpreading(n_neighbors=2)
    half.fit(BLOBS[:3], np.array([-0.5, -1.0, -1.0]))  # only -1 is unlabelled: -0.5 is a class
    assert set(half.predict(BLOBS[:3])) == {-0.5}


def test_pls_and_multinomial_nb_beside_scikit_learn():
    x = RNG.normal(size=(80, 4))
    y = x @ np.array([1.0, -1.0, 0.5, 0.0]) + RNG.normal(scale=0.1, size=80)
    pls = vml.PLSRegression()
    with pytest.raises(RuntimeError) as info:
        pls.predict(x)
    assert str(info.value) == "PLSRegression is not fitted yet -- call fit() first"
    pls.fit(x, y)
    theirs = skcross.PLSRegression(n_components=2).fit(x, y)
    np.testing.assert_allclose(pls.predict(x), theirs.predict(x).ravel(), rtol=1e-6, atol=1e-6)
    np.testing.assert_allclose(pls.score(x, y), theirs.score(x, y), rtol=1e-6)
    with pytest.raises(RuntimeError) as info:
        vml.PLSRegression(n_components=0).fit(x, y)
    assert str(info.value) == "invalid parameter `n_components`: must be >= 1"
    with pytest.raises(RuntimeError) as info:
        vml.PLSRegression(n_components=5).fit(x, y)
    assert str(info.value) == "invalid parameter `n_components`: must be <= n_features (4), got 5"

    counts = RNG.poisson(lam=[[1, 5, 2]] * 40 + [[5, 1, 2]] * 40).astype(float)
    classes = np.repeat([0.0, 1.0], 40)
    nb = vml.MultinomialNB(alpha=0.5)
    nb.fit(counts, classes)
    peer = sknb.MultinomialNB(alpha=0.5).fit(counts, classes)
    np.testing.assert_array_equal(nb.predict(counts), peer.predict(counts))
    assert nb.score(counts, classes) == pytest.approx(peer.score(counts, classes))
    with pytest.raises(RuntimeError) as info:
        vml.MultinomialNB(alpha=-1.0).fit(counts, classes)
    assert str(info.value) == "invalid parameter `alpha`: must be >= 0"
    with pytest.raises(RuntimeError) as info:
        nb.fit(counts[:5], classes[:4])
    assert str(info.value) == "dimension mismatch: expected X has 5 samples, got y has 4 samples"


@pytest.mark.parametrize(
    "make, y, scoring",
    [(lambda: vml.MLPClassifier(hidden_layer_sizes=[8], max_iter=50, random_state=0), LABELS, "accuracy"),
     (lambda: vml.PLSRegression(n_components=1), BLOBS[:, 0] + BLOBS[:, 1], "r2"),
     (lambda: vml.MultinomialNB(), LABELS, "accuracy")],
)
def test_the_estimator_classes_serve_the_composites(make, y, scoring):
    x = np.abs(BLOBS)
    scores = vml.cross_val_score(make(), x, y, cv=3, scoring=scoring)
    assert scores.shape == (3,) and np.all(np.isfinite(scores))
    server = vml.InferenceServer()
    model = make()
    server.load_model("m", model, x, y)
    assert repr(model).endswith("(unfitted)")
    reference = make()
    reference.fit(x, y)
    np.testing.assert_array_equal(server.predict("m", x), reference.predict(x))
