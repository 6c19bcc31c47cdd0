"""OnnxBridge and OnnxMetadata through Python: the written description, the allow-list
(symbolic links, sibling prefixes and ".." segments under tmp_path), nothing created on
refusal, the artefact dict and the metadata record."""

import json
import os

import pytest

from verided import _verided
import verided.ml as vml

PREFIX = "onnx export: invalid input: onnx export: "


def export(name="LinearRegression", n=3, opset=17, path=None, roots=None):
    return vml.OnnxBridge.export_to_onnx_metadata(name, n, opset, path, roots)


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, dirs, fs in os.walk(root) for f in fs + dirs)


def test_texts():
    assert vml.OnnxBridge is _verided.OnnxBridge and vml.OnnxMetadata is _verided.OnnxMetadata
    assert vml.OnnxBridge.__doc__ == "Cross-language ONNX export bridge."
    assert vml.OnnxBridge.__text_signature__ == "()"
    doc = vml.OnnxBridge.export_to_onnx_metadata.__doc__
    assert doc.startswith("Exports a Phase-1 metadata-only ONNX model to `output_path`.\n\n")
    assert ("The destination is checked before anything is written; every rule below is applied by\nthe engine's "
            "export operation, and this wrapper adds none of its own:\n\n- `output_path` MUST") in doc
    assert doc.endswith("well-defined feature count, pass 1.")
    assert vml.OnnxMetadata.producer.__doc__ == 'Producer string. Always "verided-ml" in this SDK\'s first phase.'
    with pytest.raises(TypeError):
        vml.OnnxMetadata()


def test_export_writes_the_description(tmp_path):
    path = tmp_path / "sub" / "deeper" / "model.onnx"
    meta = export(path=str(path), roots=[str(tmp_path)])
    assert meta.to_dict() == {"model_name": "LinearRegression", "model_version": 1, "producer": "verided-ml",
                              "opset_version": 17}
    assert list(meta.to_dict()) == ["model_name", "model_version", "producer", "opset_version"]
    assert repr(meta) == ('OnnxMetadata(model_name="LinearRegression", model_version=1, producer="verided-ml", '
                          "opset_version=17)")
    text = path.read_text()
    doc = json.loads(text)
    assert list(doc) == ["graph", "metadata"] and list(doc["graph"]) == ["nodes", "inputs", "outputs", "initializers"]
    assert doc["graph"]["inputs"] == [{"name": "X", "elem_type": "DOUBLE", "shape": [-1, 3]}]
    assert doc["graph"]["outputs"] == [{"name": "output", "elem_type": "DOUBLE", "shape": [-1, 1]}]
    assert doc["graph"]["nodes"] == [] and doc["graph"]["initializers"] == {}
    assert not text.endswith("\n") and '\n  "graph": {' in text
    with pytest.raises(AttributeError):
        meta.model_name = "x"
    # A second export replaces the file.
    export(name="Other", path=str(path), roots=[str(tmp_path)])
    assert json.loads(path.read_text())["metadata"]["model_name"] == "Other"


@pytest.mark.parametrize("name", ["model.ONNX", "model.Zmdx", "model.zmdx"])
def test_extensions_accepted(tmp_path, name):
    export(path=str(tmp_path / name), roots=[str(tmp_path)])
    assert (tmp_path / name).exists()


@pytest.mark.parametrize(
    "opset, roots, rel, message",
    [
        (0, "root", "m.onnx", "opset_version must be > 0, got 0"),
        (-5, "root", "m.onnx", "opset_version must be > 0, got -5"),
        (17, [], "m.onnx", "allowed_roots must contain at least one path (fail-closed; passing an empty allowlist "
         "would permit export anywhere on disk)"),
        (17, "root", "m.json", "output_path must end in .zmdx or .onnx"),
        (17, "root", "model", "output_path must end in .zmdx or .onnx"),
        (17, "root", "../outside/m.onnx", "output_path resolves outside the allowlist (path traversal blocked)"),
        (17, "root", "new/../../outside2/m.onnx", "output_path resolves outside the allowlist (path traversal blocked)"),
        (17, "root", "../root2/m.onnx", "output_path resolves outside the allowlist (path traversal blocked)"),
        (17, ["missing"], "m.onnx", "none of the allowed_roots could be canonicalized (do they exist?)"),
        (17, "root", "x" * 256 + ".onnx", "path component exceeds 255 bytes"),
    ],
)
def test_refusals_create_nothing(tmp_path, opset, roots, rel, message):
    root = tmp_path / "root"
    root.mkdir()
    (tmp_path / "root2").mkdir()
    given_roots = [str(root)] if roots == "root" else [str(tmp_path / r) for r in roots]
    before = files_under(tmp_path)
    with pytest.raises(ValueError) as info:
        export(opset=opset, path=str(root / rel), roots=given_roots)
    assert str(info.value) == PREFIX + message
    assert files_under(tmp_path) == before


