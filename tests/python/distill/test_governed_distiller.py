"""GovernedDistiller from Python with scripted replies and no network: distil, hold in the
confirm-ledger, land only on a confirm (SQLite, PostgreSQL and MariaDB, a fresh database
each), retrieve through the gates, hydrate, read the allowlisted rows; and the
constructor's and methods' refusals."""

import math

import pytest

import verided
from fresh_database import fresh_database

DOC = "Alpha part of the text.Beta part of it."
REPLY = (
    '{"clusters":[{"description":"How alpha works","anchor":"docs/guide.md §Alpha","chunks":[{"start":0,"end":23}]},'
    '{"description":"How beta works","anchor":"docs/guide.md §Beta","chunks":[{"start":23,"end":39}]}]}'
)
DOCS = [{"source_id": "guide", "locator": "docs/guide.md", "content": DOC}]
WRITES = [
    {"target_kind": "description", "target_id": "guide::cluster::0", "vector": [1.0, 0.0]},
    {"target_kind": "description", "target_id": "guide::cluster::1", "vector": (0, 1)},
    {"target_kind": "chunk", "target_id": "guide::distilled::0::0", "vector": [1.0, 0.1]},
    {"target_kind": "chunk", "target_id": "guide::distilled::1::0", "vector": [0.1, 1.0]},
]


def distiller(url, replies=(REPLY,), **kw):
    kw.setdefault("subtree_label", "public")
    kw.setdefault("chunk_sensitivity_label", "public")
    return verided.GovernedDistiller(url, kw.pop("tenant", "acme"), "sess", "D1-R1",
                                     distill_responses=list(replies), **kw)


@pytest.fixture(params=["sqlite", "postgres", "mariadb"])
def db_url(request, tmp_path):
    with fresh_database(request.param, tmp_path) as url:
        yield url


def test_distill_holds_and_only_confirm_lands(db_url):
    d = distiller(db_url)
    assert repr(d) == 'GovernedDistiller(tenant="acme", space="distill-v1", staged=0)'
    outcome = d.distill(DOCS)
    assert list(outcome) == ["artifacts", "specs", "chunks", "descriptions", "anchors", "coverage"]
    assert outcome["coverage"] == {"distilled_clusters": 2, "fallback_chunked_clusters": 0,
                                   "boilerplate_dropped_spans": 0}
    assert d.staged_ingest_ids() == ["sess::ingest::0"]
    assert d.ledger_entry("sess::ingest::0") is None
    assert d.read("AccountabilityAnchor", "docs/guide.md §Alpha") is None  # nothing landed yet

    report = d.confirm_with_embeddings("sess::ingest::0", "  reviewer ", WRITES)
    assert report == {"index_entries": 2, "chunks": 2, "anchors": 2, "description_embeddings": 2,
                      "chunk_embeddings": 2}
    assert d.ledger_entry_count() == 1
    assert d.ledger_entry("sess::ingest::0") == {
        "ingest_id": "sess::ingest::0", "confirmed_by": "reviewer",
        "evaluated": {"who": "public", "subtree_classification": "public",
                      "sensitivity": {"level": "public", "compartments": []}},
        "verdict_zone": "Held", "disposition": "confirmed"}
    # A second landing of the same rows changes nothing.
    assert d.confirm_with_embeddings("sess::ingest::0", "reviewer", [])["index_entries"] == 2
    assert d.staged_ingest_ids() == ["sess::ingest::0"]

    ranked = d.retrieve_ranked([1, 0], 5)["ranked"]
    assert [r["chunk_id"] for r in ranked] == ["guide::distilled::0::0", "guide::distilled::1::0"]
    assert list(ranked[0]) == ["chunk_id", "score", "anchor", "description", "coverage_status"]
    assert ranked[0]["anchor"] == {"anchor": "docs/guide.md §Alpha", "origin": "distilled"}
    assert d.retrieve_ranked([1, 0], 5, rerank=True) == d.retrieve_ranked([1, 0], 5)
    assert d.hydrate_content([ranked[1]["chunk_id"], "nope"]) == [
        {"chunk_id": "guide::distilled::1::0", "content": "Beta part of it."}]
    anchor = d.read("  AccountabilityAnchor\n", "docs/guide.md §Alpha")
    assert anchor["chunk_refs"] == '["guide::distilled::0::0"]' and anchor["origin"] == "distilled"

    # Another tenant over the same database sees none of it.
    other = distiller(db_url, (), tenant="globex")
    assert other.retrieve_ranked([1, 0], 5) == {"ranked": []}
    assert other.hydrate_content(["guide::distilled::1::0"]) == []
    assert other.read("AccountabilityAnchor", "docs/guide.md §Alpha") is None


