"""Plan, PlanNode, PlanEdge and PlanNodeOutput: building by copy, refusals that leave the plan
unchanged, validation findings in their order and texts, and the JSON form both ways."""

import json

import pytest

from verided._verided import AgentSpec, Plan, PlanEdge, PlanNode, PlanNodeOutput

SPEC = AgentSpec("s1", "worker")


def plan_of(nodes, edges=()):
    plan = Plan("p")
    for n in nodes:
        plan.add_node(PlanNode(n, SPEC))
    for e in edges:
        plan.add_edge(e)
    return plan


def test_new_plan_and_reprs():
    plan = Plan("p")
    assert repr(plan) == "Plan(name=p, nodes=0, edges=0, state=Draft)"
    assert (plan.is_empty, plan.node_ids(), plan.state.label) == (True, [], "Draft")
    assert repr(PlanNode("n", SPEC)) == "PlanNode(id=n, state=Pending, optional=false)"
    node = PlanNode("n", SPEC, optional=True)
    assert (repr(node), node.is_terminal, node.instance_id, node.spec_id, node.retry_count) == (
        "PlanNode(id=n, state=Pending, optional=true)", False, None, "s1", 0)
    assert repr(PlanEdge.data("a", "b")) == "PlanEdge(a -> b, type=DataDependency)"
    assert [PlanEdge.data("a", "b").edge_type, PlanEdge.completion("a", "b").edge_type,
            PlanEdge.co_start("a", "b").edge_type] == ["DataDependency", "CompletionDependency", "CoStart"]
    assert repr(PlanNodeOutput("reviewer", "summary")) == "PlanNodeOutput(reviewer.summary)"
    with pytest.raises(TypeError):
        PlanEdge("a", "b")
    with pytest.raises(TypeError) as info:
        Plan("p", {})
    assert info.value.__notes__ == ["while processing 'envelope'"]
    with pytest.raises(TypeError) as info:
        PlanNode(1, SPEC)
    assert info.value.__notes__ == ["while processing 'node_id'"]


def test_duplicate_node_leaves_plan_unchanged_and_values_cross_by_copy():
    plan = plan_of(["a"])
    before = json.loads(plan.to_json())["modified_at"]
    with pytest.raises(ValueError, match="^duplicate node ID: a$"):
        plan.add_node(PlanNode("a", SPEC))
    assert plan.node_count == 1 and json.loads(plan.to_json())["modified_at"] == before
    node = PlanNode("b", SPEC)
    plan.add_node(node)
    node.add_input("x", PlanNodeOutput("a", "out"))
    got = plan.get_node("b")
    got.add_input("y", PlanNodeOutput("a", "out"))
    assert json.loads(plan.to_json())["nodes"]["b"]["input_mapping"] == {}
    assert plan.get_node("missing") is None
    node.add_input("x", PlanNodeOutput("c", "other"))
    assert json.loads(Plan.from_json(plan.to_json()).to_json())["nodes"]["b"]["input_mapping"] == {}


def test_node_ids_sorted_by_code_point():
    assert plan_of(["b", "a", "C"]).node_ids() == ["C", "a", "b"]


SELF = "[INV-PLAN-01] self-edge detected: a -> a"
CYCLE = "[INV-PLAN-01] cycle detected in plan DAG"
NO_ROOT = "[INV-PLAN-03] no root node found: every node has incoming Data/Completion edges"
NO_LEAF = "[INV-PLAN-04] no leaf node found: every node has outgoing Data/Completion edges"


@pytest.mark.parametrize("nodes,edges,expected", [
    ([], [PlanEdge.data("a", "b")], ["[INV-PLAN-05] plan must have at least one node"]),
    (["a"], [], []),
    (["a"], [PlanEdge.data("x", "y")], ["[INV-PLAN-02] edge references non-existent source node: x",
                                        "[INV-PLAN-02] edge references non-existent target node: y"]),
    (["a"], [PlanEdge.data("a", "a")], [SELF, CYCLE, NO_ROOT, NO_LEAF]),
    (["a", "b"], [PlanEdge.co_start("a", "b"), PlanEdge.co_start("b", "a")], [CYCLE]),
    (["a", "b"], [PlanEdge.data("a", "b"), PlanEdge.completion("b", "a")], [CYCLE, NO_ROOT, NO_LEAF]),
])
def test_validate_findings_in_order(nodes, edges, expected):
    plan = plan_of(nodes, edges)
    assert Plan.validate(plan) == expected
    assert plan.state.label == "Draft"


def test_validate_input_mappings():
    plan = Plan("p")
    b = PlanNode("b", SPEC)
    b.add_input("k", PlanNodeOutput("a", "out"))
    b.add_input("k", PlanNodeOutput("a", "out2"))  # the later mapping replaces the first
    plan.add_node(PlanNode("a", SPEC))
    plan.add_node(b)
    plan.add_edge(PlanEdge.co_start("a", "b"))
    assert Plan.validate(plan) == ["[INV-PLAN-02] node b input_mapping 'k' from 'a' has no Data/CompletionDependency edge"]
    c = PlanNode("c", SPEC)
    c.add_input("m", PlanNodeOutput("ghost", "o"))
    plan.add_node(c)
    assert "[INV-PLAN-02] node c input_mapping 'm' references non-existent source node: ghost" in Plan.validate(plan)


def test_output_equality_is_structural_and_unhashable():
    a = PlanNodeOutput("a", "x")
    assert (a == PlanNodeOutput("a", "x"), a != PlanNodeOutput("a", "x"), a == "a.x", a != "a.x") == (
        True, False, False, True)
    assert a != PlanNodeOutput("a", "y")
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        a < a


def test_json_round_trip_and_reader_errors():
    b = PlanNode("b", SPEC, optional=True)
    b.add_input("k", PlanNodeOutput("a", "out"))
    plan = plan_of(["a"], [PlanEdge.data("a", "b")])
    plan.add_node(b)
    text = plan.to_json()
    doc = json.loads(text)
    assert list(doc) == ["plan_id", "name", "envelope", "gradient", "nodes", "edges", "state", "created_at",
                         "modified_at", "suspension"]
    assert doc["suspension"] is None and doc["edges"] == [{"from": "a", "to": "b", "edge_type": "DataDependency"}]
    assert list(doc["nodes"]["b"]) == ["node_id", "agent_spec", "input_mapping", "state", "instance_id", "optional",
                                       "retry_count"]
    back = Plan.from_json(text)
    assert json.loads(back.to_json()) == doc and back.plan_id == plan.plan_id
    del doc["suspension"]
    assert json.loads(Plan.from_json(json.dumps(doc)).to_json())["suspension"] is None
    with pytest.raises(ValueError, match="^missing field `plan_id` at line 1 column 2$"):
        Plan.from_json("{}")
    with pytest.raises(ValueError, match="^trailing characters"):
        Plan.from_json(text + " x")


def test_new_plan_timestamps():
    plan = Plan("p")
    doc = json.loads(plan.to_json())
    assert doc["created_at"] == doc["modified_at"] and doc["created_at"].endswith("Z")
    plan.add_edge(PlanEdge.data("x", "y"))
    after = json.loads(plan.to_json())
    assert after["created_at"] == doc["created_at"] and after["modified_at"] >= doc["modified_at"]
