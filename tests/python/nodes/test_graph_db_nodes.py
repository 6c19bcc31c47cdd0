"""The graph database node through the Python face: the default registry offers it, and
workflows of one registry build and query one graph."""

import pytest

import verided


def run_graph(registry, inputs):
    builder = verided.WorkflowBuilder()
    builder.add_node("GraphDatabaseNode", "graph", {})
    workflow = builder.build(registry)
    return verided.Runtime(registry).execute(workflow, inputs)["results"]["graph"]


def test_default_registry_offers_the_graph_node():
    assert verided.NodeRegistry().has_type("GraphDatabaseNode")


def test_workflows_create_relate_and_query_graph_nodes():
    registry = verided.NodeRegistry()
    first = run_graph(registry, {"operation": "create_node", "labels": ["Person"],
                                 "properties": {"name": "Ann"}})
    second = run_graph(registry, {"operation": "create_node", "labels": ["Person"],
                                  "properties": {"name": "Bob"}})
    assert (first["node_id"], second["node_id"]) == ("node_1", "node_2")
    related = run_graph(registry, {"operation": "create_relationship", "from_id": "node_1",
                                   "to_id": "node_2", "relationship_type": "KNOWS"})
    assert related["result"] is True
    found = run_graph(registry, {"operation": "query", "query": "MATCH (n:Person {name: 'Bob'}) RETURN n"})
    assert found["count"] == 1
    assert found["result"] == [{"id": "node_2", "labels": ["Person"], "properties": {"name": "Bob"}}]


@pytest.mark.parametrize("setting", ["uri", "url", "host", "user", "password", "database"])
def test_a_graph_server_setting_is_refused_when_the_workflow_is_built(setting):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("GraphDatabaseNode", "graph", {setting: "bolt://neo4j:hunter2@db.example:7687"})
    with pytest.raises(RuntimeError) as refused:
        builder.build(registry)
    text = str(refused.value) + "".join(f": {c}" for c in [refused.value.__cause__] if c)
    assert "keeps its data in this process, in an in-process graph" in text and f"'{setting}'" in text, text
    assert "hunter2" not in text


# A property match compares numbers as numbers (30 is 30.0, never "30"), and every other form
# of query text is refused rather than read in part.
@pytest.mark.parametrize("query, names", [
    ("MATCH (n:Person {age: 30}) RETURN n", ["Ann", "Cy"]),
    ("MATCH (n:Person {age: 30.0}) RETURN n", ["Ann", "Cy"]),
    ("MATCH (n:Person {age: '30'}) RETURN n", ["Bob"]),
    ("MATCH (n:Person {age: 30, active: true})", ["Cy"]),
    ("MATCH (n:Person:Admin)", ["Cy"]),
    ("MATCH (n:Person {name: \"Bob\"})", ["Bob"]),
])
def test_a_property_match_compares_numbers_as_numbers(query, names):
    registry = verided.NodeRegistry()
    for name, age, labels, extra in [("Ann", 30, ["Person"], {}), ("Bob", "30", ["Person"], {}),
                                     ("Cy", 30.0, ["Person", "Admin"], {"active": True})]:
        run_graph(registry, {"operation": "create_node", "labels": labels,
                             "properties": {"name": name, "age": age, **extra}})
    found = run_graph(registry, {"operation": "query", "query": query})
    assert sorted(n["properties"]["name"] for n in found["result"]) == names
    matched = run_graph(registry, {"operation": "match", "labels": ["Person"], "filter": {"age": 30}})
    assert sorted(n["properties"]["name"] for n in matched["result"]) == ["Ann", "Cy"]


@pytest.mark.parametrize("query", ["MATCH (n:Person) WHERE n.age > 40 RETURN n", "MATCH (n:Person {name: Bob})",
                                   "MATCH (n:Person {active})", "MATCH (n:Person)-[:KNOWS]->(m) RETURN m"])
def test_a_query_form_the_graph_does_not_take_is_refused(query):
    registry = verided.NodeRegistry()
    with pytest.raises(RuntimeError, match="unsupported query syntax"):
        run_graph(registry, {"operation": "query", "query": query})
