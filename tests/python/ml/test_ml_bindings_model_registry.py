"""ModelRegistry from Python, in memory and on disk: versions, stages, tags, comparison,
artefact dicts to JSON and back, the refused values, and ONNX export."""

import math
import os

import numpy as np
import pytest

import verided.ml as vml


def artifact(name="linear", version=7, model_bytes=b"\x00\xff", **metadata):
    meta = {"n_samples": 10, "n_features": 3, "fit_time_secs": 0.5}
    meta.update(metadata)
    return {"algorithm_name": name, "version": version, "metadata": meta, "model_bytes": model_bytes}


@pytest.fixture(params=["memory", "disk"])
def reg(request, tmp_path):
    return vml.ModelRegistry() if request.param == "memory" else vml.ModelRegistry(str(tmp_path / "a" / "reg"))


def test_empty_registry():
    r = vml.ModelRegistry(None)
    assert r.list() == [] and repr(r) == "ModelRegistry(models=0)"
    with pytest.raises(RuntimeError) as e:
        r.get("m")
    assert str(e.value) == "invalid input: model 'm' not found in registry"


def test_versions_latest_and_listing(reg):
    assert reg.register("m", artifact()) == 1
    assert reg.register("m", artifact(version=8)) == 2
    assert reg.list_versions("m") == [1, 2]
    for latest in (reg.get("m"), reg.get("m", None), reg.get("m", 0), reg.get("m", version=2)):
        assert latest["version"] == 2 and latest["artifact"]["version"] == 8
    assert reg.list() == [("m", 1), ("m", 2)]
    assert repr(reg) == "ModelRegistry(models=2)"
    reg.delete("m", 1)
    assert reg.list_versions("m") == [2]


def test_entry_dict_shape_and_round_trip(reg):
    reg.register("m", artifact(fit_time_secs=3))
    entry = reg.get("m", 1)
    assert list(entry) == ["version", "stage", "tags", "artifact"]
    assert entry["stage"] == "Development" and entry["tags"] == []
    art = entry["artifact"]
    assert list(art) == ["algorithm_name", "metadata", "model_bytes", "version"]
    assert art["model_bytes"] == [0, 255]
    meta = art["metadata"]
    assert list(meta) == ["feature_importances", "feature_names", "fit_time_secs", "n_features",
                          "n_iterations", "n_samples"]
    assert meta["fit_time_secs"] == 3.0 and isinstance(meta["fit_time_secs"], float)
    assert meta["n_iterations"] is None and meta["feature_importances"] is None and meta["feature_names"] is None
    assert reg.register("m", art) == 2
    assert reg.get("m", 2)["artifact"] == art


def test_every_byte_value_of_a_large_model_survives(reg):
    payload = bytes(range(256)) * 4096
    reg.register("big", artifact(model_bytes=payload))
    got = reg.get("big")["artifact"]["model_bytes"]
    assert type(got) is list and len(got) == len(payload) and bytes(got) == payload
    assert list(reg.get("big")["artifact"]) == ["algorithm_name", "metadata", "model_bytes", "version"]


def test_full_metadata_and_alternative_forms(reg):
    full = artifact(n_iterations=5, feature_importances=[0.25, 1], feature_names=("a", "b"),
                    model_bytes=bytearray([1, 2, 3]))
    reg.register("m", full)
    meta = reg.get("m")["artifact"]["metadata"]
    assert meta["n_iterations"] == 5 and meta["feature_importances"] == [0.25, 1.0]
    assert meta["feature_names"] == ["a", "b"]
    as_list = ("seq", 1, [4, 2, 1.5, None, None, None], [9, 8])
    reg.register("s", as_list)
    got = reg.get("s")["artifact"]
    assert got["algorithm_name"] == "seq" and got["model_bytes"] == [9, 8]
    reg.register("u", dict(artifact(), extra={"x": [1, "y", None, 2 ** 63]}, flag=np.bool_(True)))


@pytest.mark.parametrize("bad, kind, text", [
    (artifact(fit_time_secs=math.nan), ValueError, "non-finite float cannot be JSON-encoded"),
    (artifact(feature_importances=[math.inf]), ValueError, "non-finite float cannot be JSON-encoded"),
    (dict(artifact(), extra={1, 2}), TypeError, "unsupported value type for JSON conversion: set"),
    (dict(artifact(), extra=np.zeros(2)), TypeError, "unsupported value type for JSON conversion: ndarray"),
    ({}, ValueError, "invalid model artifact: missing field `algorithm_name`"),
    ({"algorithm_name": "a", "version": 1, "model_bytes": []}, ValueError,
     "invalid model artifact: missing field `metadata`"),
    (artifact(model_bytes=[0, 256]), ValueError, "invalid model artifact: "),
    (artifact(version=1.0), ValueError, "invalid model artifact: "),
    (artifact(n_samples=2.0), ValueError, "invalid model artifact: "),
    (artifact(version=2 ** 32), ValueError, "invalid model artifact: "),
    (artifact(n_samples=-1), ValueError, "invalid model artifact: "),
    ("text", ValueError, "invalid model artifact: "),
])
def test_refused_artifacts(bad, kind, text):
    r = vml.ModelRegistry()
    with pytest.raises(kind) as e:
        r.register("m", bad)
    assert str(e.value).startswith(text)
    assert r.list() == []


