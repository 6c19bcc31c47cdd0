"""The node types generated for a model declare the ports they read and write: each runs fed
from an upstream node, on SQLite and PostgreSQL, and every key it returns can be connected
downstream. Create takes the key a caller chooses; BulkCreate takes its rows as "records"."""

import uuid

import pytest

import verided


@pytest.fixture(params=["sqlite", "postgres"])
def db(request, tmp_path):
    if request.param == "sqlite":
        yield verided.Vantor("x", config=verided.VantorConfig(f"sqlite://{tmp_path}/ports.db", auto_migrate=True))
    else:
        url = request.getfixturevalue("pg_schema")[0]
        yield verided.Vantor("x", config=verided.VantorConfig(url, auto_migrate=True))


@pytest.fixture
def item(db):
    """The name of a fresh model (integer key, required name, quantity) registered with `db`."""
    suffix = uuid.uuid4().hex[:8]
    model = verided.ModelDefinition("Item" + suffix, "items_" + suffix)
    model.field("id", verided.FieldType.integer(), primary_key=True)
    model.field("name", verided.FieldType.text(), required=True)
    model.field("qty", verided.FieldType.integer())
    db.register_model(model)
    return model.name


def workflow(db, node_type, fed, config, onward):
    registry = verided.NodeRegistry()
    db.register_nodes(registry)
    registry.register_callback("Feed", lambda inputs: dict(fed), [], [])
    builder = verided.WorkflowBuilder()
    builder.add_node("Feed", "feed", {})
    builder.add_node(node_type, "n", config or {})
    for key in fed:
        builder.connect("feed", key, "n", key)
    for i, key in enumerate(onward):
        builder.add_node("NoOpNode", f"after{i}", {})
        builder.connect("n", key, f"after{i}", "data")
    return registry, builder.build(registry)


def fed_run(db, node_type, fed, config=None):
    """Runs the node fed `fed` from upstream, then builds it with each output it returned
    connected onward, which fails for an output it writes but does not declare."""
    registry, built = workflow(db, node_type, fed, config, ())
    outputs = verided.Runtime(registry).execute(built, {})["results"]["n"]
    workflow(db, node_type, fed, config, tuple(outputs))
    return outputs


STEPS = [
    # (kind, fed from upstream, configuration)
    ("Create", {"id": 7, "name": "seven", "qty": 1}, None),
    ("BulkCreate", {"records": [{"id": 8, "name": "eight", "qty": 1}, {"id": 9, "name": "nine", "qty": 1}]}, None),
    ("BulkCreate", {"items": [{"id": 10, "name": "ten", "qty": 1}]}, None),
    ("Read", {"id": 7}, {"include_deleted": False}),
    ("Update", {"id": 7}, {"fields": {"qty": 2}}),
    ("Upsert", {"id": 7, "name": "seven", "qty": 3}, None),
    ("List", {"filter": {}}, {"order_by": "id", "order_dir": "asc", "limit": 10, "offset": 0}),
    ("Count", {"filter": {}}, None),
    ("BulkUpdate", {"items": [{"filter": {"id": 8}, "fields": {"qty": 5}}]}, None),
    ("BulkUpsert", {"items": [{"id": 11, "name": "eleven", "qty": 1}]}, None),
    ("BulkDelete", {"ids": [11]}, None),
    ("Delete", {"id": 10}, None),
]


def test_every_generated_node_runs_fed_from_upstream(db, item):
    seen = {}
    for kind, fed, config in STEPS:
        seen.setdefault(kind, fed_run(db, kind + item, fed, config))
    assert seen["Create"]["id"] == 7 and seen["Create"]["record"]["name"] == "seven"
    assert seen["BulkCreate"]["created_count"] == 2  # the rows given as "records"
    assert seen["Read"]["found"] is True
    assert seen["List"]["count"] == 4


@pytest.mark.parametrize("fed", [{"name": "no key"}, {"id": None, "name": "no key"}])
def test_an_upsert_without_a_key_or_with_none_returns_the_new_row(db, item, fed):
    outputs = fed_run(db, "Upsert" + item, dict(fed, qty=1))
    assert outputs["created"] is True
    assert outputs["record"]["name"] == "no key" and outputs["record"]["id"] is not None
    count = fed_run(db, "Count" + item, {"filter": {}})
    assert count["count"] == 1


def test_a_second_engine_cannot_register_node_types_the_registry_holds(db, item, tmp_path):
    second = verided.Vantor("y", config=verided.VantorConfig(f"sqlite://{tmp_path}/second.db", auto_migrate=True))
    for model in db.models:
        second.register_model(model)
    registry = verided.NodeRegistry()
    db.register_nodes(registry)
    before = sorted(registry.list_types())
    with pytest.raises(RuntimeError, match=f"^node registration failed: .*model '{item}': node type 'Create{item}' "
                                           "is already registered"):
        second.register_nodes(registry)
    # Nothing of the second engine's went in; into a registry of its own, all of it.
    assert sorted(registry.list_types()) == before
    own = verided.NodeRegistry()
    second.register_nodes(own)
    assert own.has_type("Create" + item)


def test_a_generated_type_lists_its_settings_and_refuses_others(db, item):
    registry = verided.NodeRegistry()
    db.register_nodes(registry)
    listed = registry.settings("List" + item)
    assert [s["key"] for s in listed] == ["filter", "order_by", "order_dir", "limit", "offset", "include_deleted"]
    assert {s["key"]: s["kind"] for s in listed}["limit"] == "integer"
    assert not registry.takes_undeclared_keys("Create" + item)
    with pytest.raises(RuntimeError, match=r'\["qtty"\].*\(did you mean "qty"\?\)'):
        fed_run(db, "Create" + item, {"id": 20, "name": "twenty"}, {"qtty": 1})
    # An empty direction is refused as every other word setting's empty text is.
    with pytest.raises(RuntimeError, match='order_dir is "", which is not an order direction'):
        fed_run(db, "List" + item, {"filter": {}}, {"order_by": "id", "order_dir": ""})
