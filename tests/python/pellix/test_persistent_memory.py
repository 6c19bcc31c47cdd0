"""PersistentMemory over real files in tmp_path: the JSON file's written form and its
reopening, the SQLite table read through Python's own sqlite3, the value round trips of
both formats, refusals before anything is stored, and the failures with their texts."""

import math
import os
import sqlite3
import subprocess
import sys
import uuid

import pytest

from verided._verided import PersistentMemory

BACKENDS = ["json", "sqlite"]


def path_for(tmp_path, fmt):
    return str(tmp_path / ("memory." + ("json" if fmt == "json" else "db")))


@pytest.mark.parametrize("fmt", BACKENDS)
def test_values_survive_a_new_object(tmp_path, fmt):
    path = path_for(tmp_path, fmt)
    mem = PersistentMemory(path, fmt)
    values = {"text": "Alice", "int": -7, "float": 2.5, "none": None, "flag": True,
              "nested": {"b": [1, {"y": 2, "x": 1}], "a": "z"}, "": "empty key"}
    for key, value in values.items():
        assert mem.store(key, value) is None
    mem.store("text", "Bob")
    del mem
    again = PersistentMemory(path, format=fmt)
    assert sorted(again.keys()) == sorted(values)
    assert again.recall("text") == "Bob"
    for key in ("int", "float", "flag", "nested", ""):
        assert again.recall(key) == values[key]
    nested = again.recall("nested")
    assert list(nested) == ["a", "b"] and list(nested["b"][1]) == ["x", "y"]
    assert again.recall("none") is None and again.recall("absent") is None
    # A returned dict is a copy.
    nested["a"] = "changed"
    assert again.recall("nested")["a"] == "z"
    assert again.remove("absent") is None
    again.remove("text")
    assert again.recall("text") is None
    again.clear()
    assert again.keys() == []
    assert PersistentMemory(path, fmt).keys() == []


def test_json_file_form(tmp_path):
    path = tmp_path / "m.json"
    mem = PersistentMemory(str(path))
    assert mem.keys() == [] and not path.exists()
    mem.store("k", {"b": 1, "a": [True, None]})
    assert path.read_text() == '{\n  "k": {\n    "a": [\n      true,\n      null\n    ],\n    "b": 1\n  }\n}'
    assert [p.name for p in tmp_path.iterdir()] == ["m.json"]
    mem.remove("absent")
    mem.clear()
    assert path.read_text() == "{}"
    fresh = tmp_path / "r.json"
    PersistentMemory(str(fresh)).remove("x")
    assert fresh.read_text() == "{}"


def test_bytes_nan_and_other_values_as_each_format_keeps_them(tmp_path):
    stamp = uuid.UUID("12345678-1234-5678-1234-567812345678")
    js = PersistentMemory(str(tmp_path / "v.json"))
    js.store("b", b"\x00\xff")
    js.store("nan", math.nan)
    js.store("id", stamp)
    assert js.recall("b") == b"\x00\xff"
    assert math.isnan(js.recall("nan"))
    assert js.recall("id") == str(stamp)
    reopened = PersistentMemory(str(tmp_path / "v.json"))
    assert reopened.recall("b") == "AP8=" and reopened.recall("nan") is None

    db = PersistentMemory(str(tmp_path / "v.db"), "sqlite")
    db.store("b", b"\x00\xff")
    db.store("nan", math.inf)
    db.store("big", 2 ** 63 - 1)
    assert db.recall("b") == "AP8=" and db.recall("nan") is None
    assert db.recall("big") == 2 ** 63 - 1 and isinstance(db.recall("big"), int)


def test_sqlite_table_seen_through_python_sqlite3(tmp_path):
    path = str(tmp_path / "t.db")
    mem = PersistentMemory(path, "SQLite")
    assert repr(mem) == f'PersistentMemory(path="{path}", format="sqlite")'
    for key in ("b", "B", "a"):
        mem.store(key, {"k": key, "n": [1, 2.5]})
    assert mem.keys() == ["B", "a", "b"]
    with sqlite3.connect(path) as conn:
        assert conn.execute("PRAGMA journal_mode").fetchone() == ("wal",)
        assert conn.execute("SELECT value FROM kv_store WHERE key = 'b'").fetchone() == ('{"k":"b","n":[1,2.5]}',)
        conn.execute("INSERT OR REPLACE INTO kv_store (key, value) VALUES ('other', '[1]')")
    # Another writer's committed change is seen at once.
    assert mem.recall("other") == [1]
    with sqlite3.connect(path) as conn:
        conn.execute("INSERT OR REPLACE INTO kv_store (key, value) VALUES ('bad', 'not json')")
    with pytest.raises(RuntimeError) as info:
        mem.recall("bad")
    assert str(info.value).startswith('memory recall failed: memory error: failed to deserialize value for key "bad": ')


