"""The provenance functions' bodies over a real SQLite store, reached directly through the
frame's test module: dict forms, report JSON, resolver semantics and the error prefixes."""

import json
import sqlite3
import uuid

import pytest

import _frametest as ft

NOW = "2026-01-02 03:04:05"


@pytest.fixture
def store(tmp_path):
    path = tmp_path / "prov.db"
    url = f"sqlite:{path}?mode=rwc"
    assert ft.rag_call(url, "register", "t1") is None
    return url, path


def insert(path, table, **row):
    row.setdefault("created_at", NOW)
    row.setdefault("updated_at", NOW)
    with sqlite3.connect(path) as db:
        db.execute(f"INSERT INTO {table} ({', '.join(row)}) VALUES ({', '.join('?' * len(row))})",
                   list(row.values()))


def anchor(path, id, refs, origin, tenant="t1"):
    insert(path, "rag_accountability_anchors", id=id, anchor=f"§ {id}", chunk_refs=json.dumps(refs),
           origin=origin, tenant_id=tenant)


def test_orphaned_sweep_walks_on_and_raises_the_first_resolver_error_unchanged(store):
    url, path = store
    anchor(path, "a1", ["c1"], "distilled")
    anchor(path, "a2", ["c2"], "hand-authored")
    anchor(path, "a3", [], "distilled")
    asked = []

    class Boom(Exception):
        pass

    def resolver(text):
        asked.append(text)
        if text == "§ a1":
            raise Boom("first")
        return False

    with pytest.raises(Boom, match="first"):
        ft.rag_call(url, "orphaned", "t1", resolver=resolver)
    assert asked == ["§ a1", "§ a2"]

    result = ft.rag_call(url, "orphaned", "t1", resolver=lambda text: text != "§ a2")
    assert result == [{"id": "a2", "anchor": "§ a2", "chunk_refs": ["c2"], "origin": "hand-authored"}]
    assert list(result[0]) == ["id", "anchor", "chunk_refs", "origin"]

    with pytest.raises(TypeError):
        ft.rag_call(url, "orphaned", "t1", resolver=lambda text: 1)
    with pytest.raises(ValueError, match=r"^resolver must be callable\(anchor: str\) -> bool$"):
        ft.rag_call(url, "orphaned", "t1", resolver=5)


def test_unbacked_sweep_and_fail_closed_origin(store):
    url, path = store
    anchor(path, "a1", [], "distilled")
    anchor(path, "a2", [], "hand-authored")
    assert [a["id"] for a in ft.rag_call(url, "unbacked", "t1")] == ["a1"]
    assert ft.rag_call(url, "unbacked", "other") == []
    anchor(path, "a3", [], "Distilled")
    with pytest.raises(RuntimeError) as caught:
        ft.rag_call(url, "unbacked", "t1")
    assert str(caught.value) == (
        "unbacked-anchor sweep failed: query build error: AccountabilityAnchor `a3`: unrecognized origin "
        "`Distilled` (fail-closed: unknown origin is NOT unbacked-sweep-exempt)")


def chunk(path, id, key, source, locator, span):
    insert(path, "rag_chunks", id=id, content="x", index_key=key, accountability_anchors="[]", sensitivity="low",
           source_ref=json.dumps({"source_id": source, "locator": locator, "span": span}), tenant_id="t1")


def entry(path, id, status, refs="[]"):
    insert(path, "rag_index_entries", id=id, description=f"entry {id}", chunk_refs=refs,
           accountability_anchors="[]", coverage_status=status, classification="public", owning_level="team",
           cascade_scope="scoped", distill_session="d", tenant_id="t1")


