"""Every path argument of the package refuses a control character before anything is opened,
read or made: a NUL would end the path early at the system call (so "x.toml\\0.toml" would
read x.toml after passing the suffix check, and a store would make the cut directory), and no
file name here holds another control. A path may be given as a str or an os.PathLike."""

import os
import pathlib

import pytest

import verided
import verided.ml as vml

CONTROLS = {"NUL": "\0", "SOH": "\x01", "unit separator": "\x1f", "tab": "\t", "newline": "\n", "ESC": "\x1b",
            "DEL": "\x7f", "NEL (C1)": "\x85", "line separator": "\u2028"}


def _apis(base, cut):
    """Each API that takes a path, called with one that names `base`'s files cut at `cut`."""
    d = str(base)
    return {
        "SqliteCheckpointStore": lambda: verided.SqliteCheckpointStore(f"{d}/cp.db{cut}x"),
        "FileCheckpointStorage": lambda: verided.FileCheckpointStorage(f"{d}/cps{cut}x"),
        "FeatureStore": lambda: vml.FeatureStore(dir=f"{d}/features{cut}x"),
        "ModelRegistry": lambda: vml.ModelRegistry(dir=f"{d}/models{cut}x"),
        "ExperimentTracker": lambda: vml.ExperimentTracker(local_dir=f"{d}/runs{cut}x"),
        "MlEngine": lambda: vml.MlEngine(model_dir=f"{d}/engine{cut}x"),
        "OnnxBridge.export_to_onnx_metadata": lambda: vml.OnnxBridge.export_to_onnx_metadata(
            "m", 2, 17, f"{d}/m.onnx{cut}.onnx", [d]),
        "AgentManifest.from_toml": lambda: verided.AgentManifest.from_toml(f"{d}/agent.toml{cut}.toml"),
        "AppManifest.from_toml": lambda: verided.AppManifest.from_toml(f"{d}/agent.toml{cut}.toml"),
        "ImageInput.from_file": lambda: verided.ImageInput.from_file(f"{d}/image.png{cut}.png"),
        "AudioInput.from_file": lambda: verided.AudioInput.from_file(f"{d}/sound.wav{cut}.wav"),
        "PathSandbox": lambda: verided.PathSandbox(f"{d}{cut}x"),
        "PathSandbox.validate": lambda: verided.PathSandbox(d).validate(f"{d}/agent.toml{cut}x"),
        "PersistentMemory": lambda: verided.PersistentMemory(f"{d}/memory.json{cut}x"),
        "UnifiedMemory.persistent": lambda: verided.UnifiedMemory.persistent(f"{d}/unified.json{cut}x"),
        "UnifiedMemory.auto": lambda: verided.UnifiedMemory.auto(persistence=True, path=f"{d}/auto.json{cut}x"),
        "TrustProject.create": lambda: verided.TrustProject.create(f"{d}/trust{cut}x", "p", "a"),
        "TrustProject.load": lambda: verided.TrustProject.load(f"{d}/trust{cut}x"),
        "HoldManager.load": lambda: verided.HoldManager.load(f"{d}/trust{cut}x"),
        "migrate_project": lambda: verided.migrate_project(f"{d}/trust{cut}x"),
        "run_conformance": lambda: verided.run_conformance(f"{d}/trust{cut}x"),
        "AuditSession.start": lambda: verided.AuditSession.start(f"{d}{cut}x"),
        "VrixFilesystemStore": lambda: verided.VrixFilesystemStore(f"{d}/keys{cut}x", "passphrase"),
        "EngineConfig": lambda: verided.EngineConfig(allowed_model_roots=[d, f"{d}{cut}x"]),
        "RlLifecycleProtocol.save": lambda: verided.RlLifecycleProtocol().save(f"{d}/policy{cut}x"),
    }


def _listing(directory):
    return sorted((str(p.relative_to(directory)), p.stat().st_size) for p in directory.rglob("*"))


@pytest.fixture
def base(tmp_path):
    # Files the cut paths would name: what a NUL lets through is read from here.
    (tmp_path / "agent.toml").write_text('[agent]\nname = "a"\nversion = "1.0.0"\nmodule = "m"\nclass_name = "C"\n')
    (tmp_path / "image.png").write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 16)
    (tmp_path / "sound.wav").write_bytes(b"RIFF" + b"\0" * 40)
    return tmp_path


API_NAMES = list(_apis(pathlib.Path("/"), "\0"))


@pytest.mark.parametrize("control", CONTROLS, ids=list(CONTROLS))
@pytest.mark.parametrize("api", API_NAMES)
def test_a_control_character_in_a_path_is_refused_before_anything_happens(base, api, control):
    before = _listing(base)
    with pytest.raises(ValueError) as refused:
        _apis(base, CONTROLS[control])[api]()
    assert str(refused.value).startswith("path holds a control character"), refused.value
    assert _listing(base) == before


def test_a_path_like_is_read_as_the_path_it_stands_for(tmp_path):
    store = verided.SqliteCheckpointStore(tmp_path / "cp.db")
    store.save(verided.WorkflowCheckpoint("r", "h"))
    assert (tmp_path / "cp.db").exists()
    assert verided.PathSandbox(tmp_path).project_root == str(tmp_path.resolve())
    with pytest.raises(ValueError, match="^path holds a control character"):
        verided.PathSandbox(pathlib.PurePosixPath(str(tmp_path) + "/a\0b"))
    with pytest.raises(TypeError) as wrong:
        verided.PathSandbox(b"/tmp")
    assert "while processing 'project_root'" in wrong.value.__notes__
    with pytest.raises(TypeError):
        verided.PathSandbox(os.fsencode(str(tmp_path)))
