"""A first look at verided: build a small workflow that mixes a Python callback node with
built-in nodes and a gate, validate it, save its definition and run it.

    make run
"""

import json

import verided

# 1. A registry holds every built-in node type; Python functions become node types too.
registry = verided.NodeRegistry()


def score(inputs):
    """Scores an order: big orders need a review."""
    order = inputs.get("order", {})
    total = sum(item["price"] * item["qty"] for item in order.get("items", []))
    return {"total": total, "needs_review": total >= 100}


def review(inputs, ctx):
    """Runs only when the gate lets the value through; the second parameter is the
    ExecutionContext of the run."""
    ctx.check_cancellation()
    return {"note": f"flagged for review by node '{ctx.node_id}' in run {ctx.run_id[:8]}"}


registry.register_callback("ScoreNode", score, ["order"], ["total", "needs_review"])
registry.register_callback("ReviewNode", review, ["needs_review"], ["note"])

# 2. The graph: score -> log the total; score.needs_review -> [gate: truthy] -> review.
builder = verided.WorkflowBuilder()
builder.add_node("ScoreNode", "score")
builder.add_node("LogNode", "log_total")
builder.add_node("ReviewNode", "review")
builder.connect("score", "total", "log_total", "data")
builder.connect_when("score", "needs_review", "review", "needs_review", {"input": "needs_review", "truthy": True})

# 3. (Templates) A reusable WorkflowTemplate could produce this builder from parameters;
#    instantiate it here and build the result the same way.

definition = builder.to_json()
workflow = builder.build(registry)
print(workflow)
print("definition:", json.dumps(json.loads(definition)["nodes"][-1]))

# 4. Run it twice: once past the gate, once stopped by it.
runtime = verided.Runtime(registry, verided.RuntimeConfig(max_concurrent_nodes=4))
for items in ([{"price": 60, "qty": 2}], [{"price": 5, "qty": 1}]):
    result = runtime.execute(workflow, {"order": {"items": items}})
    outputs = result["results"]
    print(f"total={outputs['score']['total']}", end="  ")
    if "review" in outputs:
        print(outputs["review"]["note"])
    else:
        print("skipped:", result.get("skipped"))
    print(f"  {result['metadata']['nodes_executed']} nodes in {result['metadata']['total_duration_ms']:.3f} ms")
