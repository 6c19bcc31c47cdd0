"""Count and TF-IDF matrices set beside scikit-learn's on the same documents.

Our side runs in the `ml_compare` executable of the C++ tests on a file of documents (one a
line); scikit-learn vectorizes the same documents in process. Vocabularies agree exactly and
the matrices to rounding.

The corpora keep to what both sides define alike: words of two or more letters separated
by single spaces (scikit-learn folds runs of white space before its character n-grams and
splits at white space for padded ones, ours takes the tokens of the pattern), whole-number
products of the corpus size and a fractional `min_df`, and `max_features` only over binary
counts with no tie at the cut (scikit-learn ranks terms by total count, ours by document
frequency; binary counts make the two the same)."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import verided

sk_text = pytest.importorskip("sklearn.feature_extraction.text")

COMPARE = pathlib.Path(
    os.environ.get(
        "VERIDED_ML_COMPARE",
        pathlib.Path(verided.__file__).parent.parent.parent / "tests" / "cpp" / "ml_compare",
    )
)

ROUNDING = 1e-12

WORDS = (
    "apple pear plum fig kiwi lime lemon grape melon mango peach cherry olive date guava "
    "Berry Apple Été élan café naïve straße ΟΔΟΣ δρόμος Ünïcode"
).split()


@pytest.fixture(scope="module", autouse=True)
def compare_built():
    if not COMPARE.exists():
        pytest.fail(f"{COMPARE} is not built")


def corpus(count, seed, lengths=(1, 12)):
    rng = np.random.default_rng(seed)
    docs = []
    for _ in range(count):
        n = int(rng.integers(lengths[0], lengths[1] + 1))
        # Skewed draws so that document frequencies spread out.
        picks = np.minimum(rng.geometric(0.15, size=n) - 1, len(WORDS) - 1)
        docs.append(" ".join(WORDS[i] for i in picks))
    return docs


def ours(tmp_path, kind, docs, query, **options):
    (tmp_path / "docs.txt").write_text("\n".join(docs) + "\n", encoding="utf-8")
    (tmp_path / "query.txt").write_text("\n".join(query) + "\n", encoding="utf-8")
    args = [str(COMPARE), "text", kind, str(tmp_path / "docs.txt"), str(tmp_path / "query.txt")]
    args += [f"{key}={value}" for key, value in options.items()]
    done = subprocess.run(args, capture_output=True, text=True, encoding="utf-8", timeout=600)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.split("\n")
    n = int(lines[0])
    names = lines[1 : 1 + n]
    at = 1 + n
    rows, cols = int(lines[at]), int(lines[at + 1])
    at += 2
    indptr = [int(v) for v in lines[at : at + rows + 1]]
    at += rows + 1
    nnz = indptr[-1]
    indices = [int(v) for v in lines[at : at + nnz]]
    values = [float(v) for v in lines[at + nnz : at + 2 * nnz]]
    dense = np.zeros((rows, cols))
    for r in range(rows):
        for k in range(indptr[r], indptr[r + 1]):
            assert dense[r, indices[k]] == 0.0, "a column stored twice in one row"
            dense[r, indices[k]] = values[k]
        assert indices[indptr[r] : indptr[r + 1]] == sorted(indices[indptr[r] : indptr[r + 1]])
    return names, dense


def sklearn_options(options):
    out = {}
    for key, value in options.items():
        if key in ("min_n", "max_n"):
            continue
        if key in ("min_df", "max_df"):
            value = float(value) if "." in str(value) else int(value)
        if key == "norm" and value == "none":
            value = None
        out[key] = value
    if "min_n" in options or "max_n" in options:
        out["ngram_range"] = (options.get("min_n", 1), options.get("max_n", 1))
    return out


def byte_order(names):
    return sorted(names, key=lambda s: s.encode("utf-8"))


def check(tmp_path, kind, docs, query, **options):
    names, matrix = ours(tmp_path, kind, docs, query, **options)
    cls = sk_text.CountVectorizer if kind == "count" else sk_text.TfidfVectorizer
    reference = cls(**sklearn_options(options)).fit(docs)
    ref_names = list(reference.get_feature_names_out())
    # scikit-learn orders its columns by code point, ours by UTF-8 bytes: the same order.
    assert names == byte_order(ref_names)
    assert names == ref_names
    np.testing.assert_allclose(
        matrix, reference.transform(query).toarray(), rtol=ROUNDING, atol=ROUNDING
    )


COUNT_CASES = [
    {},
    {"lowercase": False},
    {"binary": True},
    {"min_n": 1, "max_n": 3},
    {"min_n": 2, "max_n": 2},
    {"min_df": 3, "max_df": 0.5},
    {"min_df": 0.25, "max_df": 25},
    {"analyzer": "char", "min_n": 2, "max_n": 4},
    {"analyzer": "char_wb", "min_n": 2, "max_n": 3},
    {"analyzer": "char_wb", "min_n": 1, "max_n": 1},
]


@pytest.mark.parametrize("options", COUNT_CASES, ids=str)
def test_count_matrices(tmp_path, options):
    docs = corpus(60, 1)
    query = docs + corpus(7, 2) + ["", "unknownword"]
    if options.get("analyzer") != "char_wb":
        # One-letter words are no tokens of ours, but scikit-learn pads them for char_wb.
        query.append("x y z")
    check(tmp_path, "count", docs, query, **options)


def test_count_max_features_without_ties(tmp_path):
    docs = corpus(80, 3)
    frequencies = np.sort(
        np.asarray(sk_text.CountVectorizer(binary=True).fit_transform(docs).sum(axis=0)).ravel()
    )[::-1]
    caps = [k for k in range(1, len(frequencies)) if frequencies[k - 1] != frequencies[k]]
    assert caps
    for cap in caps[:3]:
        check(tmp_path, "count", docs, docs, binary=True, max_features=cap)


TFIDF_CASES = [
    {},
    {"smooth_idf": False},
    {"use_idf": False},
    {"sublinear_tf": True},
    {"norm": "l1"},
    {"norm": "none", "sublinear_tf": True, "smooth_idf": False},
    {"binary": True, "min_n": 1, "max_n": 2},
    {"analyzer": "char_wb", "min_n": 2, "max_n": 4, "norm": "l1"},
    {"min_df": 2, "max_df": 0.75},
]


@pytest.mark.parametrize("options", TFIDF_CASES, ids=str)
def test_tfidf_matrices(tmp_path, options):
    docs = corpus(50, 4)
    check(tmp_path, "tfidf", docs, docs + corpus(9, 5) + [""], **options)
