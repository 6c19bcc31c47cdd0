"""VectorQueryNode over 100,000 stored 384-dimension vectors beside numpy doing the same
32-bit cosine (its norms taken beforehand, as the store keeps them) and a stable sort.
Both sides run through once to check that they rank the same records first.

Goal: the node, through a whole workflow run, at least 0.8 of numpy's queries per second.
"""
import numpy as np

import verided

from timing import best_of

COUNT = 100_000
DIMENSION = 384
TOP_K = 10
BATCH = 10_000


def main():
    rng = np.random.default_rng(1)
    matrix = rng.standard_normal((COUNT, DIMENSION)).astype(np.float32)
    query = rng.standard_normal(DIMENSION).astype(np.float32)
    registry = verided.NodeRegistry()

    def run(type_name, inputs):
        builder = verided.WorkflowBuilder()
        builder.add_node(type_name, "n", {})
        return verided.Runtime(registry).execute(builder.build(registry), inputs)["results"]["n"]

    rows = matrix.tolist()
    for start in range(0, COUNT, BATCH):
        run("VectorUpsertNode", {"vectors": [{"id": str(i), "embedding": rows[i]} for i in range(start, start + BATCH)]})

    query_list = query.tolist()
    norms = np.sqrt((matrix * matrix).sum(axis=1))

    def numpy_query():
        scores = (matrix @ query) / (norms * np.sqrt(query @ query))
        return np.argsort(-scores, kind="stable")[:TOP_K]

    def node_query():
        return run("VectorQueryNode", {"query_vector": query_list, "top_k": TOP_K})["results"]

    assert [r["id"] for r in node_query()] == [str(i) for i in numpy_query()]
    node_seconds = best_of(node_query, rounds=7)
    numpy_seconds = best_of(numpy_query, rounds=7)
    print(f"VectorQueryNode {node_seconds * 1e3:.2f} ms, numpy {numpy_seconds * 1e3:.2f} ms, "
          f"node at {numpy_seconds / node_seconds:.2f} of numpy (goal >= 0.8)")


if __name__ == "__main__":
    main()