def test_coverage_dicts_and_report(store):
    url, path = store
    entry(path, "e1", "distilled", '["c1"]')
    entry(path, "e2", "boilerplate-dropped")
    chunk(path, "c1", "e1", "s1", "p1", [1, 2])
    chunk(path, "c2", "e2", "s1", "p2", "intro")
    chunk(path, "c3", "none", "s1", "p3", {"a": 1})
    source = ft.rag_call(url, "source", "t1", text="s1", text2="scope")
    assert list(source) == ["source_id", "scope_label", "coverage", "covered_span_count", "boilerplate_span_count",
                            "has_data", "has_gaps", "uncovered_spans"]
    assert source["coverage"] == 0.5 and source["has_gaps"] is True
    assert source["uncovered_spans"] == [{"source_id": "s1", "locator": "p3", "span": {"a": 1}}]
    assert ft.rag_call(url, "source", "t1", text="nothing", text2="scope")["coverage"] is None

    corpus = ft.rag_call(url, "corpus", "t1", text="scope", resolver=lambda text: True)
    assert corpus["accountability"] == {"orphaned": [], "unbacked": [], "is_clean": True}
    report = ft.rag_call(url, "render_coverage", "t1", text="scope", resolver=lambda text: True)
    assert list(report) == ["scope_label", "corpus_coverage", "corpus_band", "corpus_annotation",
                            "total_covered_spans", "total_boilerplate_spans", "total_uncovered_spans", "sources",
                            "index_descriptions", "completeness"]
    assert report["corpus_band"] == "partially-covered"
    assert report["index_descriptions"][0]["backing_chunk_count"] == 1
    assert report["sources"][0]["uncovered"][0]["span_display"] == '{"a": 1}'

    entry(path, "e3", "Distilled")
    with pytest.raises(RuntimeError, match="^corpus-coverage query failed: query build error: IndexEntry `e3`"):
        ft.rag_call(url, "corpus", "t1", text="scope", resolver=lambda text: True)


def test_activation_overlap_report_and_drain(store, tmp_path):
    url, path = store
    for agent, flag in (("x", 1), ("y", None), ("y", 0)):
        insert(path, "rag_index_activation_events", id=str(uuid.uuid4()), index_key="k", agent_id=agent,
               session_id="s", timestamp=NOW, incorporated=flag, tenant_id="t1")
    rows = ft.rag_call(url, "index_overlap", "t1", number=1)
    assert rows == [{"key": "k", "distinct_agent_count": 2, "bucket": "many"}]
    with pytest.raises(RuntimeError, match="^index-activation aggregate failed: tenant required: model "
                                           "RagIndexActivationEvent is multi-tenant"):
        ft.rag_call(url, "index_overlap", "   ", number=1)

    sink = tmp_path / "sink"
    sink.mkdir()
    line = {"artifact_id": "h1", "artifact_type": "hook", "session_id": "s", "timestamp": NOW,
            "lifecycle_moment": "session-end", "observation_tier": "self-reported"}
    (sink / "a.jsonl").write_text(json.dumps(line) + "\n")
    outcome = ft.rag_call(url, "drain", "t1", text=str(sink))
    assert outcome == {"inserted": 1, "skipped_duplicates": 0, "files_processed": 1, "errored": 0}
    assert ft.rag_call(url, "drain", "t1", text=str(sink))["skipped_duplicates"] == 1
    with pytest.raises(RuntimeError, match="^artifact activation drain failed: cannot read activation directory: "):
        ft.rag_call(url, "drain", "t1", text=str(sink / "missing"))
    assert ft.rag_call(url, "artifact_overlap", "t1", number=2) == [
        {"key": "h1", "distinct_agent_count": 0, "bucket": "activated-unattributed"}]

    report = ft.rag_call(url, "render_activation", "t1", text="scope", number=2)
    assert list(report) == ["scope_label", "threshold", "indexes", "artifacts", "indexes_not_activated",
                            "indexes_activated_unattributed", "undeclared_index_activations"]
    assert report["undeclared_index_activations"][0]["incorporation"] == "incorporated"
    assert report["artifacts"][0]["annotation"] == (
        "Use of this hook was self-reported, but no individual agent could be attributed (session-level activity "
        "only).")


def test_engine_registration_records_its_migration_and_refuses_a_second_run(tmp_path):
    url = f"sqlite:{tmp_path / 'engine.db'}?mode=rwc"
    assert ft.rag_call(url, "register_engine", "t1") is None
    with pytest.raises(RuntimeError, match="^rag_provenance migration generation failed: "):
        ft.rag_call(url, "register_engine", "t1")
    with sqlite3.connect(tmp_path / "engine.db") as db:
        assert db.execute("SELECT COUNT(*) FROM _verided_migrations").fetchone() == (1,)