def test_changed_row_is_refused_and_rolled_back(db_url):
    first = distiller(db_url)
    first.distill(DOCS)
    first.confirm_with_embeddings("sess::ingest::0", "reviewer", [])
    changed = REPLY.replace("How alpha works", "Changed").replace("How beta works", "New beta")
    second = distiller(db_url, (changed,))
    second.distill(DOCS)
    with pytest.raises(RuntimeError) as err:
        second.confirm_with_embeddings("sess::ingest::0", "reviewer", [])
    assert str(err.value).startswith(
        "confirm_with_embeddings failed: distillation pass failed: IndexEntry row 'guide::cluster::0' already "
        "exists with a DIFFERENT relevant column")
    ranked = first.retrieve_ranked([1, 0], 5)["ranked"]
    assert ranked == []  # no embeddings were written by either landing


def test_gates_and_error_classes(tmp_path):
    url = f"sqlite://{tmp_path}/g.db"
    d = distiller(url, subtree_label="secret", who_clearance=["Secret", "top_secret"])
    d.distill(DOCS)
    d.confirm_with_embeddings("sess::ingest::0", "reviewer", WRITES)
    assert d.retrieve_ranked([1, 0], 5) == {"ranked": []}  # no clearance: dropped silently
    # The caller clearance is compared as a rank: 3 (secret) is the database framework's pii.
    with verided.with_caller_clearance(verided.DataClassification.pii()):
        assert len(d.retrieve_ranked([1, 0], 5)["ranked"]) == 2
        assert len(d.hydrate_content(["guide::distilled::0::0"])) == 1
    with verided.with_caller_clearance(verided.DataClassification.sensitive()):
        assert d.hydrate_content(["guide::distilled::0::0"]) == []

    with pytest.raises(ValueError, match=r"^confirm failed: confirm-ledger: unknown ingest 'x' \(never staged\)$"):
        d.confirm("x", "reviewer")
    with pytest.raises(ValueError, match="is not a row of ingest"):
        d.confirm_with_embeddings("sess::ingest::0", "reviewer",
                                  [{"target_kind": "chunk", "target_id": "other::distilled::0::0", "vector": [1]}])
    with pytest.raises(RuntimeError, match=r"^retrieve_ranked failed: retrieval failed: description ranking failed: "
                                           r".*query vector must not be empty$"):
        d.retrieve_ranked([], 5)
    with pytest.raises(RuntimeError, match="^retrieve failed: "):
        d.retrieve("alpha", 5)
    with pytest.raises(ValueError, match="^distill failed: duplicate source_id 'guide'"):
        d.distill(DOCS + DOCS)
    refused = distiller(url, (REPLY,), subtree_label="secret")  # the staging principal is public
    with pytest.raises(PermissionError, match="^distill failed: confirm-ledger refused durable write"):
        refused.distill(DOCS)
    for model in ("Chunk", "Embedding", "IndexEntry", "accountabilityanchor"):
        with pytest.raises(ValueError, match=r"is refused: '.*' is not a non-governed metadata model"):
            d.read(model, "guide::distilled::0::0")


@pytest.mark.parametrize("kwargs, error, message", [
    ({"tenant": "   "}, ValueError, "tenant must be non-empty (tenant isolation is fail-closed)"),
    ({"owning_level": "Build"}, ValueError, "unknown owning_level: 'Build' (expected platform/build/use)"),
    ({"provider": "vertex"}, ValueError, "unknown embed provider: 'vertex'"),
    ({"who_clearance": ["classified"]}, ValueError, "unknown classification level: 'classified'"),
    ({"who_clearance": "secret"}, TypeError, None),
    ({"space": None}, TypeError, None),
])
def test_constructor_refusals(tmp_path, kwargs, error, message):
    with pytest.raises(error) as err:
        distiller(f"sqlite://{tmp_path}/c.db", **kwargs)
    if message:
        assert str(err.value).startswith(message)


