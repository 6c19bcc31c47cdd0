"""AgentCheckpoint and the checkpoint storages: the record's JSON parts through the json
module, its document form, and saving, loading, listing and deleting in memory and as
atomic JSON files in a directory."""

import json
import math
import os
import pathlib
import re
import threading
import time

import pytest

from verided._verided import AgentCheckpoint, FileCheckpointStorage, InMemoryCheckpointStorage

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
KEYS = ["checkpoint_id", "agent_name", "model", "conversation", "memory_snapshot", "tool_state", "created_at",
        "metadata", "parent_checkpoint_id", "pending_actions", "completed_actions", "workflow_state"]


# ---- AgentCheckpoint

def test_a_new_checkpoint():
    a, b = AgentCheckpoint("researcher", "gpt-4o"), AgentCheckpoint(agent_name="researcher", model="gpt-4o")
    assert UUID4.match(a.checkpoint_id) and a.checkpoint_id != b.checkpoint_id
    assert (a.agent_name, a.model) == ("researcher", "gpt-4o")
    assert a.created_at.endswith("+00:00")
    assert (a.memory_snapshot, a.tool_state, a.metadata) == (None, None, {})
    assert repr(a) == f'AgentCheckpoint(id="{a.checkpoint_id}", agent="researcher", model="gpt-4o")'
    with pytest.raises(AttributeError):
        a.checkpoint_id = "x"
    with pytest.raises(TypeError):
        AgentCheckpoint("a", None)


def test_parts_are_replaced_never_changed_in_place():
    cp = AgentCheckpoint("a", "m")
    cp.metadata["k"] = 1
    assert cp.metadata == {}
    cp.metadata = {"b": 1, "a": [True, None, 1.5, "x"]}
    assert list(cp.metadata) == ["a", "b"]
    assert cp.metadata == {"a": [True, None, 1.5, "x"], "b": 1}
    for value in ([1, 2], 7, "text", None, {"nested": {"z": 1, "y": 2}}):
        cp.tool_state = value
        assert cp.tool_state == value
    cp.memory_snapshot = {"turns": 3}
    assert cp.memory_snapshot == {"turns": 3}


def test_refused_parts_leave_the_stored_value():
    cp = AgentCheckpoint("a", "m")
    cp.metadata = {"kept": True}
    with pytest.raises(TypeError):
        cp.metadata = {"s": {1, 2}}
    with pytest.raises(ValueError, match="^field 'x' is NaN or an infinity"):
        cp.metadata = {"x": math.inf}
    assert cp.metadata == {"kept": True}


def test_to_json_writes_every_field_in_order():
    cp = AgentCheckpoint("a", "m")
    text = cp.to_json()
    lines = text.splitlines()
    assert lines[0] == "{" and lines[-1] == "}" and not text.endswith("\n")
    assert [line.split('"')[1] for line in lines[1:-1] if line.startswith('  "')] == KEYS
    assert '  "conversation": [],' in lines and '  "parent_checkpoint_id": null,' in lines
    assert json.loads(text)["checkpoint_id"] == cp.checkpoint_id


# ---- Storages

@pytest.fixture(params=["memory", "file"])
def storage(request, tmp_path):
    return InMemoryCheckpointStorage() if request.param == "memory" else FileCheckpointStorage(str(tmp_path / "cps"))


def test_save_load_list_delete(storage):
    cp = AgentCheckpoint("agent", "model")
    cp.metadata = {"step": 4}
    other = AgentCheckpoint("Agent", "model")
    assert storage.save(cp) == cp.checkpoint_id
    assert storage.save(checkpoint=other) == other.checkpoint_id
    loaded = storage.load(checkpoint_id=cp.checkpoint_id)
    assert (loaded.checkpoint_id, loaded.created_at, loaded.metadata) == (cp.checkpoint_id, cp.created_at, {"step": 4})
    assert loaded.to_json() == cp.to_json()
    assert [c.checkpoint_id for c in storage.list(agent_name="agent")] == [cp.checkpoint_id]
    assert storage.list("nobody") == []
    storage.delete(checkpoint_id=cp.checkpoint_id)
    assert [c.checkpoint_id for c in storage.list("agent")] == []
    with pytest.raises(RuntimeError) as info:
        storage.load(cp.checkpoint_id)
    assert str(info.value).startswith("checkpoint load failed: memory error: ")
    with pytest.raises(TypeError):
        storage.save("not a checkpoint")
    with pytest.raises(TypeError):
        storage.load(5)


