"""The filter node through the Python face: the default registry offers it and a workflow
keeps the items its expression selects."""

import verided


def test_default_registry_offers_the_filter_node():
    assert verided.NodeRegistry().has_type("FilterNode")


def test_workflow_filters_items_by_a_configured_expression():
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    expression = {"and": [{"field": "age", "op": "gte", "value": 18},
                          {"not": {"field": "name", "op": "regex", "value": "^B"}}]}
    builder.add_node("FilterNode", "adults", {"expression": expression})
    data = [{"name": "Ann", "age": 30}, {"name": "Bob", "age": 40}, {"name": "Cid", "age": 12.5},
            {"name": "Dee"}]
    result = verided.Runtime(registry).execute(builder.build(registry), {"data": data})
    assert result["results"]["adults"] == {"filtered": [{"name": "Ann", "age": 30}], "count": 1,
                                           "dropped_count": 3}