def test_constructor_accepts_spellings_and_distill_argument_errors(tmp_path):
    d = distiller(f"sqlite://{tmp_path}/s.db", provider="OpenAI", who_clearance=["Secret", None])
    assert (d.tenant, d.space) == ("acme", "distill-v1")
    with pytest.raises(AttributeError):
        d.tenant = "x"
    with pytest.raises(ValueError, match="^missing required field 'content'$"):
        d.distill([{"source_id": "s", "locator": "l"}])
    with pytest.raises(ValueError, match="^field 'locator' must be a string$"):
        d.distill([{"source_id": "s", "locator": b"l", "content": "c"}])
    with pytest.raises(ValueError, match='^distill config: "fallback_chunk_tokens" must be .*, got -1$'):
        d.distill([], {"fallback_chunk_tokens": -1})
    with pytest.raises(TypeError):
        d.distill([], {"enable_fallback_chunker": 1})
    with pytest.raises(TypeError):
        d.distill([], {"fallback_chunk_tokens": True})
    for spelt in ("require_legible_description", "Require_Legible_Descriptions", "require_legible_descriptions "):
        with pytest.raises(ValueError) as refused:
            d.distill([], {spelt: False})
        assert str(refused.value).endswith('(did you mean "require_legible_descriptions"?)'), refused.value
    with pytest.raises(ValueError, match="^target_kind must be 'description' or 'chunk', got 'Chunk'$"):
        d.confirm_with_embeddings("i", "p", [{"target_kind": "Chunk", "target_id": "t", "vector": [1]}])
    with pytest.raises(ValueError, match="^field 'vector' must be a list of floats$"):
        d.confirm_with_embeddings("i", "p", [{"target_kind": "chunk", "target_id": "t", "vector": "1,2"}])
    with pytest.raises(TypeError):
        d.retrieve_ranked("1,0", 5)
    with pytest.raises(OverflowError):
        d.retrieve_ranked([1.0], -1)
    with pytest.raises(TypeError):
        d.retrieve_ranked([1.0], 5, 1)


def test_posture_refuses_a_live_build_before_any_database_work(tmp_path):
    verided.set_governance_required(True)
    try:
        with pytest.raises(ValueError, match="^A bare un-governed real-egress client was constructed"):
            verided.GovernedDistiller(f"sqlite://{tmp_path}/never.db", "acme", "s", "D1-R1")
        assert not (tmp_path / "never.db").exists()
        distiller(f"sqlite://{tmp_path}/ok.db", ())  # scripted: no egress, accepted
    finally:
        verided.clear_governance_required_override()


# ---- live roads: the Ollama provider's local server, played by the loopback fake ----

from pellix.test_llm_client import KEY_VARS  # noqa: E402
from support.llm_fake import LlmFakeServer  # noqa: E402


@pytest.fixture
def ollama(monkeypatch):
    for name in KEY_VARS:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("OLLAMA_API_KEY", "ollama-key")
    try:
        server = LlmFakeServer(11434)
    except OSError:
        pytest.skip("127.0.0.1:11434 is busy")
    with server as fake:
        fake.state.reply_text = REPLY
        yield fake


def live(tmp_path, **kw):
    return verided.GovernedDistiller(f"sqlite://{tmp_path}/live.db", "acme", "sess", "D1-R1", provider="ollama",
                                     distill_model="llama3", subtree_label="public",
                                     chunk_sensitivity_label="public", **kw)


def test_live_distill_confirm_and_retrieve(ollama, tmp_path):
    d = live(tmp_path)
    d.distill(DOCS)
    assert d.confirm("sess::ingest::0", "reviewer") == {
        "index_entries": 2, "chunks": 2, "anchors": 2, "description_embeddings": 2, "chunk_embeddings": 2}
    embeds = [r for r in ollama.state.requests if r.path == "/api/embed"]
    assert embeds[0].body["input"] == ["How alpha works", "How beta works", DOC[:23], DOC[23:]]
    chat = [r for r in ollama.state.requests if r.path == "/api/chat"][0].body  # Ollama's native chat
    assert chat["options"]["seed"] == 42 and "temperature" not in chat["options"] and chat["stream"] is False
    assert chat["messages"][-1]["content"].startswith("Source id: guide\nLocator: docs/guide.md\n---\n")
    ranked = d.retrieve("alpha", 5)["ranked"]
    assert {r["chunk_id"] for r in ranked} == {"guide::distilled::0::0", "guide::distilled::1::0"}


def test_live_embedding_failure_keeps_the_landed_rows(ollama, tmp_path):
    d = live(tmp_path)
    d.distill(DOCS)
    for _ in range(4):  # every retry of the one embedding call fails
        ollama.state.script(500, '{"error": "boom"}')
    with pytest.raises(RuntimeError, match="^confirm failed: distillation pass failed: embedding call failed: "):
        d.confirm("sess::ingest::0", "reviewer")
    assert d.ledger_entry_count() == 1
    assert d.confirm_with_embeddings("sess::ingest::0", "reviewer", [])["index_entries"] == 2


