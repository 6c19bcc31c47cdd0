"""A first look at verided: build a small workflow that mixes a Python callback node with
built-in nodes and a gate, turn it into a reusable template, instantiate and run it, show
the process-wide metrics, then run the same workflow durably on a SQLite file: checkpoints
after every node, read back, and a task handed out by the SQL task queue on that file.

    make run
"""

import json
import os
import tempfile

import verided

verided.observability_init_global()  # record metrics from here on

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
builder.add_node("LogNode", "log_total", {"message": "{{label}}"})
builder.add_node("ReviewNode", "review")
builder.connect("score", "total", "log_total", "data")
builder.connect_when("score", "needs_review", "review", "needs_review", {"input": "needs_review", "truthy": True})

# 3. The definition becomes a template: "{{label}}" in the log node's message is a parameter.
template = verided.WorkflowTemplate(builder.to_json()).with_name("order-review").with_defaults({"label": "orders"})
print(f"template {template.name!r} with parameters {template.parameters()}")
definition = template.instantiate({"label": "daily orders"})
workflow = verided.WorkflowBuilder.from_json(definition).build(registry)
print(workflow)
print("log node:", json.dumps(next(n for n in json.loads(definition)["nodes"] if n["node_id"] == "log_total")))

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

# 5. What the runs recorded, in the Prometheus text format.
print(verided.observability_render_prometheus())

# 6. The same workflow, durable. The set-up reads VERIDED_*: a SQLite file makes it the local
#    file level, and the per-node policy writes a checkpoint after every node.
with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "verided.db")
    os.environ["VERIDED_DATABASE_URL"] = f"sqlite://{path}"
    os.environ["VERIDED_CHECKPOINT_POLICY"] = "per_node"
    infra = verided.configure_from_env_full(registry)
    print(infra)
    durable = infra.runtime
    run = durable.execute(workflow, {"order": {"items": [{"price": 60, "qty": 2}]}})
    print(f"durable run {run['run_id'][:8]}: {sorted(run['results'])}")

    # The checkpoints stand in the file: the latest of the run, read with the SQLite store.
    checkpoints = verided.SqliteCheckpointStore(path)
    latest = checkpoints.load_latest(run["run_id"])
    print(f"latest checkpoint: level {latest.current_level}, completed {sorted(latest.completed_nodes)}")

    # A task queue on the same file: submit the next order, claim it as a worker, run it,
    # mark it done.
    queue = verided.SqlxTaskQueue(f"sqlite://{path}", "worker-1")
    queue.submit(verided.WorkflowTask("order-2", latest.workflow_hash, inputs={"order": {"items": []}}))
    task = queue.claim()
    done = durable.execute(workflow, task.inputs)
    queue.complete(task.task_id, done["run_id"])
    print(f"task {task.task_id}: claimed by worker-1, {queue.status(task.task_id).status}, "
          f"{queue.pending_count()} pending")
    del queue, checkpoints, durable, infra
    for name in ("VERIDED_DATABASE_URL", "VERIDED_CHECKPOINT_POLICY"):
        del os.environ[name]
