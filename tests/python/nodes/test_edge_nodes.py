"""The edge and infrastructure family through the Python face: the default registry offers
its thirteen types, and a workflow asks the platform node about this machine."""

import os

import verided

EDGE_FAMILY = [
    "KubernetesNode", "DockerNode", "CloudNode", "PlatformNode", "ResourceAnalyzerNode",
    "ResourceOptimizerNode", "ResourceScalerNode", "EdgeStateMachineNode", "EdgeDataNode",
    "EdgeCoordinationNode", "EdgeWarmingNode", "EdgeMonitoringNode", "EdgeMigrationNode",
]


def test_default_registry_offers_the_edge_family():
    registry = verided.NodeRegistry()
    for name in EDGE_FAMILY:
        assert registry.has_type(name), name


def test_platform_node_reads_this_machine():
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("PlatformNode", "platform")
    workflow = builder.build(registry)
    out = verided.Runtime(registry).execute(workflow, {"operation": "info"})["results"]["platform"]
    assert out["os"] == "linux"
    # "info" counts the machine's logical processors; the "cpus" operation those this process
    # may run on, which a cpuset or taskset narrows.
    assert out["cpus"] == os.cpu_count() and out["family"] == "unix"
    cpus = verided.Runtime(registry).execute(workflow, {"operation": "cpus"})["results"]["platform"]
    assert cpus["cpus"] == len(os.sched_getaffinity(0))
