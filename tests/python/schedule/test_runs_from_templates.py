"""Definitions that templates and the versioned registry give back build and run on the engine."""

import json

import verided._verided as v


def noop_definition():
    return json.dumps({
        "version": "1",
        "nodes": [{"type_name": "NoOpNode", "node_id": "a", "config": {"count": "{{count}}", "label": "n={{who}}"}}],
        "connections": [],
        "enable_cycles": False,
    })


def test_instantiated_template_runs():
    template = v.WorkflowTemplate(noop_definition()).with_defaults({"who": "dflt"})
    registry = v.NodeRegistry()
    workflow = v.WorkflowBuilder.from_json(template.instantiate({"count": 7})).build(registry)
    result = v.Runtime(registry).execute(workflow, {"in": 1})
    assert result["metadata"]["nodes_executed"] == 1
    assert result["results"]["a"]["count"] == 7
    assert result["results"]["a"]["label"] == "n=dflt"


def test_registered_definition_runs_by_hash():
    versions = v.VersionedWorkflowRegistry()
    template = v.WorkflowTemplate(noop_definition())
    h = versions.register("wf", "2.0", template.instantiate({"count": 1, "who": "x"}))
    key = versions.lookup_hash(h)
    registry = v.NodeRegistry()
    workflow = v.WorkflowBuilder.from_json(versions.get(key.name, key.version)).build(registry)
    assert v.Runtime(registry).execute(workflow)["results"]["a"]["count"] == 1
