"""UnifiedMemory: the four factories, the text-only operations over the session, shared and
persistent tiers (JSON and SQLite files in tmp_path), format parsing and the refusals."""

import gc
import json
import sqlite3
import threading
import time

import pytest

from verided._verided import UnifiedMemory

from .test_workers_and_supervisors import native_thread_count

FORMAT_ERROR = 'memory error: unknown storage format: "{}"; expected "json" or "sqlite"'


def every_tier(tmp_path):
    return [UnifiedMemory.session(), UnifiedMemory.shared(),
            UnifiedMemory.persistent(str(tmp_path / "m.json")),
            UnifiedMemory.persistent(str(tmp_path / "m.db"), "sqlite")]


def test_the_class_has_no_constructor():
    with pytest.raises(TypeError):
        UnifiedMemory()


def test_operations_on_every_tier(tmp_path):
    for memory in every_tier(tmp_path):
        assert memory.retrieve("missing") is None
        memory.store("k", "v")
        memory.store("k", "w")
        memory.store("", "")  # the empty key and the empty text work like any other
        assert (memory.retrieve("k"), memory.retrieve("")) == ("w", "")
        assert sorted(memory.keys()) == ["", "k"]
        assert memory.remove("absent") is None
        memory.remove("k")
        assert memory.keys() == [""]
        memory.clear()
        assert memory.keys() == []


def test_names_reprs_and_signatures(tmp_path):
    names = [m.backend_name for m in every_tier(tmp_path)]
    assert names == ["session", "shared", "persistent", "persistent"]
    assert repr(UnifiedMemory.shared()) == str(UnifiedMemory.shared()) == "UnifiedMemory(backend=shared)"
    assert UnifiedMemory.persistent.__text_signature__ == '(path, format="json")'
    assert UnifiedMemory.auto.__text_signature__ == '(persistence=False, shared=False, path=None, format="json")'
    assert UnifiedMemory.store.__text_signature__ == "($self, key, value)"


@pytest.mark.parametrize("call, name", [
    (lambda m: m.store("k", 3), "value"),
    (lambda m: m.store("k", {"a": 1}), "value"),
    (lambda m: m.store(1, "v"), "key"),
    (lambda m: m.retrieve(None), "key"),
])
def test_non_text_arguments_are_refused(call, name):
    memory = UnifiedMemory.session()
    with pytest.raises(TypeError) as info:
        call(memory)
    assert name in str(info.value) + "".join(getattr(info.value, "__notes__", []))
    assert memory.keys() == []


def test_auto_chooses_the_tier(tmp_path):
    path = tmp_path / "auto.json"
    assert UnifiedMemory.auto().backend_name == "session"
    assert UnifiedMemory.auto(shared=True).backend_name == "shared"
    assert UnifiedMemory.auto(path=str(path)).backend_name == "session"
    assert not path.exists()  # no file is touched without persistence
    assert UnifiedMemory.auto(True, True, str(path)).backend_name == "persistent"
    with pytest.raises(RuntimeError) as info:
        UnifiedMemory.auto(persistence=True)
    assert str(info.value) == "configuration error: UnifiedMemory.auto requires 'path' when persistence=True"
    with pytest.raises(TypeError):
        UnifiedMemory.auto(persistence=1, path=str(path))


def test_formats(tmp_path):
    assert UnifiedMemory.persistent(str(tmp_path / "a.db"), "SQLite").backend_name == "persistent"
    assert UnifiedMemory.persistent(str(tmp_path / "a.json"), "JSON").backend_name == "persistent"
    for fmt, shown in [("XML", "xml"), ("", ""), (" json", " json")]:
        with pytest.raises(ValueError) as info:
            UnifiedMemory.persistent(str(tmp_path / "x"), fmt)
        assert str(info.value) == FORMAT_ERROR.format(shown)
    with pytest.raises(ValueError) as info:
        UnifiedMemory.auto(format="xml")  # checked although nothing is persisted
    assert str(info.value) == FORMAT_ERROR.format("xml")
    with pytest.raises(TypeError):
        UnifiedMemory.persistent(str(tmp_path / "x"), None)


def test_json_files_persist_across_objects(tmp_path):
    path = tmp_path / "m.json"
    memory = UnifiedMemory.persistent(str(path))
    assert not path.exists()  # nothing is written before the first change
    memory.store("k", "v")
    assert json.loads(path.read_text()) == {"k": "v"}
    assert UnifiedMemory.persistent(str(path)).retrieve("k") == "v"
    for text in ["{}", "   \n"]:
        path.write_text(text)
        assert UnifiedMemory.persistent(str(path)).keys() == []
    path.write_text("[1, 2]")
    with pytest.raises(RuntimeError) as info:
        UnifiedMemory.persistent(str(path))
    assert str(info.value).startswith(f"memory error: failed to parse JSON memory file at {path}: ")


def test_sqlite_files_keep_keys_sorted_and_hold_json_text(tmp_path):
    path = tmp_path / "m.db"
    memory = UnifiedMemory.persistent(str(path), "sqlite")
    for key in ["c", "a", "b"]:
        memory.store(key, "v-" + key)
    assert memory.keys() == ["a", "b", "c"]
    with sqlite3.connect(path) as db:
        assert db.execute("SELECT value FROM kv_store WHERE key = 'a'").fetchone() == ('"v-a"',)
        db.execute("INSERT INTO kv_store (key, value) VALUES ('n', '42')")
    reopened = UnifiedMemory.persistent(str(path), "sqlite")
    assert "n" in reopened.keys() and reopened.retrieve("n") is None  # not a text value


def test_a_file_written_elsewhere_with_a_non_text_value(tmp_path):
    path = tmp_path / "m.json"
    path.write_text(json.dumps({"n": 5, "s": "text"}))
    memory = UnifiedMemory.persistent(str(path))
    assert sorted(memory.keys()) == ["n", "s"]
    assert (memory.retrieve("n"), memory.retrieve("s")) == (None, "text")


def test_an_unopenable_database_is_a_runtime_error(tmp_path):
    with pytest.raises(RuntimeError) as info:
        UnifiedMemory.persistent(str(tmp_path / "no-such-dir" / "m.db"), "sqlite")
    assert str(info.value).startswith("memory error: failed to open SQLite memory at ")


def test_concurrent_callers_share_one_memory(tmp_path):
    for memory in [UnifiedMemory.shared(), UnifiedMemory.persistent(str(tmp_path / "c.db"), "sqlite")]:
        def writer(prefix):
            for i in range(50):
                memory.store(f"{prefix}-{i}", str(i))
        threads = [threading.Thread(target=writer, args=(p,)) for p in "abcd"]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert len(memory.keys()) == 200


def test_released_memories_leave_no_thread(tmp_path):
    def use_every_tier():
        for memory in every_tier(tmp_path):
            memory.store("k", "v")

    use_every_tier()  # whatever the process keeps for good starts here
    gc.collect()
    time.sleep(0.2)
    before = native_thread_count()
    for _ in range(3):
        use_every_tier()
    gc.collect()
    deadline = time.monotonic() + 60  # only a hang reaches this limit
    while native_thread_count() > before and time.monotonic() < deadline:
        time.sleep(0.02)
    assert native_thread_count() <= before
