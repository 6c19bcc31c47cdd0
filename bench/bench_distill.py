"""Knowledge distillation from Python, three figures:

1. `GovernedDistiller.confirm_with_embeddings` of BENCH_DISTILL_CHUNKS chunks (default 1,000, in
   clusters of ten, each cluster and chunk with a vector) into PostgreSQL, beside a raw libpq
   loop (through ctypes) that inserts the same rows in one transaction: index entries, chunks,
   anchors, embeddings and the embedding_ref updates. Goal >= 0.5 of the raw loop.
2. `retrieve_ranked` over BENCH_DISTILL_ENTRIES index entries (default 10,000) of 768-dimensional
   vectors on SQLite, beside numpy cosine ranking of the same vectors held in memory (the gap is
   the reads of text vectors and the gates). Figure only.
3. `RankingEval.evaluate` over BENCH_DISTILL_QUERIES queries (default 10,000), beside a
   pure-Python implementation of the same means. Figure only.

Each figure is the best of three runs. Environment: VERIDED_TEST_PG_URL (default
postgres://postgres@127.0.0.1:5432/test). Run with PYTHONPATH pointing at the built module.
"""

import ctypes
import math
import os
import random
import tempfile
import time
import uuid

import numpy as np

import verided
from ctypes_libpq import LibPq

PG_URL = os.environ.get("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test")
CHUNKS = int(os.environ.get("BENCH_DISTILL_CHUNKS", "1000"))
ENTRIES = int(os.environ.get("BENCH_DISTILL_ENTRIES", "10000"))
QUERIES = int(os.environ.get("BENCH_DISTILL_QUERIES", "10000"))
RUNS = 3
PER_CLUSTER = 10
TENANT = "bench"


def corpus(clusters, per_cluster):
    """A document of clusters x per_cluster ten-byte spans and the scripted reply naming them."""
    content = "".join(f"chunk{n:05d}" for n in range(clusters * per_cluster))
    parts = []
    for c in range(clusters):
        spans = ",".join(f"[{(c * per_cluster + j) * 10},{(c * per_cluster + j + 1) * 10}]" for j in range(per_cluster))
        parts.append(f'{{"description":"cluster {c}","anchor":"docs/bench.md §C{c}","chunks":[{spans}]}}')
    return content, '{"clusters":[' + ",".join(parts) + "]}"


def writes(clusters, per_cluster, dim, rng):
    out = [{"target_kind": "description", "target_id": f"bench::cluster::{c}",
            "vector": [rng.random() for _ in range(dim)]} for c in range(clusters)]
    out += [{"target_kind": "chunk", "target_id": f"bench::distilled::{c}::{j}",
             "vector": [rng.random() for _ in range(dim)]} for c in range(clusters) for j in range(per_cluster)]
    return out


def staged(url, clusters, per_cluster):
    content, reply = corpus(clusters, per_cluster)
    d = verided.GovernedDistiller(url, TENANT, "bench", "D1-R1", distill_responses=[reply],
                                  subtree_label="public", chunk_sensitivity_label="public")
    d.distill([{"source_id": "bench", "locator": "docs/bench.md", "content": content}])
    return d, content


def exec_sql(pq, sql):
    pq.lib.PQclear(pq.exec(sql))


