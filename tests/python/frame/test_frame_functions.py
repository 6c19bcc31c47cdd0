"""The frame's module-level functions whose areas add them: fixed name lists and
capability answers, with their text signatures."""

import pytest

import _frametest as ft

FUNCTIONS = [
    ("rag_provenance_model_names", ["IndexEntry", "Chunk", "Embedding", "AccountabilityAnchor",
                                    "RagIndexActivationEvent", "ArtifactActivationEvent"]),
    ("derives_from_edge_fields", ["id", "artifact", "endpoint", "emitted_by", "tenant_id"]),
    ("rag_metric_names", ["faithfulness", "groundedness", "context-relevance", "answer-relevance",
                          "context-recall"]),
    ("a2a_protocol_version", "1.0"),
    ("align_backend_available", False),
]


@pytest.mark.parametrize("name, expected", FUNCTIONS)
def test_results_and_signatures(name, expected):
    function = getattr(ft, name)
    assert function() == expected
    assert function() is not function() or isinstance(expected, (bool, str))  # lists are new each call
    assert function.__text_signature__ == "()"
    assert function.__module__ == "_frametest" and function.__self__ is ft
    with pytest.raises(TypeError):
        function(1)


def test_docstrings():
    assert ft.rag_provenance_model_names.__doc__ == (
        "The six field-locked S1-A model names (index / chunk / embedding /\n"
        "accountability-anchor / the two activation streams), in migration order.")
    assert ft.a2a_protocol_version.__doc__ == (
        "The A2A protocol version this build speaks, Major.Minor (spec section 3.6).")
    assert ft.rag_metric_names.__doc__.split("\n\n")[0] == (
        "The metric names the tri-state aggregates are keyed by, in report order.")
