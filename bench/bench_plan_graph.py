"""Plans of 10,000 nodes and 30,000 edges: validation and the JSON form.

Builds one deterministic acyclic plan (each node i gets up to three edges from earlier
nodes, data and completion dependencies with some co-starts, one node input mapping per
node), then times, best of N:
- Plan.validate against a pure-Python check of the same invariants (self-edges, unknown
  endpoints, input mappings backed by a data or completion edge, a cycle check with
  graphlib.TopologicalSorter over all edges, a root and a leaf);
- Plan.to_json and Plan.from_json against json.dumps and json.loads of the same structure.
Prints each pair of times and the ratio.
"""

import gc
import graphlib
import json
import os
import random
import time

from verided._verided import AgentSpec, Plan, PlanEdge, PlanNode, PlanNodeOutput

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
NODES = int(os.environ.get("BENCH_NODES", "10000"))
EDGES_PER_NODE = 3


def build():
    rng = random.Random(68)
    spec = AgentSpec("worker", "Worker", capabilities=["search", "llm"], tool_ids=["http"])
    plan = Plan("bench")
    edges = []
    inputs = {}
    for i in range(NODES):
        node = PlanNode(f"n{i}", spec, optional=rng.random() < 0.1)
        if i:
            new = []
            for k, s in enumerate(sorted(rng.sample(range(i), min(EDGES_PER_NODE, i)))):
                kind = "co_start" if rng.random() < 0.1 else ("data" if k % 2 == 0 else "completion")
                new.append((f"n{s}", f"n{i}", kind))
            edges.extend(new)
            hard = [s for s, _, kind in new if kind != "co_start"]
            if hard:
                node.add_input("in", PlanNodeOutput(hard[0], "out"))
                inputs[f"n{i}"] = {"in": (hard[0], "out")}
        plan.add_node(node)
    makers = {"data": PlanEdge.data, "completion": PlanEdge.completion, "co_start": PlanEdge.co_start}
    for s, t, kind in edges:
        plan.add_edge(makers[kind](s, t))
    return plan, edges, inputs


def python_validate(nodes, edges, inputs):
    errors = []
    if not nodes:
        return ["[INV-PLAN-05] plan must have at least one node"]
    for s, t, _ in edges:
        if s == t:
            errors.append(f"[INV-PLAN-01] self-edge detected: {s} -> {t}")
    for s, t, _ in edges:
        if s not in nodes:
            errors.append(f"[INV-PLAN-02] edge references non-existent source node: {s}")
        if t not in nodes:
            errors.append(f"[INV-PLAN-02] edge references non-existent target node: {t}")
    hard = {(s, t) for s, t, kind in edges if kind != "co_start"}
    for node, mapping in inputs.items():
        for key, (src, _) in mapping.items():
            if src not in nodes:
                errors.append(f"[INV-PLAN-02] node {node} input_mapping '{key}' references non-existent source node: {src}")
            elif (src, node) not in hard:
                errors.append(f"[INV-PLAN-02] node {node} input_mapping '{key}' from '{src}' has no Data/CompletionDependency edge")
    sorter = graphlib.TopologicalSorter({n: () for n in nodes})
    for s, t, _ in edges:
        if s in nodes and t in nodes:
            sorter.add(t, s)
    try:
        tuple(sorter.static_order())
    except graphlib.CycleError:
        errors.append("[INV-PLAN-01] cycle detected in plan DAG")
    targets = {t for _, t in hard}
    sources = {s for s, _ in hard}
    if all(n in targets for n in nodes):
        errors.append("[INV-PLAN-03] no root node found: every node has incoming Data/Completion edges")
    if all(n in sources for n in nodes):
        errors.append("[INV-PLAN-04] no leaf node found: every node has outgoing Data/Completion edges")
    return errors


def best(fn):
    times = []
    for _ in range(RUNS):
        gc.collect()
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def report(label, native, python):
    print(f"{label:<28} native {native * 1e3:9.2f} ms   python {python * 1e3:9.2f} ms   ratio {python / native:6.2f}x")


def main():
    plan, edges, inputs = build()
    nodes = set(plan.node_ids())
    assert Plan.validate(plan) == python_validate(nodes, edges, inputs) == []
    text = plan.to_json()
    structure = json.loads(text)
    print(f"plan: {plan.node_count} nodes, {plan.edge_count} edges, {len(text)} bytes of JSON")
    report("validate", best(lambda: Plan.validate(plan)), best(lambda: python_validate(nodes, edges, inputs)))
    report("to_json vs json.dumps", best(plan.to_json), best(lambda: json.dumps(structure, separators=(",", ":"))))
    report("from_json vs json.loads", best(lambda: Plan.from_json(text)), best(lambda: json.loads(text)))


if __name__ == "__main__":
    main()