def raw_confirm(pq, schema, clusters, per_cluster, content, vectors):
    """The same rows as one landing plus its embeddings, prepared statements in one transaction."""
    lib = pq.lib
    statements = {
        b"ie": f"INSERT INTO {schema}.rag_index_entries (id, description, chunk_refs, accountability_anchors, "
               "coverage_status, classification, owning_level, cascade_scope, distill_session, tenant_id, created_at, updated_at) "
               "VALUES ($1,$2,$3,$4,'distilled','public','build','scoped','bench',$5,now(),now())",
        b"ch": f"INSERT INTO {schema}.rag_chunks (id, content, source_ref, index_key, accountability_anchors, "
               "sensitivity, tenant_id, created_at, updated_at) VALUES ($1,$2,$3,$4,$5,'public',$6,now(),now())",
        b"an": f"INSERT INTO {schema}.rag_accountability_anchors (id, anchor, chunk_refs, origin, tenant_id, "
               "created_at, updated_at) VALUES ($1,$1,$2,'distilled',$3,now(),now())",
        b"em": f"INSERT INTO {schema}.rag_embeddings (id, vector, target_kind, target_id, model, space, tenant_id, "
               "created_at, updated_at) VALUES ($1,$2,$3,$4,'distill-v1','distill-v1',$5,now(),now())",
        b"ui": f"UPDATE {schema}.rag_index_entries SET embedding_ref = $1, updated_at = now() WHERE id = $2 AND tenant_id = $3",
        b"uc": f"UPDATE {schema}.rag_chunks SET embedding_ref = $1, updated_at = now() WHERE id = $2 AND tenant_id = $3",
    }
    for name, sql in statements.items():
        lib.PQclear(pq.check(lib.PQprepare(pq.conn, name, sql.encode(), 0, None)))

    def send(name, *values):
        params = (ctypes.c_char_p * len(values))(*(v.encode() for v in values))
        lib.PQclear(pq.check(lib.PQexecPrepared(pq.conn, name, len(values), params, None, None, 0)))

    started = time.perf_counter()
    exec_sql(pq, "BEGIN")
    for c in range(clusters):
        ids = [f"bench::distilled::{c}::{j}" for j in range(per_cluster)]
        refs = "[" + ",".join(f'"{i}"' for i in ids) + "]"
        anchor = f"docs/bench.md §C{c}"
        send(b"ie", f"bench::cluster::{c}", f"cluster {c}", refs, f'["{anchor}"]', TENANT)
        for j, chunk in enumerate(ids):
            start = (c * per_cluster + j) * 10
            source = f'{{"source_id":"bench","locator":"docs/bench.md","span":{{"start":{start},"end":{start + 10}}}}}'
            send(b"ch", chunk, content[start:start + 10], source, f"bench::cluster::{c}", f'["{anchor}"]', TENANT)
        send(b"an", anchor, refs, TENANT)
    for w in vectors:
        kind = w["target_kind"]
        emb = f"emb::distill-v1::{kind}::{w['target_id']}"
        send(b"em", emb, "[" + ",".join(repr(x) for x in w["vector"]) + "]", kind, w["target_id"], TENANT)
        send(b"ui" if kind == "description" else b"uc", emb, w["target_id"], TENANT)
    exec_sql(pq, "COMMIT")
    return time.perf_counter() - started


def bench_confirm():
    clusters = CHUNKS // PER_CLUSTER
    rng = random.Random(7)
    vectors = writes(clusters, PER_CLUSTER, 8, rng)
    admin = LibPq(PG_URL)
    exec_sql(admin, "SET client_min_messages TO warning")
    best_engine = best_raw = math.inf
    sep = "&" if "?" in PG_URL else "?"
    try:
        for _ in range(RUNS):
            schema = f"bench_distill_{uuid.uuid4().hex[:8]}"
            raw_schema = schema + "_raw"
            exec_sql(admin, f"CREATE SCHEMA {schema}")
            exec_sql(admin, f"CREATE SCHEMA {raw_schema}")
            try:
                d, content = staged(f"{PG_URL}{sep}options=-csearch_path%3D{schema}", clusters, PER_CLUSTER)
                started = time.perf_counter()
                report = d.confirm_with_embeddings("bench::ingest::0", "bench", vectors)
                best_engine = min(best_engine, time.perf_counter() - started)
                assert report["chunks"] == CHUNKS and report["chunk_embeddings"] == CHUNKS
                for table in ("rag_index_entries", "rag_chunks", "rag_accountability_anchors", "rag_embeddings"):
                    exec_sql(admin, f"CREATE TABLE {raw_schema}.{table} (LIKE {schema}.{table} INCLUDING ALL)")
                pq = LibPq(PG_URL)
                best_raw = min(best_raw, raw_confirm(pq, raw_schema, clusters, PER_CLUSTER, content, vectors))
                pq.close()
                del d
            finally:
                exec_sql(admin, f"DROP SCHEMA {schema} CASCADE")
                exec_sql(admin, f"DROP SCHEMA {raw_schema} CASCADE")
    finally:
        admin.close()
    ratio = best_raw / best_engine
    print(f"confirm_with_embeddings, {CHUNKS} chunks, PostgreSQL: {best_engine * 1000:.0f} ms; "
          f"raw libpq {best_raw * 1000:.0f} ms; ratio {ratio:.2f} (goal >= 0.5)")


