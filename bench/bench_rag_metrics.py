"""Retrieval ranking metrics over 10,000 queries from Python beside a pure-Python
implementation of the same definitions: MRR over the whole batch in one call, nDCG at k one
call per query, and RAGDiagnostics.compute (both, with recall and precision) over a batch of
QueryEval objects built beforehand. Both sides are checked to agree first.

Goal: each native form at least 5x the pure-Python speed.
"""
import math
import random
import sys

from verided import _verided as v

from timing import best_of

QUERIES = 10_000
RETRIEVED = 20
RELEVANT = 5
K = 10


def py_reciprocal_rank(retrieved, relevant):
    if not retrieved or not relevant:
        return 0.0
    for i, doc in enumerate(retrieved):
        if doc in relevant:
            return 1.0 / (i + 1)
    return 0.0


def py_mrr(batches, relevant):
    if not batches:
        return float("nan")
    return sum(py_reciprocal_rank(r, g) for r, g in zip(batches, relevant)) / len(batches)


def py_ndcg(scores, k):
    if not scores:
        return 0.0
    m = min(k, len(scores))
    dcg = sum(scores[i] / math.log2(i + 2) for i in range(m))
    ideal = sorted(scores, reverse=True)
    idcg = sum(ideal[i] / math.log2(i + 2) for i in range(m))
    return 0.0 if idcg == 0 else dcg / idcg


def py_report(batch, k):
    precision = recall = rr = ndcg = 0.0
    recall_n = 0
    for retrieved, relevant, scores in batch:
        top = retrieved[:k]
        hits = sum(1 for doc in top if doc in relevant)
        precision += hits / k
        if relevant:
            recall += hits / len(relevant)
            recall_n += 1
        rr += py_reciprocal_rank(retrieved, relevant)
        ndcg += py_ndcg(scores, k)
    n = len(batch)
    return recall / recall_n, precision / n, rr / n, ndcg / n


def main():
    rng = random.Random(7)
    vocabulary = [f"doc-{i}" for i in range(500)]
    retrieved = [rng.sample(vocabulary, RETRIEVED) for _ in range(QUERIES)]
    relevant = [rng.sample(vocabulary, RELEVANT) for _ in range(QUERIES)]
    scores = [[float(rng.randint(0, 3)) for _ in range(RETRIEVED)] for _ in range(QUERIES)]
    batch = [v.QueryEval(f"q{i}", retrieved[i], relevant[i], relevance_scores=scores[i]) for i in range(QUERIES)]
    diagnostics = v.RAGDiagnostics(K)

    native_report = diagnostics.compute(batch)
    python_report = py_report(list(zip(retrieved, relevant, scores)), K)
    agree = (
        math.isclose(v.mean_reciprocal_rank(retrieved, relevant), py_mrr(retrieved, relevant))
        and all(math.isclose(v.ndcg_at_k(retrieved[i], scores[i], K), py_ndcg(scores[i], K)) for i in range(100))
        and all(math.isclose(a, b) for a, b in zip(
            (native_report["recall_at_k_mean"], native_report["precision_at_k_mean"], native_report["mrr"],
             native_report["ndcg_at_k_mean"]), python_report))
    )

    rows = [
        ("MRR, one call over the batch",
         best_of(lambda: v.mean_reciprocal_rank(retrieved, relevant)),
         best_of(lambda: py_mrr(retrieved, relevant))),
        ("nDCG at k, one call per query",
         best_of(lambda: [v.ndcg_at_k(retrieved[i], scores[i], K) for i in range(QUERIES)]),
         best_of(lambda: [py_ndcg(scores[i], K) for i in range(QUERIES)])),
        ("RAGDiagnostics.compute (recall, precision, MRR, nDCG)",
         best_of(lambda: diagnostics.compute(batch)),
         best_of(lambda: py_report(list(zip(retrieved, relevant, scores)), K))),
    ]
    print(f"retrieval metrics over {QUERIES} queries ({RETRIEVED} retrieved, {RELEVANT} relevant, k={K})")
    print(f"  {'operation':<56} {'native ms':>10} {'python ms':>10} {'speed-up':>9}")
    fast = True
    for name, native, python in rows:
        ratio = python / native
        fast = fast and ratio >= 5.0
        print(f"  {name:<56} {native * 1e3:10.2f} {python * 1e3:10.2f} {ratio:8.1f}x")
    print(f"  results agree: {agree}; every form at least 5x: {fast}")
    return 0 if agree and fast else 1


if __name__ == "__main__":
    sys.exit(main())
