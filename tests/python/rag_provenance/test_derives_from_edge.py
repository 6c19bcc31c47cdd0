"""The DerivesFromEdge class, and persisting and querying edges over a real SQLite store
through the frame's test module."""

import pytest

import _frametest as ft
import verided._verided as v
from verided._verided import DerivesFromEdge


def test_edge_fields_are_read_only_texts():
    edge = DerivesFromEdge("e1", "docs/a.md#Intro", "§ 5.7")
    assert (edge.id, edge.artifact, edge.endpoint, edge.emitted_by) == ("e1", "docs/a.md#Intro", "§ 5.7", None)
    assert DerivesFromEdge("e", "a", "b", emitted_by="s1").emitted_by == "s1"
    assert DerivesFromEdge.__module__ == "verided.rag_provenance"
    assert "DerivesFromEdge" in v.__all__
    with pytest.raises(AttributeError):
        edge.id = "x"
    with pytest.raises(TypeError, match="endpoint"):
        DerivesFromEdge("e", "a", 3)
    with pytest.raises(TypeError, match="endpoint"):
        DerivesFromEdge("e", "a")
    assert repr(DerivesFromEdge('i"d', "a", "b")) == 'DerivesFromEdge(id="i\\"d", artifact="a", endpoint="b")'


def edge(id, artifact, endpoint, emitted_by=None):
    """The test module takes an edge as its four fields: it has its own edge type."""
    return [id, artifact, endpoint, emitted_by]


@pytest.fixture
def url(tmp_path):
    url = f"sqlite:{tmp_path / 'edges.db'}?mode=rwc"
    ft.rag_call(url, "register", "t1")
    return url


def test_persist_then_query_both_ways(url):
    assert ft.rag_call(url, "persist", "t1", resolver=edge("e1", "docs/a.md#Intro", "§ 5.7", "s1")) is None
    ft.rag_call(url, "persist", "t1", resolver=edge("e2", "docs/b.md#Body", "§ 5.7"))
    forward = ft.rag_call(url, "provenance_of", "t1", text="docs/a.md#Intro")
    assert [(e.id, e.endpoint, e.emitted_by) for e in forward] == [("e1", "§ 5.7", "s1")]
    reverse = ft.rag_call(url, "derived_from_endpoint", "t1", text="§ 5.7")
    assert sorted(e.id for e in reverse) == ["e1", "e2"]
    assert ft.rag_call(url, "derived_from_endpoint", "t2", text="§ 5.7") == []


def test_refused_anchor_and_store_errors(url):
    with pytest.raises(ValueError) as caught:
        ft.rag_call(url, "persist", "t1", resolver=edge("e1", "", "§ 5.7"))
    assert str(caught.value) == ("persist derives_from edge failed: derives_from `artifact`: "
                                 "derives_from anchor is empty")
    with pytest.raises(ValueError, match="^persist derives_from edge failed: derives_from `endpoint`: "):
        ft.rag_call(url, "persist", "t1", resolver=edge("e1", "§ a", "docs/a.md:12"))
    ft.rag_call(url, "persist", "t1", resolver=edge("dup", "§ a", "§ b"))
    with pytest.raises(RuntimeError, match="^persist derives_from edge failed: derives_from store error: "):
        ft.rag_call(url, "persist", "t1", resolver=edge("dup", "§ a", "§ b"))
