"""The MCP nodes through the Python face: the default registry offers both types, a service
registered by the discovery node is found again, and the executor calls a tool on a small
MCP server that the allow-listed python3 runs over stdio, its result arriving as a dict."""

import os
import pathlib

import verided

FAKE_DIR = pathlib.Path(__file__).resolve().parents[2] / "cpp" / "support"


def run_node(type_name, inputs, config=None):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(type_name, "node", config or {})
    workflow = builder.build(registry)
    return verided.Runtime(registry).execute(workflow, inputs)["results"]["node"]


def test_default_registry_offers_the_mcp_nodes():
    registry = verided.NodeRegistry()
    assert registry.has_type("MCPServiceDiscoveryNode")
    assert registry.has_type("EnterpriseMCPExecutorNode")


def test_registered_service_is_discovered_and_called_over_stdio(monkeypatch):
    monkeypatch.setenv("PYTHONPATH", str(FAKE_DIR))
    registered = run_node("MCPServiceDiscoveryNode", {
        "operation": "register", "service_name": "weather",
        "service_endpoint": "stdio://python3/-m/mcp_stdio_fake/ok",
        "capabilities": ["py-mcp-weather"],
    })
    service_id = registered["service_id"]
    found = run_node("MCPServiceDiscoveryNode", {"operation": "discover",
                                                 "filter": {"capability": "py-mcp-weather"}})
    assert found["best_match"]["service_id"] == service_id

    out = run_node("EnterpriseMCPExecutorNode",
                   {"service_id": service_id, "tool_name": "echo", "tool_args": {"city": "Oslo"}},
                   {"timeout_seconds": 20})
    assert out["service_used"] == service_id and out["retried"] is False
    assert out["result"]["content"][0]["text"] == '{"city": "Oslo"}'
    assert out["result"]["isError"] is False