def test_refusals_store_nothing(tmp_path):
    mem = PersistentMemory(str(tmp_path / "r.json"))
    mem.store("k", "kept")
    for bad, error, text in [({1, 2}, TypeError, "cannot convert Python type 'set' to Verided Value"),
                             ({1: "x"}, TypeError, "dict keys must be strings"),
                             (2 ** 63, OverflowError, None)]:
        with pytest.raises(error) as info:
            mem.store("k", bad)
        if text:
            assert str(info.value) == text
    assert mem.recall("k") == "kept"
    with pytest.raises(TypeError):
        mem.store(1, "x")
    with pytest.raises(TypeError):
        PersistentMemory(os.fsencode(str(tmp_path / "p.json")))
    with pytest.raises(TypeError):
        PersistentMemory(str(tmp_path / "p.json"), "json", "extra")


@pytest.mark.parametrize("fmt", ["xml", " json", "JSONX"])
def test_unknown_formats(tmp_path, fmt):
    target = tmp_path / "x"
    with pytest.raises(ValueError) as info:
        PersistentMemory(str(target), fmt)
    assert str(info.value) == (f'memory error: unknown storage format: "{fmt.lower()}"; '
                               'expected "json" or "sqlite"')
    assert not target.exists()


@pytest.mark.parametrize("content, opens", [("", True), ("  \n\t", True), ("not json", False), ("[1, 2]", False),
                                            ('{"a": 1}', True)])
def test_json_file_contents_on_open(tmp_path, content, opens):
    path = tmp_path / "c.json"
    path.write_text(content)
    if opens:
        PersistentMemory(str(path))
        return
    with pytest.raises(RuntimeError) as info:
        PersistentMemory(str(path))
    assert str(info.value).startswith(f'failed to create PersistentMemory at "{path}": memory error: '
                                      f"failed to parse JSON memory file at {path}: ")


def test_missing_directories(tmp_path):
    json_path = tmp_path / "nope" / "m.json"
    mem = PersistentMemory(str(json_path))
    with pytest.raises(RuntimeError) as info:
        mem.store("k", 1)
    assert str(info.value).startswith("memory store failed: memory error: failed to write temp file at ")
    assert mem.recall("k") == 1
    db_path = str(tmp_path / "nope" / "m.db")
    with pytest.raises(RuntimeError) as info:
        PersistentMemory(db_path, "sqlite")
    assert str(info.value).startswith(f'failed to create PersistentMemory at "{db_path}": memory error: '
                                      f"failed to open SQLite memory at {db_path}: ")


def test_repr_quotes_the_path_and_docstrings():
    assert repr(PersistentMemory('C:\\tmp\\"m".json')) == 'PersistentMemory(path="C:\\\\tmp\\\\\\"m\\".json", format="json")'
    assert PersistentMemory.__text_signature__ == '(path, format="json")'
    assert "Cross-session persistent memory backed by file storage (JSON or SQLite)." in PersistentMemory.__doc__
    for name, doc in [("store", "Store a value under the given key."),
                      ("recall", "Retrieve a value by key. Returns None if not found."),
                      ("remove", "Remove a value by key."), ("keys", "List all keys in memory."),
                      ("clear", "Clear all data in memory.")]:
        assert doc in getattr(PersistentMemory, name).__doc__
    with pytest.raises(TypeError):
        type("Sub", (PersistentMemory,), {})


def test_data_outlives_the_process(tmp_path):
    path = str(tmp_path / "p.db")
    script = ("from verided._verided import PersistentMemory as P; import sys; "
              "P(sys.argv[1], 'sqlite').store('who', {'name': 'child'})")
    subprocess.run([sys.executable, "-c", script, path], check=True)
    assert PersistentMemory(path, "sqlite").recall("who") == {"name": "child"}


def test_a_file_uri_opens_as_an_sqlite_uri(tmp_path):
    target = tmp_path / "u.db"
    PersistentMemory(f"file:{target}?mode=rwc", "sqlite").store("a", 1)
    assert target.exists()
    assert PersistentMemory(str(target), "sqlite").recall("a") == 1
