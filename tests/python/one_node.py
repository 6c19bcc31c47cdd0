"""Running one node of a type as a workflow of its own, the road a user takes."""

import pytest

import verided
from error_support import chain_text


def run(node_type, inputs, config=None):
    """The outputs of node "n" of `node_type`, made from `config` and run with `inputs`."""
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "n", config or {})
    return verided.Runtime(registry).execute(builder.build(registry), inputs)["results"]["n"]


def refusal(node_type, inputs, config=None):
    """The whole text of the error building or running that node raises."""
    with pytest.raises(RuntimeError) as raised:
        run(node_type, inputs, config)
    return chain_text(raised.value)
