"""The provenance functions on a real `Vantor` / `VantorExpress`: registration on both
handles, the argument and borrow errors with their notes, and the edge, drain, sweep,
coverage and activation functions end to end on SQLite and PostgreSQL, each in a database
of its own (the seven tables have fixed names)."""

import json

import pytest

from verided import _verided as v
from fresh_database import fresh_database
from thread_support import run_on_threads

NOW = "2026-01-02 03:04:05"
DIALECTS = ["sqlite", "postgres", "mariadb"]
SEVEN = ["IndexEntry", "Chunk", "Embedding", "AccountabilityAnchor", "RagIndexActivationEvent",
         "ArtifactActivationEvent", "DerivesFromEdge"]


@pytest.fixture(params=DIALECTS)
def url(request, tmp_path):
    with fresh_database(request.param, tmp_path) as database_url:
        yield database_url


def notes_of(caught):
    return getattr(caught.value, "__notes__", [])


# ---- registration ----

def test_engine_form_without_auto_migrate_only_registers(tmp_path):
    db = v.Vantor(f"sqlite://{tmp_path}/none.db")
    assert v.register_rag_provenance_models(df=db) is None
    assert db.registered_models == SEVEN
    assert not (tmp_path / "none.db").exists() or db.execute_raw_blocking(
        "SELECT name FROM sqlite_master WHERE name = 'rag_chunks'") == []


@pytest.mark.parametrize("dialect", DIALECTS)
def test_engine_form_migrates_once_and_a_repeat_fails_but_still_registers(dialect, tmp_path):
    with fresh_database(dialect, tmp_path) as url:
        migrate_twice(url)


def migrate_twice(url):
    db = v.Vantor(url, auto_migrate=True)
    assert v.register_rag_provenance_models(db) is None
    with pytest.raises(RuntimeError) as caught:
        v.register_rag_provenance_models(db)
    message = str(caught.value)
    assert message.startswith("rag_provenance migration generation failed: ")
    assert message.endswith("no schema differences found \u2014 nothing to migrate")
    assert db.registered_models[:7] == SEVEN


def test_express_form_is_rerunnable_and_refuses_a_shared_express(tmp_path):
    express = v.VantorExpress(f"sqlite://{tmp_path}/ex.db")
    assert v.register_rag_provenance_models_express(express=express) is None
    assert v.register_rag_provenance_models_express(express) is None
    assert v.sweep_unbacked_anchors(express, "t1") == []

    engine = v.Vantor(f"sqlite://{tmp_path}/shared.db")
    shared = engine.express
    pending = shared.count_async("Nothing")  # a pending call holds a share of the express
    with pytest.raises(RuntimeError) as caught:
        v.register_rag_provenance_models_express(shared)
    assert str(caught.value) == "cannot register rag_provenance models: VantorExpress is already shared"
    pending.close()


@pytest.mark.parametrize("function, argument, cls", [
    (v.register_rag_provenance_models, "df", "Vantor"),
    (v.register_rag_provenance_models_express, "express", "VantorExpress"),
])
def test_registration_argument_errors_carry_the_note(function, argument, cls):
    with pytest.raises(TypeError) as caught:
        function(5)
    assert str(caught.value) == f"'int' object is not an instance of '{cls}'"
    assert notes_of(caught) == [f"while processing '{argument}'"]
    with pytest.raises(TypeError) as caught:
        function(None)
    assert str(caught.value) == f"'None' is not an instance of '{cls}'"
    with pytest.raises(TypeError):
        function()


def test_a_resolver_reentering_the_express_meets_the_borrow_rule(tmp_path):
    express = v.VantorExpress(f"sqlite://{tmp_path}/borrow.db")
    v.register_rag_provenance_models_express(express)
    raw = v.Vantor(f"sqlite://{tmp_path}/borrow.db")
    raw.execute_raw_blocking(anchor_sql("a1", "distilled"))

    def resolver(anchor):
        v.register_rag_provenance_models_express(express)  # needs the express exclusively
        return True

    with pytest.raises(RuntimeError) as caught:
        v.sweep_orphaned_chunks(express, "t1", resolver)
    assert str(caught.value) == "Already borrowed"
    assert notes_of(caught) == ["while processing 'express'"]


# ---- the functions end to end ----

