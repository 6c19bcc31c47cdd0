"""VersionedWorkflowRegistry with VersionKey and VersionInfo, and ResourceRegistry."""

import inspect
import json

import pytest

import verided._verided as v
from thread_support import run_on_threads


def definition(tag="a", *, pretty=False):
    doc = {"version": "1.0", "nodes": [{"type_name": "NoOpNode", "node_id": tag, "config": {"k": tag}}],
           "connections": [], "enable_cycles": False}
    return json.dumps(doc, indent=2 if pretty else None)


# --- VersionKey / VersionInfo

def test_version_key():
    k = v.VersionKey("my-workflow", "1.0.0")
    assert (k.name, k.version, str(k)) == ("my-workflow", "1.0.0", "my-workflow@1.0.0")
    assert repr(k) == 'VersionKey("my-workflow", "1.0.0")'
    q = v.VersionKey('a"b', "1")
    assert repr(q) == 'VersionKey("a\\"b", "1")' and str(q) == 'a"b@1'
    assert str(inspect.signature(v.VersionKey)) == "(name, version)"


@pytest.mark.parametrize(
    "other, equal",
    [
        (v.VersionKey("n", "1"), True),
        (v.VersionKey("n", "2"), False),
        (v.VersionKey("m", "1"), False),
        (("n", "1"), False),
        ("n@1", False),
    ],
)
def test_version_key_equality(other, equal):
    k = v.VersionKey("n", "1")
    assert (k == other) is equal
    assert (k != other) is (not equal)


def test_version_key_is_unordered_and_unhashable():
    with pytest.raises(TypeError):
        v.VersionKey("n", "1") < v.VersionKey("n", "2")
    with pytest.raises(TypeError):
        hash(v.VersionKey("n", "1"))


def test_version_info_cannot_be_constructed():
    with pytest.raises(TypeError):
        v.VersionInfo()
    assert v.VersionInfo.__doc__.startswith("Metadata about a registered workflow version.")


# --- VersionedWorkflowRegistry

def test_register_get_and_hash_index():
    r = v.VersionedWorkflowRegistry()
    assert (r.workflow_count(), len(r), repr(r)) == (0, 0, "VersionedWorkflowRegistry(workflows=0)")

    h1 = r.register("wf", "1.0", definition("a"))
    assert len(h1) == 16 and all(c in "0123456789abcdef" for c in h1)
    # Same content, other whitespace and member order: same hash, one entry.
    reordered = json.dumps(dict(reversed(list(json.loads(definition("a")).items()))))
    assert r.register("wf", "1.0", definition("a", pretty=True)) == h1
    assert r.register("wf", "1.0", reordered) == h1
    assert len(r) == 1

    # get returns the writer's form.
    assert r.get("wf", "1.0") == json.dumps(json.loads(definition("a")), separators=(",", ":"))
    assert r.get("wf", "9.9") is None and r.get("nope", "1.0") is None

    # Re-registering the pair: new hash, new definition, old hash still names the pair.
    h2 = r.register("wf", "1.0", definition("b"))
    assert h2 != h1 and len(r) == 1
    assert json.loads(r.get("wf", "1.0"))["nodes"][0]["node_id"] == "b"
    assert r.lookup_hash(h1) == v.VersionKey("wf", "1.0")
    assert r.lookup_hash("0000000000000000") is None

    # One definition under two pairs: the hash names the later one.
    r.register("other", "3", definition("b"))
    assert r.lookup_hash(h2) == v.VersionKey("other", "3")
    assert repr(r) == "VersionedWorkflowRegistry(workflows=2)"


def test_versions_order_and_latest():
    r = v.VersionedWorkflowRegistry()
    for ver in ["1.10.0", "1.9", "beta", "1.10", "+2"]:
        r.register("wf", ver, definition(ver.replace(".", "_").replace("+", "p")))
    infos = r.list_versions("wf")
    assert [i.version for i in infos] == ["beta", "1.9", "1.10", "1.10.0", "+2"]
    assert all(i.name == "wf" and i.registered_at == "" for i in infos)
    assert json.loads(r.latest_version("wf"))["nodes"][0]["node_id"] == "p2"
    info = infos[1]
    assert repr(info) == f'VersionInfo(name="wf", version="1.9", hash="{info.workflow_hash}")'
    assert r.lookup_hash(info.workflow_hash) == v.VersionKey("wf", "1.9")
    assert r.list_versions("absent") == [] and r.latest_version("absent") is None


def test_register_refuses_bad_definitions_without_change():
    r = v.VersionedWorkflowRegistry()
    r.register("wf", "1", definition("a"))
    before = r.get("wf", "1")
    with pytest.raises(ValueError) as err:
        r.register("wf", "1", "{not json")
    assert str(err.value).startswith("invalid workflow definition: ")
    with pytest.raises(ValueError):
        r.register("wf", "2", '{"version": "1"}')
    assert r.get("wf", "1") == before and r.get("wf", "2") is None and len(r) == 1

    with pytest.raises(TypeError) as err:
        r.register("wf", 1, definition())
    assert "while processing 'version'" in err.value.__notes__


# --- ResourceRegistry

@pytest.mark.parametrize("args", [(), (None,), (0,), (5,), (2**64 - 1,)])
def test_resource_registry_empty(args):
    reg = v.ResourceRegistry(*args)
    assert reg.count() == 0 and len(reg) == 0
    assert repr(reg) == "ResourceRegistry(count=0)"
    assert reg.shutdown_all() is None
    assert reg.shutdown_all() is None and reg.count() == 0


@pytest.mark.parametrize("value, exc", [(-1, OverflowError), (2**64, OverflowError), ("5", TypeError)])
def test_resource_registry_max_entries_checks(value, exc):
    with pytest.raises(exc) as err:
        v.ResourceRegistry(value)
    assert "while processing 'max_entries'" in err.value.__notes__


def test_resource_registry_from_many_threads():
    reg = v.ResourceRegistry()

    def work():
        for _ in range(50):
            assert reg.count() == 0
            reg.shutdown_all()

    assert run_on_threads(work, 4) == []
    assert str(inspect.signature(v.ResourceRegistry)) == "(max_entries=None)"
