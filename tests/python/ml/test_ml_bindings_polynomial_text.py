"""PolynomialFeatures, PowerTransformer, IterativeImputer and the TF-IDF and hashing
vectorizers from Python: outputs beside scikit-learn, the refusals with their texts, the kept
model after a failed refit, and the dense-size limit that raises MemoryError."""

import inspect
import math

import numpy as np
import pytest
from sklearn import feature_extraction as skfe
from sklearn import preprocessing as skpre

import verided.ml as vml

RNG = np.random.default_rng(11)
X = RNG.normal(size=(30, 3))


def test_new_objects_and_docs():
    cases = [
        (vml.PolynomialFeatures(), "PolynomialFeatures(degree=2, unfitted)",
         "(degree=2, interaction_only=False, include_bias=True)"),
        (vml.PowerTransformer(), "PowerTransformer(unfitted)", '(method="yeo-johnson", standardize=True)'),
        (vml.IterativeImputer(), "IterativeImputer(unfitted)", "(max_iter=10, tol=1e-3)"),
        (vml.TfidfTransformer(), "TfidfTransformer(unfitted)", "(use_idf=True, smooth_idf=True, sublinear_tf=False)"),
        (vml.TfidfVectorizer(), "TfidfVectorizer(unfitted)",
         "(max_features=None, ngram_range_min=1, ngram_range_max=1, lowercase=True, use_idf=True, "
         "smooth_idf=True, sublinear_tf=False)"),
        (vml.HashingVectorizer(), "HashingVectorizer(n_features=1048576)",
         "(n_features=1048576, lowercase=True, alternate_sign=True)"),
    ]
    for obj, text, signature in cases:
        assert repr(obj) == text
        assert type(obj).__module__ == "verided.ml"
        assert type(obj).__text_signature__ == signature
        assert obj.get_params() == {p.name: p.default for p in inspect.signature(type(obj)).parameters.values()}
    assert vml.PolynomialFeatures.__doc__.startswith("PolynomialFeatures: generates polynomial")
    assert vml.HashingVectorizer.transform.__doc__.endswith("HashingVectorizer is stateless -- no separate fit needed.")
    assert vml.HashingVectorizer.fit.__text_signature__ == "($self, _corpus)"


def test_polynomial_columns_match_sklearn():
    for degree, interaction_only, include_bias in [(2, False, True), (3, False, False), (2, True, True),
                                                   (3, True, False)]:
        ours = vml.PolynomialFeatures(degree, interaction_only, include_bias)
        ours.fit(X)
        ref = skpre.PolynomialFeatures(degree=degree, interaction_only=interaction_only,
                                       include_bias=include_bias).fit(X)
        got = ours.transform(X)
        assert got.shape == (30, ref.n_output_features_)
        # Same set of columns; the column order is ours (depth-first by first feature).
        assert np.allclose(np.sort(got, axis=1), np.sort(ref.transform(X), axis=1))
    two = vml.PolynomialFeatures()
    two.fit(np.zeros((1, 2)))
    assert two.transform(np.array([[2.0, 3.0]])).tolist() == [[1.0, 2.0, 6.0, 4.0, 3.0, 9.0]]
    inter = vml.PolynomialFeatures(interaction_only=True, include_bias=False)
    inter.fit(np.zeros((1, 3)))
    assert inter.transform(np.array([[2.0, 3.0, 5.0]])).tolist() == [[2.0, 6.0, 10.0, 3.0, 15.0, 5.0]]


def test_polynomial_shapes_and_refusals():
    empty_rows = vml.PolynomialFeatures()
    empty_rows.fit(np.zeros((0, 3)))
    assert empty_rows.transform(np.zeros((0, 3))).shape == (0, 10)
    no_columns = vml.PolynomialFeatures()
    no_columns.fit(np.zeros((4, 0)))
    assert no_columns.transform(np.zeros((4, 0))).tolist() == [[1.0]] * 4
    zero = vml.PolynomialFeatures(degree=0)
    with pytest.raises(RuntimeError, match="^invalid parameter `degree`: must be >= 1$"):
        zero.fit(X)
    assert repr(zero) == "PolynomialFeatures(degree=0, unfitted)"


def test_polynomial_result_too_large_is_memory_error():
    wide = vml.PolynomialFeatures(degree=2)
    wide.fit(np.zeros((1, 500)))  # 125,751 output columns
    # Many rows without their memory: every row is the same broadcast one.
    huge = np.lib.stride_tricks.as_strided(np.zeros(500), shape=(1 << 32, 500), strides=(0, 8))
    with pytest.raises(MemoryError):
        wide.transform(huge)  # 2**32 rows x 125,751 columns of float64
    assert wide.transform(np.zeros((0, 500))).shape == (0, 125751)


