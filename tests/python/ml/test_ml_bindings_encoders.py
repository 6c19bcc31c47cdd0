"""SimpleImputer, OrdinalEncoder, OneHotEncoder, LabelBinarizer and CountVectorizer from
Python: the strategies and encodings beside scikit-learn, the refusals with their texts, and
fits that replace what was learned only when they succeed."""

import numpy as np
import pytest
from sklearn import feature_extraction as skfe
from sklearn import impute as skimpute
from sklearn import preprocessing as skpre

import verided.ml as vml

NAN = np.nan
HOLES = np.array([[1.0, 7.0], [NAN, 3.0], [3.0, NAN], [10.0, 3.0], [20.0, 1.0]])


@pytest.mark.parametrize("strategy", ["mean", "median", "most_frequent", "constant"])
def test_imputer_strategies_agree_with_scikit_learn(strategy):
    ours = vml.SimpleImputer(strategy=strategy, fill_value=-1)
    ours.fit(HOLES)
    theirs = skimpute.SimpleImputer(strategy=strategy, fill_value=-1.0).fit(HOLES)
    before = HOLES.copy()
    np.testing.assert_allclose(ours.transform(HOLES), theirs.transform(HOLES))
    np.testing.assert_array_equal(HOLES, before)


def test_imputer_faces_and_refusals():
    assert vml.SimpleImputer.__text_signature__ == '(strategy="mean", fill_value=0.0)'
    with pytest.raises(ValueError) as info:
        vml.SimpleImputer(strategy="Mean")
    assert str(info.value) == "Unknown strategy: 'Mean'. Use 'mean', 'median', 'most_frequent', or 'constant'."
    with pytest.raises(TypeError):
        vml.SimpleImputer(fill_value=None)
    # A column without a value is left out under every strategy, as the reference does.
    empty = np.array([[NAN, 1.0], [NAN, 2.0]])
    for imputer in (vml.SimpleImputer(), vml.SimpleImputer(strategy="constant", fill_value=-1.0)):
        with pytest.warns(UserWarning, match=r"Skipping features without any observed values: \[0\]"):
            imputer.fit(empty)
        np.testing.assert_array_equal(imputer.transform(empty), [[1.0], [2.0]])
    imputer = vml.SimpleImputer()
    with pytest.raises(RuntimeError) as info:
        imputer.transform(HOLES)
    assert str(info.value) == "SimpleImputer is not fitted yet -- call fit() first"
    imputer.fit(HOLES)
    with pytest.raises(RuntimeError, match="X has 0 samples"):  # a failed refit keeps the model
        imputer.fit(np.empty((0, 2)))
    np.testing.assert_allclose(imputer.transform(HOLES)[1, 0], 8.5)
    with pytest.raises(RuntimeError) as info:
        imputer.transform(HOLES[:, :1])
    assert str(info.value) == "dimension mismatch: expected 2 features, got 1 features"
    with pytest.raises(TypeError, match="x"):
        imputer.fit(HOLES.astype(np.complex128))


def test_ordinal_and_one_hot_encoders():
    ordinal = vml.OrdinalEncoder()
    assert repr(ordinal) == "OrdinalEncoder(unfitted)"
    ordinal.fit(np.array([[5.0], [2.0], [5.0]]))
    np.testing.assert_array_equal(ordinal.transform(np.array([[2.0], [5.0]])), [[0.0], [1.0]])
    # Every value is its own category: 2.9 is not 2 (as the reference).
    for unseen, shown in ((7.0, "7"), (2.9, "2.9")):
        with pytest.raises(RuntimeError) as info:
            ordinal.transform(np.array([[unseen]]))
        assert str(info.value) == f"invalid input: unknown category {shown} in feature 0"

    data = np.array([[1.0, 0.0], [3.0, 2.0], [1.0, 4.0]])
    one_hot = vml.OneHotEncoder()
    one_hot.fit(data)
    assert repr(one_hot) == "OneHotEncoder(fitted)"
    np.testing.assert_array_equal(one_hot.transform(np.array([[3.0, 0.0]])), [[0, 1, 1, 0, 0]])
    np.testing.assert_array_equal(one_hot.transform(data), skpre.OneHotEncoder().fit(data).transform(data).toarray())
    failing = vml.OneHotEncoder()
    for encoder in (failing, vml.OrdinalEncoder()):
        with pytest.raises(ValueError) as info:
            encoder.fit(np.array([[NAN]]))
        assert str(info.value) == "input contains NaN at row 0, column 0 \u2014 preprocess with imputation or removal"
    assert repr(failing) == "OneHotEncoder(unfitted)"


