"""Enumeration names read from Python texts and from JSON: the exact names only, and the refusal
that lists every accepted name in order."""

import json

import pytest

from verided._verided import CheckRecord, MirrorManager, TrustProject, VerificationBundle

VERDICTS = "`auto_approved`, `flagged`, `held`, `blocked`"
COMPETENCIES = ("`ethical_judgment`, `relationship_capital`, `contextual_wisdom`, `creative_synthesis`, "
                "`emotional_intelligence`, `cultural_navigation`")
LEVELS = "`Public`, `Restricted`, `Confidential`, `Secret`, `TopSecret`"


@pytest.fixture
def project(tmp_path):
    p = TrustProject.create(str(tmp_path / "proj"), "demo", "alice")
    p.record_decision("public one", "r", "architecture")
    p.record_decision("secret one", "r", "security", confidentiality="Secret")
    return p


@pytest.mark.parametrize(
    "read, text, names",
    [
        (lambda t, _: CheckRecord("deploy", t), "HELD", VERDICTS),
        (lambda t, _: CheckRecord("deploy", t), "hold", VERDICTS),
        (lambda t, d: MirrorManager(d).record_execution("a", "o", t), "emotional", COMPETENCIES),
        (lambda t, d: MirrorManager(d).record_intervention("a", "c", t), "Emotional_Intelligence", COMPETENCIES),
        (lambda t, d: TrustProject.create(d + "/p", "n", "a").record_decision("d", "r", "testing", confidentiality=t),
         "top-secret", LEVELS),
        (lambda t, d: VerificationBundle.create(TrustProject.create(d + "/p", "n", "a"), confidentiality=t),
         "internal", LEVELS),
    ],
)
def test_an_unknown_name_lists_every_name_in_order(tmp_path, read, text, names):
    with pytest.raises(ValueError) as raised:
        read(text, str(tmp_path))
    column = len(text) + 2
    assert str(raised.value) == f"unknown variant `{text}`, expected one of {names} at line 1 column {column}"


@pytest.mark.parametrize("text, verdict", [("held", "held"), ("auto_approved", "auto_approved"),
                                           ("bl\\u006fcked", "blocked")])
def test_verdict_names(text, verdict):
    assert CheckRecord("deploy", text).verdict == verdict


def test_emotional_intelligence_is_a_category(tmp_path):
    mirror = MirrorManager(str(tmp_path))
    mirror.record_execution("a", "o", "emotional_intelligence")
    assert mirror.competency_map() == {"emotional_intelligence": 1, "total_records": 1}


@pytest.mark.parametrize("level, kept", [("public", ["public one"]), ("Secret", ["public one", "secret one"]),
                                         ("top_secret", ["public one", "secret one"])])
def test_bundle_levels(project, level, kept):
    data = json.loads(VerificationBundle.create(project, confidentiality=level).to_json())
    assert sorted(d["decision"] for d in data["decisions"]) == kept


@pytest.mark.parametrize(
    "level, outcome",
    [
        ("Secret", "Secret"),
        ({"Secret": None}, "Secret"),
        ("secret", "unknown variant `secret`, expected one of " + LEVELS),
        ({"Secret": 1}, "invalid type"),
        ({}, "expected value"),
        ({"Secret": None, "Public": None}, "expected value"),
    ],
)
def test_confidentiality_level_in_json(project, level, outcome):
    data = json.loads(VerificationBundle.create(project).to_json())
    data["confidentiality_level"] = level
    text = json.dumps(data)
    if outcome == "Secret":
        read = VerificationBundle.from_json(text)
        assert json.loads(read.to_json())["confidentiality_level"] == outcome
        assert read.verify() is True
        return
    with pytest.raises(RuntimeError) as raised:
        VerificationBundle.from_json(text)
    assert outcome in str(raised.value) and " at line 1 column " in str(raised.value)