def test_power_transformer_matches_sklearn():
    positive = np.abs(X) + 0.5
    for method, data in [("yeo-johnson", X), ("box-cox", positive)]:
        for standardize in (True, False):
            ours = vml.PowerTransformer(method, standardize)
            ours.fit(data)
            ref = skpre.PowerTransformer(method=method, standardize=standardize).fit(data)
            # The exponent is searched on a 0.01 grid, so results agree to about that.
            assert np.allclose(ours.transform(data), ref.transform(data), atol=0.05)
    constant = np.column_stack([X[:, 0], np.ones(30)])
    pt = vml.PowerTransformer()
    pt.fit(constant)
    assert np.all(pt.transform(constant)[:, 1] == 0.0)


@pytest.mark.parametrize(
    "method, data, message",
    [("box-cox", [[1.0], [0.0]], "invalid input: Box-Cox requires strictly positive values")],
)
def test_power_transformer_refusals(method, data, message):
    pt = vml.PowerTransformer(method)
    pt.fit(np.array([[1.0], [2.0], [3.0]]))
    with pytest.raises(RuntimeError) as info:
        pt.fit(np.array(data))
    assert str(info.value) == message
    assert repr(pt) == "PowerTransformer(fitted)"
    assert pt.transform(np.array([[2.0]])).shape == (1, 1)


def test_power_method_is_case_sensitive():
    with pytest.raises(ValueError) as info:
        vml.PowerTransformer("Box-Cox")
    assert str(info.value) == "Unknown method: 'Box-Cox'. Use 'yeo-johnson' or 'box-cox'."


def test_iterative_imputer():
    data = X.copy()
    data[::4, 1] = np.nan
    data[1::5, 2] = np.nan
    kept = data.copy()
    mean_fill = vml.IterativeImputer(max_iter=0)
    mean_fill.fit(data)
    out = mean_fill.transform(data)
    assert np.array_equal(data, kept, equal_nan=True)
    present = ~np.isnan(data)
    assert np.array_equal(out[present], data[present])
    assert np.allclose(out[np.isnan(data[:, 1]), 1], np.nanmean(data[:, 1]))
    rounds = vml.IterativeImputer()
    rounds.fit(data)
    assert not np.isnan(rounds.transform(data)).any()
    # A column without a value is left out with a warning, as the reference leaves it.
    with pytest.warns(UserWarning, match=r"Skipping features without any observed values: \[1\]"):
        rounds.fit(np.array([[1.0, math.nan], [math.nan, math.nan]]))
    assert rounds.transform(np.array([[math.nan, 2.0]])).tolist() == [[1.0]]
    assert repr(rounds) == "IterativeImputer(fitted)"


@pytest.mark.parametrize("cls", [vml.PolynomialFeatures, vml.PowerTransformer, vml.IterativeImputer])
def test_transformers_not_fitted_and_column_mismatch(cls):
    obj = cls()
    with pytest.raises(RuntimeError) as info:
        obj.transform(X[:, :2])
    assert str(info.value) == f"{cls.__name__} is not fitted yet -- call fit() first"
    obj.fit(X[:, :2])
    with pytest.raises(RuntimeError) as info:
        obj.transform(X)
    assert str(info.value) == "dimension mismatch: expected 2 features, got 3 features"
    with pytest.raises(TypeError) as info:
        obj.fit(X.astype(np.complex128))
    assert "while processing 'x'" in getattr(info.value, "__notes__", [])


DOCS = ["the cat sat on the mat", "the dog ate my homework", "cats and dogs", "the the the mat"]


@pytest.mark.parametrize("use_idf, smooth_idf, sublinear_tf", [(True, True, False), (True, False, True),
                                                               (False, True, False)])
def test_tfidf_matches_sklearn(use_idf, smooth_idf, sublinear_tf):
    ours = vml.TfidfVectorizer(use_idf=use_idf, smooth_idf=smooth_idf, sublinear_tf=sublinear_tf)
    got = ours.fit_transform(DOCS)
    ref = skfe.text.TfidfVectorizer(use_idf=use_idf, smooth_idf=smooth_idf, sublinear_tf=sublinear_tf)
    want = ref.fit_transform(DOCS).toarray()
    assert ours.get_feature_names_out() == list(ref.get_feature_names_out())
    assert np.allclose(got, want)
    assert np.allclose(ours.transform(DOCS), want)
    counts = skfe.text.CountVectorizer().fit_transform(DOCS).toarray().astype(np.float64)
    transformer = vml.TfidfTransformer(use_idf, smooth_idf, sublinear_tf)
    transformer.fit(counts)
    assert np.allclose(transformer.transform(counts), want)


