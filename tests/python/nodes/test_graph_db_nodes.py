"""The graph database node through the Python face: the default registry offers it, and
workflows of one registry build and query one graph."""

import verided


def run_graph(registry, inputs):
    builder = verided.WorkflowBuilder()
    builder.add_node("GraphDatabaseNode", "graph", {"uri": "ignored"})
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
