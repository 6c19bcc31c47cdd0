"""Helpers shared by the workflow-core tests."""

import verided


def run_callbacks(*callbacks, inputs=None, config=None, opts=None, ports=("data",)):
    """Runs a chain of callback nodes cb0 -> cb1 -> ... and returns the result dict."""
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    for i, fn in enumerate(callbacks):
        registry.register_callback(f"Cb{i}Node", fn, list(ports), list(ports))
        builder.add_node(f"Cb{i}Node", f"cb{i}")
        if i:
            for port in ports:
                builder.connect(f"cb{i - 1}", port, f"cb{i}", port)
    workflow = builder.build(registry)
    runtime = verided.Runtime(registry, config)
    if opts is not None:
        return runtime.execute_with_opts(workflow, inputs, opts)
    return runtime.execute(workflow, inputs)