def test_tfidf_vectorizer_texts():
    vec = vml.TfidfVectorizer()
    with pytest.raises(RuntimeError) as info:
        vec.get_feature_names_out()
    assert str(info.value) == "TfidfVectorizer is not fitted yet"
    with pytest.raises(RuntimeError) as info:
        vec.transform(DOCS)
    assert str(info.value) == "TfidfVectorizer is not fitted yet -- call fit() first"
    with pytest.raises(TypeError) as info:
        vec.fit("some text")
    assert "while processing 'corpus'" in info.value.__notes__
    with pytest.raises(TypeError):
        vec.fit(["ok", 3])
    assert repr(vec) == "TfidfVectorizer(unfitted)"
    cases = [
        (vml.TfidfVectorizer(), [], "invalid input: corpus must not be empty"),
        (vml.TfidfVectorizer(ngram_range_min=0), DOCS, "invalid parameter `ngram_range`: min_n must be >= 1, got 0"),
        (vml.TfidfVectorizer(ngram_range_min=2, ngram_range_max=1), DOCS,
         "invalid parameter `ngram_range`: min_n (2) must be <= max_n (1)"),
        (vml.TfidfVectorizer(max_features=0), DOCS,
         "invalid input: after applying min_df/max_df/max_features, vocabulary is empty — all terms were filtered out"),
    ]
    for obj, corpus, message in cases:
        with pytest.raises(RuntimeError) as info:
            obj.fit(corpus)
        assert str(info.value) == message
    vec.fit(DOCS)
    assert repr(vec) == "TfidfVectorizer(fitted)"
    assert not vec.transform(["zebra quagga"]).any()
    limited = vml.TfidfVectorizer(max_features=1)
    limited.fit(["apple banana", "banana apple"])
    assert limited.get_feature_names_out() == ["apple"]


def test_tfidf_transformer_texts():
    tt = vml.TfidfTransformer()
    with pytest.raises(RuntimeError, match="^TfidfTransformer is not fitted yet -- call fit\\(\\) first$"):
        tt.transform(np.ones((2, 2)))
    with pytest.raises(RuntimeError) as info:
        tt.fit(np.zeros((0, 3)))
    assert str(info.value) == "invalid input: count matrix must have at least 1 row and 1 column"
    tt.fit(np.ones((2, 2)))
    with pytest.raises(RuntimeError) as info:
        tt.transform(np.ones((2, 3)))
    assert str(info.value) == "dimension mismatch: expected 2 features, got 3 columns"


def test_hashing_vectorizer():
    hv = vml.HashingVectorizer(n_features=16)
    row = hv.transform(["hello world"])[0]
    expected = np.zeros(16)
    expected[3], expected[11] = 0.7071067811865475, -0.7071067811865475
    assert row.tolist() == expected.tolist()
    unsigned = vml.HashingVectorizer(n_features=16, alternate_sign=False).fit_transform(["hello world"])[0]
    assert unsigned[3] == unsigned[11] == 0.7071067811865475
    assert hv.transform(["hello hello"])[0][11] == -1.0
    assert hv.fit([]) is hv
    with pytest.raises(RuntimeError, match="^invalid input: corpus must not be empty$"):
        hv.transform([])
    zero = vml.HashingVectorizer(n_features=0)
    assert repr(zero) == "HashingVectorizer(n_features=0)" and zero.fit(["x"]) is zero
    with pytest.raises(RuntimeError) as info:
        zero.transform([])
    assert str(info.value) == "invalid parameter `n_features`: must be >= 1, got 0"
    with pytest.raises(TypeError) as info:
        hv.fit("text")
    assert "while processing '_corpus'" in info.value.__notes__


def test_hashing_result_too_large_is_memory_error():
    # 2**61 columns cannot be counted in bytes; 2**40 (8 TiB per document) exceeds any
    # machine's memory. Both are refused before anything is allocated.
    for width in (1 << 61, 1 << 40):
        with pytest.raises(MemoryError):
            vml.HashingVectorizer(n_features=width).transform(["one document"])
    assert vml.HashingVectorizer(n_features=4096).transform(["a few words here"] * 3).shape == (3, 4096)