def test_missing_subdirectory_outside_the_roots_is_not_created(tmp_path):
    root, other = tmp_path / "root", tmp_path / "other"
    root.mkdir()
    other.mkdir()
    with pytest.raises(ValueError, match="path traversal blocked"):
        export(path=str(other / "new" / "m.onnx"), roots=[str(root)])
    assert not (other / "new").exists()


def test_symbolic_links_out_of_the_roots(tmp_path):
    root, outside = tmp_path / "root", tmp_path / "outside"
    root.mkdir()
    outside.mkdir()
    (root / "linkdir").symlink_to(outside, target_is_directory=True)
    (root / "link.onnx").symlink_to(outside / "target.onnx")
    for path in (root / "linkdir" / "m.onnx", root / "link.onnx"):
        with pytest.raises(ValueError, match="path traversal blocked"):
            export(path=str(path), roots=[str(root)])
    assert os.listdir(outside) == []


def test_argument_conversions(tmp_path):
    with pytest.raises(TypeError) as info:
        export(path=str(tmp_path / "m.onnx"), roots=str(tmp_path))
    assert str(info.value) == "Can't extract `str` to `Vec`" and "while processing 'allowed_roots'" in info.value.__notes__
    with pytest.raises(OverflowError) as info:
        export(n=-1, path=str(tmp_path / "m.onnx"), roots=[str(tmp_path)])
    assert "while processing 'n_features'" in info.value.__notes__
    # A feature count beyond the signed 64-bit shape dimension is refused, nothing written.
    with pytest.raises(ValueError, match="^onnx export: invalid input: onnx export: n_features must be <= "):
        export(n=2**63, path=str(tmp_path / "m.onnx"), roots=[str(tmp_path)])
    assert not (tmp_path / "m.onnx").exists()


def test_artifact_dict(tmp_path):
    path = tmp_path / "ridge.zmdx"
    bridge = vml.OnnxBridge()
    meta = bridge.export_from_artifact_dict({"algorithm_name": "Ridge", "n_samples": 10, "n_features": 4,
                                             "feature_names": ["a"], "model_bytes": b"ignored"}, 9, str(path),
                                            [str(tmp_path)])
    assert meta.to_dict() == {"model_name": "Ridge", "model_version": 1, "producer": "verided-ml", "opset_version": 9}
    assert json.loads(path.read_text())["graph"]["inputs"][0]["shape"] == [-1, 4]
    with pytest.raises(KeyError) as info:
        bridge.export_from_artifact_dict({"algorithm_name": "Ridge", "n_samples": 10}, 9, str(path), [str(tmp_path)])
    assert info.value.args == ("artifact missing 'n_features'",)
    with pytest.raises(KeyError) as info:
        bridge.export_from_artifact_dict({}, 9, str(path), [str(tmp_path)])
    assert info.value.args == ("artifact missing 'algorithm_name'",)
    with pytest.raises(OverflowError) as info:
        bridge.export_from_artifact_dict({"algorithm_name": "R", "n_samples": -1, "n_features": 1}, 9, str(path),
                                         [str(tmp_path)])
    assert not getattr(info.value, "__notes__", [])
    with pytest.raises(TypeError) as info:
        bridge.export_from_artifact_dict([], 9, str(path), [str(tmp_path)])
    assert "while processing 'artifact'" in info.value.__notes__
    with pytest.raises(TypeError):
        bridge.export_from_artifact_dict({"algorithm_name": "R", "n_samples": 1, "n_features": 1, "n_iterations": None},
                                         9, str(path), [str(tmp_path)])
