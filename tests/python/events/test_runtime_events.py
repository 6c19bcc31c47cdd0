"""Event buses used from inside workflow runs and runs started from event callbacks."""
import threading

from verided._verided import (DomainEvent, EventBridge, InMemoryEventBus, NodeRegistry, Runtime,
                              WorkflowBuilder)


def one_node_workflow(registry, type_name):
    builder = WorkflowBuilder()
    builder.add_node(type_name, "n")
    return builder.build(registry)


def test_nodes_publish_and_callbacks_run_workflows(bus, collector):
    registry = NodeRegistry()

    def announce(inputs):
        bus.publish(DomainEvent("node.said", "said", "node", {"text": inputs.get("text")}))
        return {"ok": True}

    def echo(inputs):
        return {"out": inputs.get("text")}

    registry.register_callback("AnnounceNode", announce, ["text"], ["ok"])
    registry.register_callback("EchoNode", echo, ["text"], ["out"])
    runtime = Runtime(registry)
    announce_wf = one_node_workflow(registry, "AnnounceNode")
    echo_wf = one_node_workflow(registry, "EchoNode")

    # A callback on the dispatch thread runs a whole workflow and routes its lifecycle.
    bridge = EventBridge(bus)
    results, done = [], threading.Event()

    def on_said(event):
        result = runtime.execute(echo_wf, {"text": event["payload"]["text"]})
        results.append(result)
        bridge.route_execution_event({"type": "WorkflowCompleted", "run_id": result["run_id"],
                                      "duration_ms": 1, "nodes_executed": result["metadata"]["nodes_executed"]})
        done.set()

    bus.subscribe("said", on_said)
    bus.subscribe("workflow.completed", collector)
    first = runtime.execute(announce_wf, {"text": "hi"})
    assert first["results"] == {"n": {"ok": True}}
    assert done.wait(10)
    assert results[0]["results"] == {"n": {"out": "hi"}}
    (completed,) = collector.wait_for(1)
    assert completed["payload"] == {"duration_ms": 1, "nodes_executed": 1, "run_id": results[0]["run_id"]}
    assert completed["actor"] == "verided-runtime"