def bench_retrieve():
    dim = 768
    rng = np.random.default_rng(7)
    clusters = ENTRIES
    with tempfile.TemporaryDirectory() as tmp:
        d, _ = staged(f"sqlite://{tmp}/bench.db", clusters, 1)
        desc = rng.random((clusters, dim))
        chunk = rng.random((clusters, dim))
        vectors = [{"target_kind": "description", "target_id": f"bench::cluster::{c}", "vector": desc[c].tolist()}
                   for c in range(clusters)]
        vectors += [{"target_kind": "chunk", "target_id": f"bench::distilled::{c}::0", "vector": chunk[c].tolist()}
                    for c in range(clusters)]
        d.confirm_with_embeddings("bench::ingest::0", "bench", vectors)
        query = rng.random(dim)
        best_engine = best_numpy = math.inf
        for _ in range(RUNS):
            started = time.perf_counter()
            ranked = d.retrieve_ranked(query, 10)["ranked"]
            best_engine = min(best_engine, time.perf_counter() - started)
            assert len(ranked) == 10
            started = time.perf_counter()
            scores = desc @ query / (np.linalg.norm(desc, axis=1) * np.linalg.norm(query))
            top = np.argsort(-scores, kind="stable")[:10]
            fine = chunk[top] @ query / (np.linalg.norm(chunk[top], axis=1) * np.linalg.norm(query))
            np.argsort(-fine, kind="stable")
            best_numpy = min(best_numpy, time.perf_counter() - started)
    print(f"retrieve_ranked over {ENTRIES} entries of {dim} dimensions, SQLite: {best_engine * 1000:.1f} ms; "
          f"numpy in memory {best_numpy * 1000:.2f} ms")


def python_means(k, batch):
    precision, recall, rr = [], [], []
    for q in batch:
        top = q["retrieved"][:k]
        relevant = set(q["relevant"])
        hits = sum(1 for r in top if r in relevant)
        precision.append(hits / k if relevant else 0.0)
        if relevant:
            recall.append(hits / len(relevant))
        rank = next((i + 1 for i, r in enumerate(q["retrieved"]) if r in relevant), None)
        rr.append(1.0 / rank if rank else 0.0)
    mean = lambda xs: sum(xs) / len(xs) if xs else math.nan  # noqa: E731
    return mean(recall), mean(precision), mean(rr)


def bench_ranking():
    rng = random.Random(7)
    batch = [{"query_id": f"q{i}", "retrieved": [f"c{rng.randrange(50)}" for _ in range(10)],
              "relevant": [f"c{rng.randrange(50)}" for _ in range(3)]} for i in range(QUERIES)]
    evaluator = verided.RankingEval(5)
    best_engine = best_python = math.inf
    for _ in range(RUNS):
        started = time.perf_counter()
        report = evaluator.evaluate(batch)
        best_engine = min(best_engine, time.perf_counter() - started)
        started = time.perf_counter()
        recall, precision, mrr = python_means(5, batch)
        best_python = min(best_python, time.perf_counter() - started)
        assert math.isclose(report["mrr"], mrr) and math.isclose(report["precision_at_k_mean"], precision)
    print(f"RankingEval.evaluate over {QUERIES} queries: {best_engine * 1000:.1f} ms; "
          f"pure Python {best_python * 1000:.1f} ms")


if __name__ == "__main__":
    bench_confirm()
    bench_ranking()
    bench_retrieve()
