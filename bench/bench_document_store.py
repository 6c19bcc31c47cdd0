"""DocumentStoreNode find over 100,000 documents beside a Python list comprehension applying
the same filter (a `$gte` condition and an equality) to the same dicts. Both sides run once
first to check that they find the same documents.

Goal: the node, through a whole workflow run, at least 10x the list comprehension.

Also timed: "count" with the same filter, the same scan with no documents handed back, which
shows how much of a find goes to the scan and how much to copying the matches out to Python;
and, as the floor of any find that hands its matches to Python, copying the comprehension's
matches with dict() (the cheapest way to make that many new dicts of the same keys): the
node's documents live in the store, not in the caller's dicts, so it must make new ones.
"""
import verided

from timing import best_of

COUNT = 100_000
FILTER = {"score": {"$gte": 50}, "region": "eu"}


def main():
    documents = [{"n": i, "score": i % 100, "region": ("eu", "us", "ap")[i % 3], "name": f"item-{i}"}
                 for i in range(COUNT)]
    registry = verided.NodeRegistry()
    runtime = verided.Runtime(registry)

    builder = verided.WorkflowBuilder()
    builder.add_node("DocumentStoreNode", "store")
    store = builder.build(registry)
    for document in documents:
        runtime.execute(store, {"operation": "insert", "collection": "bench", "document": document})

    def node_find():
        return runtime.execute(store, {"operation": "find", "collection": "bench", "filter": FILTER})["results"]["store"]

    def python_find():
        return [d for d in documents if d["score"] >= 50 and d["region"] == "eu"]

    def node_count():
        return runtime.execute(store, {"operation": "count", "collection": "bench", "filter": FILTER})["results"]["store"]

    matches = node_find()["result"]
    assert sorted(d["n"] for d in matches) == [d["n"] for d in python_find()]
    assert node_count()["count"] == len(matches)
    node_seconds = best_of(node_find)
    python_seconds = best_of(python_find)
    count_seconds = best_of(node_count)
    python_matches = python_find()
    floor_seconds = best_of(lambda: [dict(d) for d in python_matches])
    print(f"DocumentStoreNode find {node_seconds * 1e3:.1f} ms, list comprehension {python_seconds * 1e3:.1f} ms, "
          f"node at {python_seconds / node_seconds:.2f}x (goal >= 10x)")
    print(f"DocumentStoreNode count (same scan, no documents back) {count_seconds * 1e3:.1f} ms, "
          f"node at {python_seconds / count_seconds:.2f}x of the list comprehension")
    print(f"floor: new dicts for the {len(python_matches)} matches alone {floor_seconds * 1e3:.1f} ms, "
          f"at most {python_seconds / floor_seconds:.2f}x of the list comprehension for any find")


if __name__ == "__main__":
    main()