def test_non_str_key_and_name_checked_after_artifact():
    r = vml.ModelRegistry()
    with pytest.raises(TypeError):
        r.register("m", {**artifact(), 1: "x"})
    with pytest.raises(RuntimeError) as e:
        r.register("", artifact())
    assert str(e.value) == "invalid input: model name must not be empty"
    with pytest.raises(ValueError) as e:
        r.register("", {})
    assert str(e.value) == "invalid model artifact: missing field `algorithm_name`"


def test_stages(reg):
    reg.register("m", artifact())
    reg.register("m", artifact())
    assert reg.get_by_stage("m", "staging") is None
    reg.set_stage("m", 1, "STAGING")
    reg.set_stage("m", 2, "Staging")
    assert reg.get("m", 1)["stage"] == "Staging"
    assert reg.get_by_stage("m", "staging")["version"] == 2
    r2 = reg.register("m", artifact())
    with pytest.raises(RuntimeError) as e:
        reg.set_stage("m", r2, "prod")
    assert str(e.value).startswith("invalid input: invalid stage transition: Development -> Production")
    with pytest.raises(RuntimeError) as e:
        reg.set_stage("m", 1, "live")
    assert str(e.value) == "invalid input: unknown model stage: expected development|staging|production|archived"
    reg.set_stage("m", 1, "prod")
    assert reg.get_by_stage("m", "Production")["version"] == 1


def test_tags_and_comparison(reg):
    reg.register("m", artifact())
    reg.register("m", artifact(version=9))
    with pytest.raises(RuntimeError) as e:
        reg.add_tag("m", 1, "")
    assert str(e.value) == "invalid input: tag must not be empty"
    for tag in ("b", "a", "b"):
        reg.add_tag("m", 1, tag)
    assert reg.get("m", 1)["tags"] == ["a", "b"]
    reg.remove_tag("m", 1, "b")
    reg.remove_tag("m", 1, "")
    assert reg.get("m", 1)["tags"] == ["a"]
    compared = reg.compare_versions("m")
    assert [e["version"] for e in compared] == [1, 2] and compared[1]["artifact"]["version"] == 9


@pytest.mark.parametrize("call", [
    lambda r: r.get("m", -1),
    lambda r: r.delete("m", 2 ** 32),
    lambda r: r.set_stage("m", "1", "dev"),
])
def test_version_arguments_are_checked(call):
    r = vml.ModelRegistry()
    with pytest.raises((TypeError, OverflowError)):
        call(r)


def test_onnx_export(tmp_path):
    r = vml.ModelRegistry()
    r.register("m", artifact())
    out = tmp_path / "m.onnx"
    with pytest.raises(RuntimeError) as e:
        r.export_to_onnx("m", str(out), [])
    assert str(e.value).startswith("invalid input: onnx export: allowed_roots must contain at least one path")
    with pytest.raises(TypeError) as e:
        r.export_to_onnx("m", str(out), str(tmp_path))
    assert str(e.value).endswith("Can't extract `str` to `Vec`")
    with pytest.raises(TypeError):
        r.export_to_onnx("m", str(out), [str(tmp_path)], opset_version=None)
    meta = r.export_to_onnx("m", str(out), [str(tmp_path)])
    assert list(meta) == ["model_name", "model_version", "opset_version", "producer"]
    assert meta["opset_version"] == 17 and os.path.getsize(out) > 0


def test_directory_registry_persists(tmp_path):
    path = tmp_path / "x" / "y" / "reg"
    first = vml.ModelRegistry(str(path))
    assert path.is_dir()
    first.register("m", artifact())
    first.add_tag("m", 1, "keep")
    second = vml.ModelRegistry(dir=str(path))
    assert second.list_versions("m") == [1] and second.get("m")["tags"] == ["keep"]
    with pytest.raises(TypeError):
        vml.ModelRegistry(123)


def test_directory_that_cannot_be_created(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    with pytest.raises(RuntimeError) as e:
        vml.ModelRegistry(str(blocker / "reg"))
    assert str(e.value).startswith("I/O error: ")
