"""Knowledge items, classification levels and the engine's knowledge access checks."""

import pytest

import verided._verided as native

from zarn_support import engine


@pytest.mark.parametrize("text", ["TOP_SECRET", "TopSecret", "topsecret"])
def test_classification_levels_read_any_case(text):
    level = native.ZarnClassificationLevel.from_str(text)
    assert (level.value, level.name, str(level)) == (4, "top_secret", "top_secret")


def test_classification_level_refusals_and_identity():
    assert repr(native.ZarnClassificationLevel.from_str("Secret")) == "ZarnClassificationLevel(secret)"
    for bad in (" public", "Top Secret"):
        with pytest.raises(ValueError) as info:
            native.ZarnClassificationLevel.from_str(bad)
        assert str(info.value) == f"unknown classification level: '{bad}'"
    a, b = native.ZarnClassificationLevel.from_str("public"), native.ZarnClassificationLevel.from_str("public")
    assert a != b and a.value == b.value
    for cls in (native.ZarnClassificationLevel, native.ZarnKnowledgeSharePolicy, native.ZarnAccessDecision):
        with pytest.raises(TypeError):
            cls()


def test_knowledge_item_construction():
    item = native.ZarnKnowledgeItem("doc-1", "d1-r1", "SECRET")
    assert (item.id, item.owner_address, item.org_id, item.path, item.knowledge_type) == \
        ("doc-1", "D1-R1", "default", None, None)
    assert item.compartments == [] and item.classification.value == 3
    assert repr(item) == "ZarnKnowledgeItem(id='doc-1', classification=3)"
    full = native.ZarnKnowledgeItem("d", "D1-R1", "public", ("b", "a", "b"), "acme", None, "/kb/x", "memo")
    assert (full.compartments, full.org_id, full.path, full.knowledge_type) == (["a", "b"], "acme", "/kb/x", "memo")


@pytest.mark.parametrize("args, kwargs, error, message", [
    (("d", "D1-R1-T1", "public"), {}, ValueError, "Team (T) segment must be immediately followed by a Role (R) segment"),
    (("d", "", "nonsense"), {}, ValueError, "address must contain at least one segment"),
    (("d", "D1-R1", "ultra"), {}, ValueError, "unknown classification level: 'ultra'"),
    (("d", "D1-R1", "public", "ab"), {}, TypeError, "Can't extract `str` to `Vec`"),
    (("d", "D1-R1", "public"), {"org_id": None}, TypeError, "'None' is not an instance of 'str'"),
])
def test_knowledge_item_refusals(args, kwargs, error, message):
    with pytest.raises(error) as info:
        native.ZarnKnowledgeItem(*args, **kwargs)
    assert str(info.value) == message


def test_access_decisions():
    e = engine()
    public = native.ZarnKnowledgeItem("p", "D1-R1", "public", org_id="acme")
    granted = e.check_access("dev", public, "supervised")
    assert (granted.allowed, granted.step_reached, granted.access_path) == (True, 1, "1: public")
    assert granted.reason == "public knowledge is accessible org-wide"
    assert repr(granted) == "ZarnAccessDecision(allowed=true, step=1, reason='public knowledge is accessible org-wide')"
    unknown = e.check_access("nobody", public, "supervised")
    assert (unknown.allowed, unknown.step_reached, unknown.access_path) == (False, 0, None)
    assert unknown.reason == "role not found: 'nobody' \u2014 default deny"
    foreign = e.check_access("D1-R1-R2", native.ZarnKnowledgeItem("f", "D1-R1", "secret"), "delegated")
    assert (foreign.allowed, foreign.step_reached) == (False, 0)
    assert foreign.reason == "org mismatch: role org 'acme' != knowledge org 'default'"
    secret = e.check_access("dev", native.ZarnKnowledgeItem("s", "D1-R1", "secret", org_id="acme"), "delegated")
    assert secret.allowed is False and secret.step_reached == 2


def test_access_arguments_are_checked_in_order():
    e = engine()
    item = native.ZarnKnowledgeItem("p", "D1-R1", "public", org_id="acme")
    with pytest.raises(TypeError) as info:
        e.check_access("dev", {"id": "p"}, "supervised")
    assert info.value.__notes__ == ["while processing 'knowledge_item'"]
    with pytest.raises(ValueError, match=r"^unknown posture level: 'boss'$"):
        e.check_access("dev", item, "boss")
    with pytest.raises(ValueError, match=r"^unknown posture level: 'boss'$"):
        e.check_access_with_env("dev", item, "boss", "not-a-time")
    assert e.check_access("dev", item, "SUPERVISED").allowed


@pytest.mark.parametrize("now, reason", [
    ("not-a-time", "input contains invalid characters"),
    ("2026-06-18", "premature end of input"),
    ("2026-06-18T09:00:00Zjunk", "trailing input"),
    ("2026-13-18T09:00:00Z", "input is out of range"),
])
def test_request_time_refusals(now, reason):
    item = native.ZarnKnowledgeItem("p", "D1-R1", "public", org_id="acme")
    with pytest.raises(ValueError) as info:
        engine().check_access_with_env("dev", item, "supervised", now)
    assert str(info.value) == f"invalid RFC3339 `now` request time: {reason}"


def test_request_time_forms_are_accepted():
    e = engine()
    item = native.ZarnKnowledgeItem("p", "D1-R1", "public", org_id="acme")
    for now in (None, "2026-06-18T09:00:00Z", "2026-06-18 09:00:00.5+02:00", "2026-06-18t09:00:00z"):
        assert e.check_access_with_env("dev", item, "supervised", now).allowed
    assert e.check_access_with_env("dev", item, "supervised").allowed
    assert item.id == "p"