def test_drains_from_several_threads_store_each_line_once(url, tmp_path):
    # Each calling thread drives its own drain; the unique key lets one of them add each line.
    db = v.Vantor(url, auto_migrate=True)
    v.register_rag_provenance_models(db)
    sink = tmp_path / "sink"
    sink.mkdir()
    for name in ("a.jsonl", "b.jsonl"):
        (sink / name).write_text("".join(json.dumps(
            {"artifact_id": f"h{i}", "artifact_type": "hook", "session_id": "s", "timestamp": NOW,
             "lifecycle_moment": "session-end", "observation_tier": "observed"}) + "\n" for i in range(60)))
    outcomes = []
    assert run_on_threads(lambda: outcomes.append(v.drain_artifact_activation_events(db, "t1", str(sink))), 3) == []
    assert sum(o["inserted"] for o in outcomes) == 120
    assert sum(o["skipped_duplicates"] for o in outcomes) == 240
    assert all(o["errored"] == 0 and o["files_processed"] == 2 for o in outcomes)
    assert db.execute_raw("SELECT COUNT(*) AS n FROM rag_artifact_activation_events")[0]["n"] == 120


def anchor_sql(anchor_id, origin, refs='["c1"]'):
    return ("INSERT INTO rag_accountability_anchors (id, anchor, chunk_refs, origin, tenant_id, created_at, "
            f"updated_at) VALUES ('{anchor_id}', '\u00a7 {anchor_id}', '{refs}', '{origin}', 't1', '{NOW}', '{NOW}')")


def test_edges_drain_sweeps_coverage_and_reports(url, tmp_path):
    db = v.Vantor(url, auto_migrate=True)
    v.register_rag_provenance_models(db)
    express = v.VantorExpress(url)
    v.register_rag_provenance_models_express(express)

    edge = v.DerivesFromEdge("e1", "docs/a.md#Intro", "\u00a7 5.7", emitted_by="s1")
    assert v.persist_derives_from_edge(express, edge, "t1") is None
    [forward] = v.provenance_of(express, "docs/a.md#Intro", "t1")
    assert (forward.id, forward.endpoint, forward.emitted_by) == ("e1", "\u00a7 5.7", "s1")
    assert [e.id for e in v.derived_from_endpoint(express=express, endpoint="\u00a7 5.7", tenant_id="t1")] == ["e1"]
    assert v.provenance_of(express, "docs/a.md#Intro", "other") == []
    with pytest.raises(ValueError, match="^persist derives_from edge failed: "):
        v.persist_derives_from_edge(express, v.DerivesFromEdge("e2", "a", "kp://x/y"), "t1")

    sink = tmp_path / "sink"
    sink.mkdir()
    line = {"artifact_id": "h1", "artifact_type": "hook", "session_id": "s", "timestamp": NOW,
            "lifecycle_moment": "session-end", "observation_tier": "observed"}
    (sink / "a.jsonl").write_text(json.dumps(line) + "\n")
    assert v.drain_artifact_activation_events(db, "t1", str(sink)) == {
        "inserted": 1, "skipped_duplicates": 0, "files_processed": 1, "errored": 0}
    # A second drain stores nothing: the tables the engine form created keep the lines unique.
    assert v.drain_artifact_activation_events(df=db, tenant_id="t1", directory=str(sink))["inserted"] == 0
    with pytest.raises(RuntimeError, match="^artifact activation drain failed: "):
        v.drain_artifact_activation_events(db, "", str(sink))

    assert v.aggregate_artifact_activation_overlap(express, "t1", 2) == [
        {"key": "h1", "distinct_agent_count": 0, "bucket": "activated-unattributed"}]
    assert v.aggregate_index_activation_overlap(express, "t1", 2) == []
    with pytest.raises(RuntimeError, match="^index-activation aggregate failed: "):
        v.aggregate_index_activation_overlap(express, " ", 2)
    report = v.render_activation_report(express, "t1", "scope", 2)
    assert isinstance(report, dict) and report["scope_label"] == "scope"
    with pytest.raises(OverflowError):
        v.aggregate_index_activation_overlap(express, "t1", -1)

    db.execute_raw_blocking(anchor_sql("a1", "distilled"))
    db.execute_raw_blocking(anchor_sql("a2", "distilled", "[]"))
    assert [a["id"] for a in v.sweep_unbacked_anchors(express, "t1")] == ["a2"]
    orphaned = v.sweep_orphaned_chunks(express, "t1", lambda anchor: anchor != "\u00a7 a1")
    assert orphaned == [{"id": "a1", "anchor": "\u00a7 a1", "chunk_refs": ["c1"], "origin": "distilled"}]

    class Unresolvable(Exception):
        pass

    def raising(anchor):
        raise Unresolvable(anchor)

    for call in (lambda r: v.sweep_orphaned_chunks(express, "t1", r),
                 lambda r: v.compute_corpus_coverage(express, "t1", "scope", r),
                 lambda r: v.render_corpus_coverage(express, "t1", "scope", r)):
        with pytest.raises(Unresolvable):
            call(raising)
        with pytest.raises(ValueError, match=r"^resolver must be callable\(anchor: str\) -> bool$"):
            call(5)

    source = v.compute_source_coverage(express, "t1", "nothing", "scope")
    assert (source["coverage"], source["has_data"], source["scope_label"]) == (None, False, "scope")
    corpus = v.compute_corpus_coverage(express, "t1", "scope", lambda anchor: True)
    assert corpus["accountability"]["is_clean"] is False
    assert [a["id"] for a in corpus["accountability"]["unbacked"]] == ["a2"]
    rendered = v.render_corpus_coverage(express, "t1", "scope", lambda anchor: True)
    assert rendered["scope_label"] == "scope" and "completeness" in rendered