@pytest.mark.parametrize("labels, width", [([0.0, 1.0], 1), ([4.0], 1), ([0.0, 1.0, 2.0], 3)])
def test_label_binarizer(labels, width):
    y = np.array(labels * 2)
    binarizer = vml.LabelBinarizer()
    binarizer.fit(y)
    out = binarizer.transform(y)
    assert out.shape == (len(y), width)
    np.testing.assert_array_equal(out, skpre.LabelBinarizer(neg_label=0).fit(y).transform(y)
                                  if len(labels) > 1 else np.ones((len(y), 1)))
    with pytest.raises(RuntimeError) as info:
        binarizer.transform(np.array([9.0]))
    assert str(info.value) == "invalid input: unknown label 9 \u2014 was not seen during fit"


def test_label_binarizer_refusals():
    binarizer = vml.LabelBinarizer()
    with pytest.raises(RuntimeError) as info:
        binarizer.transform(np.array([1.0]))
    assert str(info.value) == "LabelBinarizer is not fitted yet -- call fit() first"
    with pytest.raises(RuntimeError) as info:
        binarizer.fit(np.array([]))
    assert str(info.value) == "invalid input: y has 0 samples"
    with pytest.raises(ValueError) as info:
        binarizer.fit(np.zeros((2, 2)))
    assert str(info.value) == "expected a 1-D array, got a 2-D array of shape (2, 2)"


CATS = ["The cat sat.", "the CAT ran"]


def test_count_vectorizer_counts_and_vocabulary():
    vectorizer = vml.CountVectorizer()
    assert repr(vectorizer) == "CountVectorizer(unfitted)"
    counts = vectorizer.fit_transform(CATS)
    assert vectorizer.get_feature_names_out() == ["cat", "ran", "sat", "the"]
    vocabulary = vectorizer.get_vocabulary()
    assert vocabulary == {"cat": 0, "ran": 1, "sat": 2, "the": 3} and list(vocabulary) == ["cat", "ran", "sat", "the"]
    np.testing.assert_array_equal(counts, [[1, 0, 1, 1], [1, 1, 0, 1]])
    np.testing.assert_array_equal(vectorizer.transform(("dog",)), [[0, 0, 0, 0]])
    peer = skfe.text.CountVectorizer().fit(CATS)
    np.testing.assert_array_equal(vectorizer.transform(CATS), peer.transform(CATS).toarray())
    cased = vml.CountVectorizer(lowercase=False)
    cased.fit(CATS)
    assert cased.get_feature_names_out() == ["CAT", "The", "cat", "ran", "sat", "the"]


@pytest.mark.parametrize(
    "kwargs, corpus, names, row",
    [
        ({"ngram_range_min": 1, "ngram_range_max": 2}, ["big red dog"],
         ["big", "big red", "dog", "red", "red dog"], [1, 1, 1, 1, 1]),
        ({"binary": True}, ["go go go"], ["go"], [1]),
        ({}, ["go go go"], ["go"], [3]),
        ({"max_features": 2}, ["x1 x2", "x2 x3", "x3 x2"], ["x2", "x3"], [1, 0]),
    ],
)
def test_count_vectorizer_settings(kwargs, corpus, names, row):
    vectorizer = vml.CountVectorizer(**kwargs)
    counts = vectorizer.fit_transform(corpus)
    assert vectorizer.get_feature_names_out() == names
    np.testing.assert_array_equal(counts[0], row)


def test_count_vectorizer_refusals_keep_the_vocabulary():
    vectorizer = vml.CountVectorizer()
    with pytest.raises(RuntimeError) as info:
        vectorizer.transform(CATS)
    assert str(info.value) == "CountVectorizer is not fitted yet -- call fit() first"
    for getter in (vectorizer.get_vocabulary, vectorizer.get_feature_names_out):
        with pytest.raises(RuntimeError) as info:
            getter()
        assert str(info.value) == "CountVectorizer is not fitted yet"
    with pytest.raises(RuntimeError) as info:
        vectorizer.fit(["a b c"])
    assert str(info.value) == ("invalid input: after applying min_df/max_df/max_features, vocabulary is empty "
                               "\u2014 all terms were filtered out")
    vectorizer.fit(CATS)
    for call in (vectorizer.transform, vectorizer.fit_transform, vectorizer.fit):
        with pytest.raises(RuntimeError) as info:
            call([])
        assert str(info.value) == "invalid input: corpus must not be empty"
    for kwargs, text in [({"ngram_range_min": 0}, "invalid parameter `ngram_range`: min_n must be >= 1, got 0"),
                         ({"ngram_range_min": 3, "ngram_range_max": 2},
                          "invalid parameter `ngram_range`: min_n (3) must be <= max_n (2)")]:
        with pytest.raises(RuntimeError) as info:
            vml.CountVectorizer(**kwargs).fit(CATS)
        assert str(info.value) == text
    with pytest.raises(TypeError, match="corpus"):
        vectorizer.fit("The cat sat.")
    with pytest.raises(TypeError, match="corpus"):
        vectorizer.fit(["ok", 3])
    with pytest.raises(OverflowError):
        vml.CountVectorizer(max_features=-1)
    with pytest.raises(TypeError):
        vml.CountVectorizer(lowercase=1)
    assert vectorizer.get_feature_names_out() == ["cat", "ran", "sat", "the"]