def test_explicit_key_only_for_the_three_keyed_providers(tmp_path):
    with pytest.raises(ValueError, match=r"^explicit api_key injection is supported for openai/anthropic/google "
                                         r"\(got Mistral\)"):
        verided.GovernedDistiller(f"sqlite://{tmp_path}/k.db", "acme", "s", "D1-R1", provider="mistral",
                                  api_key="mk-secret-1")


def test_numpy_query_vector_reads_like_a_list(tmp_path):
    np = pytest.importorskip("numpy")
    d = distiller(f"sqlite://{tmp_path}/np.db")
    d.distill(DOCS)
    d.confirm_with_embeddings("sess::ingest::0", "reviewer", WRITES)
    as_list = d.retrieve_ranked([0.8, 0.2], 5)
    assert d.retrieve_ranked(np.array([0.8, 0.2]), 5) == as_list
    assert d.retrieve_ranked(np.array([0.0, 0.8, 0.0, 0.2])[1::2], 5) == as_list  # strided
    assert d.retrieve_ranked(np.array([4, 1]), 5)["ranked"][0]["chunk_id"] == as_list["ranked"][0]["chunk_id"]


# ---- RankingEval and the metric names ----

def test_ranking_eval_metrics_and_refusals():
    assert verided.RankingEval.__module__ == "builtins"
    with pytest.raises(ValueError, match=r"^ranking-metrics eval failed: ranking-metrics eval k must be >= 1 "
                                         r"\(recall@0/precision@0/ndcg@0 are undefined\)$"):
        verided.RankingEval(0)
    with pytest.raises(OverflowError):
        verided.RankingEval(-1)
    assert verided.RankingEval(True).k == 1
    r = verided.RankingEval(k=5).evaluate([{"query_id": "q1", "retrieved": ["c1", "c1"], "relevant": ["c1"]}])
    assert list(r) == ["recall_at_k_mean", "precision_at_k_mean", "mrr", "ndcg_at_k_mean", "utilization_mean",
                       "k", "query_count"]
    assert (r["precision_at_k_mean"], r["mrr"], r["k"], r["query_count"]) == (0.4, 1.0, 5, 1)
    assert math.isnan(r["ndcg_at_k_mean"]) and math.isnan(r["utilization_mean"])
    scored = verided.RankingEval(3).evaluate([{"query_id": "q", "retrieved": ["a", "b"], "relevant": [],
                                               "relevance_scores": [0, 0], "context_tokens_used": 1,
                                               "context_tokens_retrieved": 0}])
    assert math.isnan(scored["recall_at_k_mean"]) and scored["ndcg_at_k_mean"] == 0.0
    assert math.isnan(scored["utilization_mean"])
    empty = verided.RankingEval(2).evaluate([])
    assert empty["query_count"] == 0 and math.isnan(empty["mrr"])


@pytest.mark.parametrize("batch, error, message", [
    ("q1", TypeError, None),
    ([{"query_id": "q"}], ValueError, 'batch[0]: missing required key "retrieved"'),
    ([{"query_id": 1, "retrieved": [], "relevant": []}], ValueError, "batch[0].query_id: TypeError: "),
    ([{"query_id": "q", "retrieved": "ab", "relevant": []}], ValueError, "batch[0].retrieved: TypeError: "),
    ([{"query_id": "q", "retrieved": ["a", "b", "c"], "relevant": [], "relevance_scores": [1, 2]}], ValueError,
     "batch[0]: relevance_scores has 2 entries but retrieved has 3 \u2014 they must align positionally"),
    ([{"query_id": "q", "retrieved": [], "relevant": [], "context_tokens_used": -1}], ValueError,
     "batch[0].context_tokens_used: OverflowError: "),
])
def test_ranking_eval_batch_errors(batch, error, message):
    with pytest.raises(error) as err:
        verided.RankingEval(3).evaluate(batch)
    if message:
        assert str(err.value).startswith(message)


def test_rag_metric_names_is_a_new_list_each_call():
    names = verided.rag_metric_names()
    assert names == ["faithfulness", "groundedness", "context-relevance", "answer-relevance", "context-recall"]
    names.append("x")
    assert len(verided.rag_metric_names()) == 5