@pytest.mark.parametrize("name, call, argument", [
    ("provenance_of", lambda ex: v.provenance_of(ex, 3, "t1"), "artifact"),
    ("persist_derives_from_edge", lambda ex: v.persist_derives_from_edge(ex, "edge", "t1"), "edge"),
    ("sweep_unbacked_anchors", lambda ex: v.sweep_unbacked_anchors(1, "t1"), "express"),
    ("drain_artifact_activation_events", lambda ex: v.drain_artifact_activation_events(ex, "t1", "d"), "df"),
    ("aggregate_index_activation_overlap", lambda ex: v.aggregate_index_activation_overlap(ex, "t1", "2"),
     "threshold"),
])
def test_argument_errors_name_the_argument(tmp_path, name, call, argument):
    express = v.VantorExpress(f"sqlite://{tmp_path}/args.db")
    with pytest.raises(TypeError) as caught:
        call(express)
    assert notes_of(caught) == [f"while processing '{argument}'"]


DOC_HEADS = {
    "register_rag_provenance_models": ("(df)", "Register the seven RAG-provenance models on a `verided.Vantor`"),
    "register_rag_provenance_models_express": ("(express)", "Register the seven RAG-provenance models on a"),
    "persist_derives_from_edge": ("(express, edge, tenant_id)", ""),
    "provenance_of": ("(express, artifact, tenant_id)", "Forward provenance query"),
    "derived_from_endpoint": ("(express, endpoint, tenant_id)", "Reverse-index query"),
    "drain_artifact_activation_events": ("(df, tenant_id, directory)", "Drain the artifact-activation"),
    "sweep_unbacked_anchors": ("(express, tenant_id)", "UNBACKED-ANCHOR sweep"),
    "sweep_orphaned_chunks": ("(express, tenant_id, resolver)", "ORPHANED-CHUNK sweep"),
    "compute_source_coverage": ("(express, tenant_id, source_id, scope_label)", "Per-source `raw-doc -> index`"),
    "compute_corpus_coverage": ("(express, tenant_id, scope_label, resolver)", "Corpus-level coverage"),
    "render_corpus_coverage": ("(express, tenant_id, scope_label, resolver)", "The ANNOTATED coverage report"),
    "aggregate_index_activation_overlap": ("(express, tenant_id, threshold)", "Distinct-agent overlap per INDEX"),
    "aggregate_artifact_activation_overlap": ("(express, tenant_id, threshold)", "Distinct-agent overlap per ARTI"),
    "render_activation_report": ("(express, tenant_id, scope_label, threshold)", "The joined activation report"),
}


@pytest.mark.parametrize("name", DOC_HEADS)
def test_docstrings_open_with_their_summary(name):
    signature, head = DOC_HEADS[name]
    function = getattr(v, name)
    assert function.__text_signature__ == signature
    assert (function.__doc__ or "").startswith(head)
    assert name in v.__all__


def test_the_quoted_phrases_of_the_activation_docstrings():
    assert 'agent \u2014 it is NOT "nobody touched this". The declared-but-never-\n' in \
        v.aggregate_index_activation_overlap.__doc__
    assert v.render_activation_report.__doc__.startswith(
        'The joined activation report \u2014 "which declared knowledge did the agents\n'
        'actually read, and did it reach the answer?".\n\n')