def test_a_saved_record_is_a_copy(storage):
    cp = AgentCheckpoint("a", "m")
    storage.save(cp)
    cp.metadata = {"changed": True}
    assert storage.load(cp.checkpoint_id).metadata == {}


def test_the_file_layout(tmp_path):
    directory = tmp_path / "deep" / "cps"
    store = FileCheckpointStorage(str(directory))
    assert not directory.exists()  # construction touches nothing
    assert repr(store) == "FileCheckpointStorage(...)"
    with pytest.raises(RuntimeError) as info:
        store.list("a")
    assert str(info.value).startswith("checkpoint list failed: memory error: read dir: ")
    cp = AgentCheckpoint("a", "m")
    assert store.save(cp) == store.save(cp) == cp.checkpoint_id
    assert os.listdir(directory) == [f"{cp.checkpoint_id}.json"]
    assert (directory / f"{cp.checkpoint_id}.json").read_text() == cp.to_json()


def test_files_that_are_not_checkpoints(tmp_path):
    store = FileCheckpointStorage(str(tmp_path))
    cp = AgentCheckpoint("a", "m")
    store.save(cp)
    (tmp_path / "other.json").write_text((tmp_path / f"{cp.checkpoint_id}.json").read_text())
    (tmp_path / "junk.json").write_text('{"not": "a checkpoint"}')
    (tmp_path / "x.JSON").write_text(cp.to_json())
    (tmp_path / f".{cp.checkpoint_id}.json.tmp.{'0' * 32}").write_text(cp.to_json())
    copied = store.load("other")
    assert copied.checkpoint_id == cp.checkpoint_id  # the id recorded inside the file
    assert [c.checkpoint_id for c in store.list("a")] == [cp.checkpoint_id] * 2
    with pytest.raises(RuntimeError) as info:
        store.load("junk")
    assert str(info.value).startswith("checkpoint load failed: serialization error: ")
    (tmp_path / "sub.json").mkdir()
    with pytest.raises(RuntimeError) as info:
        store.list("a")
    assert str(info.value).startswith("checkpoint list failed: memory error: read file: ")


def test_missing_files_are_errors(tmp_path):
    store = FileCheckpointStorage(str(tmp_path))
    with pytest.raises(RuntimeError) as info:
        store.delete("absent")
    assert str(info.value).startswith("checkpoint delete failed: memory error: delete checkpoint: ")
    with pytest.raises(RuntimeError) as info:
        store.load("absent")
    assert str(info.value).startswith("checkpoint load failed: memory error: read checkpoint absent: ")


@pytest.mark.parametrize("bad_id", ["../escape", "sub/x", "a\\b", "c:d", "nul\0byte"])
def test_an_id_that_leaves_the_directory_is_refused_before_any_file_access(tmp_path, bad_id):
    inner = tmp_path / "inner"
    store = FileCheckpointStorage(str(inner))
    (tmp_path / "escape.json").write_text(AgentCheckpoint("a", "m").to_json())
    for call, prefix in ((store.load, "load"), (store.delete, "delete")):
        with pytest.raises(RuntimeError) as info:
            call(bad_id)
        assert str(info.value).startswith(f"checkpoint {prefix} failed: memory error: invalid checkpoint id")
    assert (tmp_path / "escape.json").exists()
    # A record carrying such an id (read from a hand-made file) is refused by save too,
    # before the directory is made.
    forged = dict(json.loads(AgentCheckpoint("a", "m").to_json()), checkpoint_id=bad_id)
    (tmp_path / "forged.json").write_text(json.dumps(forged))
    record = FileCheckpointStorage(str(tmp_path)).load("forged")
    with pytest.raises(RuntimeError) as info:
        store.save(record)
    assert str(info.value).startswith("checkpoint save failed: memory error: invalid checkpoint id")
    assert not inner.exists()


def test_the_signatures_and_docstrings():
    assert AgentCheckpoint.__text_signature__ == "(agent_name, model)"
    assert AgentCheckpoint.__doc__.startswith("A serializable snapshot of an agent's state at a point in time.")
    assert FileCheckpointStorage.__text_signature__ == "(directory)"
    assert FileCheckpointStorage.__doc__.startswith("File-based checkpoint storage.")
    assert "Governance boundary" in FileCheckpointStorage.__doc__
    assert InMemoryCheckpointStorage.__text_signature__ == "()"
    for cls in (FileCheckpointStorage, InMemoryCheckpointStorage):
        assert [getattr(cls, m).__text_signature__ for m in ("save", "load", "list", "delete")] == \
            ["($self, checkpoint)", "($self, checkpoint_id)", "($self, agent_name)", "($self, checkpoint_id)"]
    assert FileCheckpointStorage.save.__doc__ == "Save a checkpoint to a file. Returns the checkpoint ID."


