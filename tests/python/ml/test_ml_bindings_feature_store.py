"""FeatureStore from Python, in memory and on disk: versions, metadata, listing, deletion,
re-opening a directory, and names that would leave the store directory."""

import os

import numpy as np
import pytest

import verided.ml as vml

X = np.arange(6.0).reshape(2, 3)
NAMES = ["a", "b", "c"]
META_KEYS = ["col_count", "created_at", "feature_names", "pipeline_hash", "row_count", "source"]


@pytest.fixture(params=["memory", "disk"])
def store(request, tmp_path):
    return vml.FeatureStore() if request.param == "memory" else vml.FeatureStore(str(tmp_path / "fs"))


def test_empty_store():
    s = vml.FeatureStore(None)
    assert s.list() == [] and repr(s) == "FeatureStore(feature_sets=0)" and s.latest_version("x") is None


def test_versions_load_and_metadata(store):
    assert store.save("a", X, NAMES) == 1
    assert store.save("a", X * 2, NAMES, source="src", pipeline_hash="h") == 2
    assert store.save("a", X, NAMES, version=10) == 10
    assert store.save("a", X, NAMES) == 11
    features, meta = store.load("a", 2)
    np.testing.assert_array_equal(features, X * 2)
    assert list(meta) == META_KEYS
    assert (meta["row_count"], meta["col_count"], meta["source"], meta["pipeline_hash"]) == (2, 3, "src", "h")
    assert list(meta["created_at"]) == ["nanos_since_epoch", "secs_since_epoch"]
    assert meta["feature_names"] == NAMES
    latest, meta = store.load("a")
    assert meta["source"] is None and store.latest_version("a") == 11
    features[0, 0] = 99.0
    assert store.load("a", 2)[0][0, 0] == 0.0


def test_save_refusals(store):
    store.save("a", X, NAMES, version=2)
    cases = [
        (lambda: store.save("a", X * 5, NAMES, version=2), "invalid input: feature set 'a' version 2 already exists"),
        (lambda: store.save("a", X, ["a", "b"]), "dimension mismatch: expected 3 feature names, got 2 feature names"),
        (lambda: store.save("", X, ["a"]), "invalid input: feature set name must not be empty"),
        (lambda: store.load("zz"), "invalid input: feature set 'zz' does not exist"),
        (lambda: store.load("a", 5), "invalid input: feature set 'a' version 5 does not exist"),
        (lambda: store.delete("a", 5), "invalid input: feature set 'a' version 5 does not exist"),
    ]
    for call, text in cases:
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == text
    np.testing.assert_array_equal(store.load("a", 2)[0], X)
    with pytest.raises(OverflowError) as info:
        store.save("a", X, NAMES, version=-1)
    assert info.value.__notes__ == ["while processing 'version'"]
    with pytest.raises(TypeError, match="^Can't extract `str` to `Vec`"):
        store.save("a", X, "abc")


def test_list_and_delete(store):
    store.save("b", X, NAMES)
    store.save("b", X, NAMES)
    store.save("a", X, NAMES)
    listed = store.list()
    assert [(e["name"], e["version"]) for e in listed] == [("a", 1), ("b", 1), ("b", 2)]
    assert list(listed[0]) == ["metadata", "name", "version"] and list(listed[0]["metadata"]) == META_KEYS
    assert repr(store) == "FeatureStore(feature_sets=3)"
    store.delete("b", 1)
    assert store.latest_version("b") == 2
    store.delete("b", 2)
    assert store.latest_version("b") is None
    with pytest.raises(RuntimeError, match="^invalid input: feature set 'b' does not exist$"):
        store.load("b")
    store.save("a", X, NAMES)
    assert store.delete("a") is None and store.list() == []


def test_directory_index_on_reopen(tmp_path):
    root = tmp_path / "fs"
    for entry in ("s/v3", "s/v01", "s/vx", "t"):
        (root / entry).mkdir(parents=True)
    (root / "s" / "notes.txt").write_text("x")
    store = vml.FeatureStore(str(root))
    assert store.latest_version("s") == 3 and store.latest_version("t") is None
    assert store.save("s", X, NAMES) == 4
    again = vml.FeatureStore(str(root))
    np.testing.assert_array_equal(again.load("s", 4)[0], X)
    assert sorted(os.listdir(root / "s" / "v4")) == ["features.bin", "metadata.json"]


def test_names_that_leave_the_directory_are_refused(tmp_path):
    root = tmp_path / "fs"
    store = vml.FeatureStore(str(root))
    for bad in ("../x", "a/b", ".", ".."):
        with pytest.raises(RuntimeError, match="^invalid input: "):
            store.save(bad, X, NAMES)
    assert os.listdir(root) == [] and not (tmp_path / "x").exists()
    assert vml.FeatureStore().save("../x", X, NAMES) == 1


@pytest.mark.parametrize(
    "rows, cols, payload, detail",
    [
        # 2^63 x 2^62 x 8 bytes is 2^128: a product taken modulo 2^128 made this 24-byte
        # file pass as a matrix, which numpy then failed to take.
        (2**63, 2**62, b"", "a 9223372036854775808 x 4611686018427387904 header exceeds any file, got 24 bytes"),
        (2**61, 1, b"", "a 2305843009213693952 x 1 header exceeds any file, got 24 bytes"),
        (2, 3, b"\0" * 40, "expected 72 bytes, got 64"),
    ],
)
def test_feature_file_whose_shape_does_not_fit_is_refused(tmp_path, rows, cols, payload, detail):
    root = tmp_path / "fs"
    version = root / "s" / "v1"
    version.mkdir(parents=True)
    header = b"ZMDL_V01" + rows.to_bytes(8, "little") + cols.to_bytes(8, "little")
    (version / "features.bin").write_bytes(header + payload)
    (version / "metadata.json").write_text(
        '{"feature_names": [], "created_at": {"secs_since_epoch": 0, "nanos_since_epoch": 0},'
        f' "row_count": {rows}, "col_count": {cols}, "source": null, "pipeline_hash": null}}'
    )
    store = vml.FeatureStore(str(root))
    with pytest.raises(RuntimeError, match="^serialization error: feature file size mismatch: " + detail + "$"):
        store.load("s", 1)
