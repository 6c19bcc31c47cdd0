"""Session and shared memory: values through the frame's conversions, separate maps, threads."""

import datetime
import threading
import uuid

import pytest

from verided._verided import SessionMemory, SharedMemory

KINDS = [SessionMemory, SharedMemory]


@pytest.mark.parametrize("cls", KINDS)
def test_store_recall_replace_remove_keys_clear(cls):
    memory = cls()
    assert (memory.keys(), memory.recall("absent"), repr(memory)) == ([], None, f"{cls.__name__}()")
    memory.store("k", 1)
    memory.store(key="k", value="two")
    memory.store("K", None)
    memory.store("", [1, 2.5])
    assert memory.recall("k") == "two" and memory.recall("K") is None and memory.recall(key="") == [1, 2.5]
    assert sorted(memory.keys()) == ["", "K", "k"]
    assert memory.remove("k") is None and memory.remove("never") is None
    assert memory.recall("k") is None and sorted(memory.keys()) == ["", "K"]
    assert memory.clear() is None and memory.keys() == []
    assert repr(memory) == f"{cls.__name__}()"


@pytest.mark.parametrize("cls", KINDS)
@pytest.mark.parametrize("value, back", [
    (True, True), (2**63 - 1, 2**63 - 1), (-1.5, -1.5), (b"\x00\xff", b"\x00\xff"), ("é", "é"),
    ({"a": {"b": [None, False]}}, {"a": {"b": [None, False]}}),
    (datetime.datetime(2024, 5, 1, 12, 30), "2024-05-01T12:30:00"),
    (datetime.date(2024, 5, 1), "2024-05-01"),
    (uuid.UUID(int=1), "00000000-0000-0000-0000-000000000001"),
])
def test_values_convert_through_the_frame_rules(cls, value, back):
    memory = cls()
    memory.store("v", value)
    assert memory.recall("v") == back and type(memory.recall("v")) is type(back)


@pytest.mark.parametrize("cls", KINDS)
def test_refusals_store_nothing(cls):
    memory = cls()
    cases = [(("t", frozenset({1})), TypeError, "cannot convert Python type 'frozenset' to Verided Value"),
             (("s", {1, 2}), TypeError, "cannot convert Python type 'set' to Verided Value"),
             (("d", {1: "x"}), TypeError, "dict keys must be strings"),
             (("big", 2**63), OverflowError, None),
             ((1, "x"), TypeError, None)]
    for args, error, message in cases:
        with pytest.raises(error) as info:
            memory.store(*args)
        if message:
            assert str(info.value) == message
    assert memory.keys() == []
    for call in (lambda: cls(1), lambda: cls(x=1), lambda: memory.recall(3), lambda: memory.store("k")):
        with pytest.raises(TypeError):
            call()


@pytest.mark.parametrize("cls", KINDS)
def test_stored_values_are_snapshots_and_objects_do_not_share(cls):
    memory, other = cls(), cls()
    given = {"list": [1]}
    memory.store("d", given)
    given["list"].append(2)
    first = memory.recall("d")
    first["list"].append(3)
    assert memory.recall("d") == {"list": [1]} and memory.recall("d") is not memory.recall("d")
    assert other.keys() == [] and other.recall("d") is None


@pytest.mark.parametrize("cls", KINDS)
def test_many_threads_storing_into_one_memory_lose_nothing(cls):
    memory = cls()
    failures = []

    def worker(t):
        try:
            for i in range(200):
                memory.store(f"{t}-{i}", i)
                assert memory.recall(f"{t}-{i}") == i
        except Exception as error:  # pragma: no cover - reported below
            failures.append(error)

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    keys = memory.keys()
    assert len(keys) == len(set(keys)) == 1600


def test_text_signatures_and_docstrings():
    for cls in KINDS:
        assert cls.store.__text_signature__ == "($self, key, value)"
        assert cls.recall.__doc__.startswith("Retrieve a value by key. Returns None if not found.")
        assert "## Governance boundary" in cls.__doc__ and "a memory-write effect, failing" in cls.__doc__
    assert SessionMemory.__text_signature__ == SharedMemory.__text_signature__ == "()"
