"""The provenance area's module functions that need no engine: the anchor check, the
fail-closed cascade-scope and observation-tier readers, and their place in the module."""

import pytest

import verided._verided as v


def test_functions_are_in_the_module_in_registration_order():
    names = ["rag_provenance_model_names", "derives_from_edge_fields", "cascade_scope_resolve",
             "observation_tier_parse", "validate_provenance_anchor"]
    positions = [v.__all__.index(name) for name in names]
    assert positions == sorted(positions)
    assert v.rag_provenance_model_names() == ["IndexEntry", "Chunk", "Embedding", "AccountabilityAnchor",
                                              "RagIndexActivationEvent", "ArtifactActivationEvent"]


@pytest.mark.parametrize("anchor", ["§ 5.7 Provenance edges", "docs/guide.md#Lexer", "store::edges::query:12",
                                    "docs/spec.md run_query("])
def test_grep_stable_anchors_pass(anchor):
    assert v.validate_provenance_anchor(anchor) is None
    assert v.validate_provenance_anchor(anchor=anchor) is None


@pytest.mark.parametrize("anchor, message", [
    ("", "derives_from anchor is empty"),
    (" \t ", "derives_from anchor is empty"),
    ("kp://mesh/x", "derives_from anchor `kp://mesh/x` is a kp:// mesh tuple \u2014 the readable plane MUST NOT "
                    "store a mesh name-blind handle"),
    ("docs/guide.md#L12-L20", "derives_from anchor `docs/guide.md#L12-L20` is a bare line number \u2014 endpoints "
                              "MUST be a grep-stable \u00a7section OR <path> + named-symbol anchor"),
    ("README.md", "derives_from anchor `README.md` is not grep-stable \u2014 it is neither a \u00a7section heading "
                  "nor a <path> + named-symbol anchor"),
])
def test_refused_anchors_raise_the_reason(anchor, message):
    with pytest.raises(ValueError) as caught:
        v.validate_provenance_anchor(anchor)
    assert str(caught.value) == message


def test_anchor_check_signature_and_types():
    assert v.validate_provenance_anchor.__doc__.startswith(
        "Validate that ``anchor`` is a grep-stable `derives_from[]` endpoint:\n")
    assert v.validate_provenance_anchor.__text_signature__ == "(anchor)"

    class Text(str):
        pass

    assert v.validate_provenance_anchor(Text("§ x")) is None
    with pytest.raises(TypeError):
        v.validate_provenance_anchor(12)


@pytest.mark.parametrize("stored, scope", [("generic", "generic"), (None, "scoped"), ("", "scoped"),
                                           ("Generic", "scoped"), (" generic", "scoped")])
def test_cascade_scope_is_generic_only_for_exactly_generic(stored, scope):
    assert v.cascade_scope_resolve(stored) == scope
    assert v.cascade_scope_resolve() == "scoped"
    assert v.cascade_scope_resolve.__text_signature__ == "(stored=None)"


def test_observation_tier_parse_accepts_exactly_the_three_tiers():
    for tier in ("observed", "availability", "self-reported"):
        assert v.observation_tier_parse(tier) == tier
    for unknown in ("Observed", " observed", "self_reported", ""):
        assert v.observation_tier_parse(unknown) is None
