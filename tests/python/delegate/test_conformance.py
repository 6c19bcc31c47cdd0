"""Conformance vectors: the validating reader (anchors, blank fields), the canonical text,
the built-in suite and the check of a whole set."""

import json

import pytest

import verided._verided as native

V = native.DelegateConformanceVector
GOOD = {"id": "DV-7.3-001", "spec_anchor": "7.3", "given": "g", "behaviour": "b", "expected": "Reject"}
NOT_DOTTED = "is not a dotted-decimal number"
BAD_DOTS = "has a leading, trailing, or doubled dot"


def vector(**changes):
    return V.from_dict(dict(GOOD, **changes))


def test_face_and_properties():
    v = V.from_dict(GOOD)
    assert (v.id, v.spec_anchor, v.given, v.behaviour, v.expected) == ("DV-7.3-001", "7.3", "g", "b", "Reject")
    assert v.to_dict() == GOOD and list(v.to_dict()) == list(GOOD)
    text = v.to_json()
    assert text == json.dumps(GOOD, separators=(",", ":")) and V.from_json(text).to_json() == text
    assert repr(v) == ('DelegateConformanceVector(ConformanceVector { id: "DV-7.3-001", spec_anchor: SpecAnchor '
                       '{ section: "7.3" }, given: "g", behaviour: "b", expected: Reject })')
    assert V.from_dict(dict(GOOD, expected={"EscalateToHuman": None}, note=[[1]])).expected == "EscalateToHuman"
    assert V.from_dict(list(GOOD.values())).to_json() == text
    with pytest.raises(TypeError):
        V()
    assert issubclass(native.DelegateConformanceError, ValueError)


@pytest.mark.parametrize("anchor,ok", [("7", True), ("7.3", True), ("10.2.1", True), ("007", True),
                                       ("§7", NOT_DOTTED), ("7.3 ", NOT_DOTTED), ("Section 7", NOT_DOTTED),
                                       ("7.", BAD_DOTS), (".7", BAD_DOTS), ("7..3", BAD_DOTS)])
def test_anchor_rules(anchor, ok):
    if ok is True:
        assert vector(spec_anchor=anchor).spec_anchor == anchor
        return
    with pytest.raises(native.DelegateConformanceError) as raised:
        vector(spec_anchor=anchor)
    assert str(raised.value).startswith(f"invalid DelegateConformanceVector dict: invalid spec-§ anchor: section `"
                                        f"{anchor}` {ok}")
    assert " at line 1 column " in str(raised.value)


def test_empty_anchor_and_blank_fields():
    with pytest.raises(native.DelegateConformanceError) as raised:
        V.from_json(json.dumps(dict(GOOD, spec_anchor="")))
    assert str(raised.value).startswith(
        "invalid DelegateConformanceVector json: invalid spec-§ anchor: the spec-§ anchor is empty -- every "
        "conformance vector MUST anchor to a Tessel-spec section number at line 1 column ")
    for changes, field in [({"id": "   "}, "id"), ({"id": "\u00a0"}, "id"), ({"given": " ", "behaviour": ""}, "given"),
                           ({"behaviour": "\t"}, "behaviour")]:
        with pytest.raises(native.DelegateConformanceError, match=f"conformance vector field `{field}` is empty -- "):
            vector(**changes)
    assert vector(id=" DV").id == " DV"
    for bad, needle in [(dict(GOOD, expected="reject"), "unknown variant `reject`"),
                        ('{"id":"a","id":"b"}', "duplicate field `id`")]:
        with pytest.raises(native.DelegateConformanceError, match=needle):
            V.from_json(bad) if isinstance(bad, str) else V.from_dict(bad)


def test_built_in_suite_and_set_check():
    suite = native.delegate_spec_vectors()
    assert [(v.id, v.spec_anchor, v.expected) for v in suite] == [
        ("DV-5-001", "5", "Reject"), ("DV-5-002", "5", "Reject"), ("DV-10-001", "10", "Reject"),
        ("DV-12-001", "12", "EscalateToHuman")]
    assert native.delegate_conformance_vectors_json() == "[" + ",".join(v.to_json() for v in suite) + "]"
    assert native.delegate_validate_vector_set(suite) is None
    assert native.delegate_validate_vector_set(()) is None
    assert native.delegate_validate_vector_set((vector(id="a"), vector(id="A"))) is None
    with pytest.raises(native.DelegateConformanceError) as raised:
        native.delegate_validate_vector_set([vector(id="x"), vector(id="y"), vector(id="x")])
    assert str(raised.value) == "duplicate conformance vector id `x` -- vector ids MUST be unique within a set"
    for bad in ["DV-5-001", [suite[0], "x"], 5]:
        with pytest.raises(TypeError, match="vectors"):
            native.delegate_validate_vector_set(bad)