# A directory is a str or an os.PathLike (read as the path it stands for); bytes are refused.
def test_paths_are_texts_or_path_likes(tmp_path):
    FileCheckpointStorage(pathlib.Path(tmp_path))
    with pytest.raises(TypeError):
        FileCheckpointStorage(directory=b"/tmp")


def test_a_relative_directory_follows_the_working_directory(tmp_path, monkeypatch):
    store = FileCheckpointStorage("rel")
    first, second = tmp_path / "one", tmp_path / "two"
    first.mkdir(), second.mkdir()
    monkeypatch.chdir(first)
    cp = AgentCheckpoint("a", "m")
    store.save(cp)
    monkeypatch.chdir(second)
    store.save(cp)
    assert (first / "rel" / f"{cp.checkpoint_id}.json").exists()
    assert (second / "rel" / f"{cp.checkpoint_id}.json").exists()


def test_concurrent_saves_of_one_id_leave_one_complete_file(tmp_path):
    store = FileCheckpointStorage(str(tmp_path))
    cp = AgentCheckpoint("a", "m")
    cp.tool_state = {"blob": "x" * 100_000}
    errors = []

    def save_many():
        try:
            for _ in range(20):
                store.save(cp)
                assert store.load(cp.checkpoint_id).checkpoint_id == cp.checkpoint_id
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=save_many) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert os.listdir(tmp_path) == [f"{cp.checkpoint_id}.json"]


def test_the_in_memory_storage_object():
    storage = InMemoryCheckpointStorage()
    assert repr(storage) == str(storage) == "InMemoryCheckpointStorage()"
    with pytest.raises(TypeError):
        InMemoryCheckpointStorage("x")
    with pytest.raises(TypeError):
        InMemoryCheckpointStorage(directory="x")
    doc = InMemoryCheckpointStorage.__doc__
    assert doc.startswith("In-memory checkpoint storage backed by a HashMap.")
    assert "Data is lost when the process exits. Good for testing." in doc
    assert "This is a raw storage endpoint, NOT an egress driver" in doc
    # Two instances never see each other's checkpoints.
    cp = AgentCheckpoint("agent", "model")
    storage.save(cp)
    with pytest.raises(RuntimeError) as info:
        InMemoryCheckpointStorage().load(cp.checkpoint_id)
    assert str(info.value) == "checkpoint load failed: memory error: checkpoint not found: " + cp.checkpoint_id
    assert storage.delete("never-stored") is None


def test_in_memory_saves_replace_by_id():
    storage = InMemoryCheckpointStorage()
    cp = AgentCheckpoint("agent", "model")
    storage.save(cp)
    cp.metadata = {"second": True}
    storage.save(cp)
    assert [c.metadata for c in storage.list("agent")] == [{"second": True}]
    first, again = storage.load(cp.checkpoint_id), storage.load(cp.checkpoint_id)
    assert first is not again and first is not cp


def test_in_memory_calls_from_many_threads_lose_nothing():
    storage = InMemoryCheckpointStorage()
    saved, errors = [], []

    def work():
        try:
            for _ in range(25):
                cp = AgentCheckpoint("busy", "m")
                storage.save(cp)
                saved.append(cp.checkpoint_id)
                storage.list("busy")
        except Exception as e:  # noqa: BLE001 - collected and asserted below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert sorted(c.checkpoint_id for c in storage.list("busy")) == sorted(saved)


def _native_threads():
    return len(os.listdir("/proc/self/task")) - threading.active_count()


def test_a_released_in_memory_storage_leaves_no_runtime_thread():
    import gc

    def build_and_use():
        storage = InMemoryCheckpointStorage()
        storage.save(AgentCheckpoint("a", "m"))

    build_and_use()  # whatever the process keeps for good starts here
    gc.collect()
    time.sleep(0.2)
    before = _native_threads()
    for _ in range(3):
        build_and_use()
    gc.collect()
    deadline = time.monotonic() + 60  # only a hang reaches this limit
    while _native_threads() > before and time.monotonic() < deadline:
        time.sleep(0.02)
    assert _native_threads() <= before
