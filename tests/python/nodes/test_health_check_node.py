"""The health check node through the Python face: the default registry offers it, and a
workflow probes a listening TCP port and a closed one."""

import socket

import verided


def _closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_default_registry_offers_the_health_check():
    assert verided.NodeRegistry().has_type("HealthCheckNode")


def test_workflow_probes_a_listener_and_a_closed_port():
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        open_target = f"127.0.0.1:{listener.getsockname()[1]}"
        closed_target = f"tcp://127.0.0.1:{_closed_port()}"
        registry = verided.NodeRegistry()
        builder = verided.WorkflowBuilder()
        builder.add_node("HealthCheckNode", "health", {"default_timeout_ms": 2000})
        workflow = builder.build(registry)
        targets = [{"url": open_target, "type": "tcp"}, {"url": closed_target, "type": "tcp"}]
        result = verided.Runtime(registry).execute(workflow, {"targets": targets, "parallel": False})
    out = result["results"]["health"]
    assert [entry["url"] for entry in out["results"]] == [open_target, closed_target]
    assert [entry["status"] for entry in out["results"]] == ["healthy", "unhealthy"]
    assert out["results"][0]["message"] == "TCP connection successful"
    assert out["results"][1]["message"].startswith("TCP connection failed: ")
    assert out["overall_status"] == "unhealthy"
    assert (out["healthy_count"], out["unhealthy_count"]) == (1, 1)
