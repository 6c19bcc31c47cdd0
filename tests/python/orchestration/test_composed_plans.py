"""Composed plans: nodes, typed edges, the edge-type texts and the plan's JSON form."""

import pytest

from verided._verided import OrchComposedEdge, OrchComposedEdgeType, OrchComposedNode, OrchComposedPlan


def sample_plan():
    nodes = (OrchComposedNode("fetch", 0, "get data"), OrchComposedNode("sum", 1, "r\u00e9sum\u00e9", optional=True))
    edges = [OrchComposedEdge("fetch", "sum"), OrchComposedEdge("sum", "fetch", "COMPLETION")]
    return OrchComposedPlan("report", nodes, edges)


@pytest.mark.parametrize(
    "text, name",
    [
        ("Data", "data_dependency"),
        ("data_dependency", "data_dependency"),
        ("COMPLETION", "completion_dependency"),
        ("completion_dependency", "completion_dependency"),
    ],
)
def test_edge_type_texts(text, name):
    t = OrchComposedEdgeType(text)
    assert t.name == name and repr(t) == f"OrchComposedEdgeType('{name}')"
    assert OrchComposedEdge("a", "b", text).edge_type.name == name


@pytest.mark.parametrize("text", ["", " data", "completion_depenency"])
def test_unknown_edge_type(text):
    with pytest.raises(ValueError, match=f"^unknown edge type: '{text}'$"):
        OrchComposedEdgeType(text)
    with pytest.raises(ValueError, match=f"^unknown edge type: '{text}'$"):
        OrchComposedEdge("a", "b", text)


def test_values_and_reprs():
    node = OrchComposedNode("fetch", 2, "d")
    assert (node.node_id, node.subtask_index, node.description, node.optional) == ("fetch", 2, "d", False)
    assert repr(node) == "OrchComposedNode('fetch', optional=false)"
    edge = OrchComposedEdge("a", "b")
    assert (edge.from_node, edge.to_node, edge.edge_type.name) == ("a", "b", "data_dependency")
    assert repr(edge) == "OrchComposedEdge(a -> b)"
    assert repr(OrchComposedPlan("p", [node], [])) == "OrchComposedPlan('p', 1 nodes, 0 edges)"


def test_constructor_refusals():
    with pytest.raises(OverflowError):
        OrchComposedNode("n", -1, "d")
    with pytest.raises(TypeError):
        OrchComposedNode("n", 0, "d", optional=1)
    with pytest.raises(TypeError):
        OrchComposedPlan("p", "nodes", [])
    with pytest.raises(TypeError):
        OrchComposedPlan("p", [OrchComposedEdge("a", "b")], [])
    with pytest.raises(TypeError):
        OrchComposedEdge("a", "b", None)


def test_reads_give_fresh_copies():
    plan = sample_plan()
    first = plan.nodes
    assert first[0] is not plan.nodes[0]
    first.clear()
    assert len(plan.nodes) == 2 and [e.edge_type.name for e in plan.edges] == ["data_dependency", "completion_dependency"]


def test_json_form_and_round_trip():
    plan = sample_plan()
    text = plan.to_json()
    assert text == (
        '{"name":"report","nodes":[{"node_id":"fetch","subtask_index":0,"description":"get data","optional":false},'
        '{"node_id":"sum","subtask_index":1,"description":"r\u00e9sum\u00e9","optional":true}],'
        '"edges":[{"from":"fetch","to":"sum","edge_type":"data_dependency"},'
        '{"from":"sum","to":"fetch","edge_type":"completion_dependency"}]}'
    )
    assert OrchComposedPlan.from_json(text).to_json() == text
    assert OrchComposedPlan("e", [], []).to_json() == '{"name":"e","nodes":[],"edges":[]}'


def test_reader_accepts_arrays_and_skips_unknown_members():
    plan = OrchComposedPlan.from_json(' ["p", [["n", 3, "d", true]], [["n", "ghost", "completion_dependency"]]] ')
    assert plan.nodes[0].subtask_index == 3 and plan.nodes[0].optional is True
    assert plan.edges[0].to_node == "ghost"
    extra = OrchComposedPlan.from_json('{"version":2,"edges":[],"nodes":[],"name":"p"}')
    assert repr(extra) == "OrchComposedPlan('p', 0 nodes, 0 edges)"


@pytest.mark.parametrize(
    "text, fragment",
    [
        ('{"name":"p","edges":[]}', "missing field `nodes`"),
        ('{"name":"p","nodes":[{"node_id":"n","subtask_index":0,"description":"d"}],"edges":[]}',
         "missing field `optional`"),
        ('{"name":"p","nodes":[],"edges":[{"from_node":"a","to_node":"b","edge_type":"data_dependency"}]}',
         "missing field `from`"),
        ('{"name":"p","nodes":[],"edges":[{"from":"a","to":"b","edge_type":"data"}]}', "unknown variant `data`"),
        ('{"name":"p","nodes":[],"edges":[{"from":"a","to":"b","edge_type":"Data_Dependency"}]}', "unknown variant"),
        ('{"name":"p","name":"q","nodes":[],"edges":[]}', "duplicate field `name`"),
        ('{"name":"p","nodes":[],"edges":[]}x', "trailing characters"),
        ('{"name":"p","nodes":[{"node_id":"n","subtask_index":-1,"description":"d","optional":false}],"edges":[]}',
         "-1"),
    ],
)
def test_reader_refusals(text, fragment):
    with pytest.raises(ValueError) as e:
        OrchComposedPlan.from_json(text)
    message = str(e.value)
    assert message.startswith("JSON error: ") and fragment in message
    assert " at line 1 column " in message
