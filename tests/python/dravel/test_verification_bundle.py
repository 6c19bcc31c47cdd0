"""VerificationBundle from Python: the confidentiality cut, the JSON round trip and integrity."""

import json

import pytest

from verided._verided import TrustProject, VerificationBundle


@pytest.fixture
def project(tmp_path):
    p = TrustProject.create(str(tmp_path / "proj"), "demo", "alice")
    p.record_decision("public one", "r", "architecture")
    p.record_decision("restricted one", "r", "security", confidentiality="restricted")
    p.record_decision("secret one", "r", "security", confidentiality="secret")
    p.record_milestone("1.0.0", "first")
    return p


@pytest.mark.parametrize(
    "kwargs, kept",
    [
        ({}, ["public one"]),
        ({"confidentiality": "public"}, ["public one"]),
        ({"confidentiality": "restricted"}, ["public one", "restricted one"]),
        ({"confidentiality": "Secret"}, ["public one", "restricted one", "secret one"]),
    ],
)
def test_bundle_cuts_decisions_at_the_level(project, kwargs, kept):
    bundle = VerificationBundle.create(project, **kwargs)
    data = json.loads(bundle.to_json())
    assert sorted(d["decision"] for d in data["decisions"]) == sorted(kept)
    assert list(data) == ["manifest", "genesis", "anchors", "decisions", "milestones", "public_key", "bundle_hash",
                          "created_at", "confidentiality_level"]
    assert len(data["anchors"]) == 4 and len(data["milestones"]) == 1


def test_round_trip_verifies_and_an_edit_is_refused(project):
    text = VerificationBundle.create(project).to_json()
    assert text.startswith('{\n  "manifest": ')
    assert VerificationBundle.from_json(text).verify() is True
    data = json.loads(text)
    data["decisions"][0]["decision"] = "edited"
    with pytest.raises(RuntimeError) as raised:
        VerificationBundle.from_json(json.dumps(data))
    message = str(raised.value)
    assert message.startswith(f"bundle integrity error: bundle hash mismatch: expected {data['bundle_hash']}, computed ")
    with pytest.raises(RuntimeError, match="^serialization error: "):
        VerificationBundle.from_json("{}")


def test_html_page_and_argument_refusals(project):
    page = VerificationBundle.create(project).create_html()
    assert "Trust Verification Bundle - demo" in page and 'id="bundle-json"' in page
    with pytest.raises(TypeError) as raised:
        VerificationBundle.create(project, confidentiality=None)
    assert "while processing 'confidentiality'" in raised.value.__notes__
    with pytest.raises(TypeError) as raised:
        VerificationBundle.create("project")
    assert "while processing 'project'" in raised.value.__notes__


@pytest.mark.parametrize("name", ["DecisionRecord", "MilestoneRecord", "TrustExecutionRecord", "InterventionRecord"])
def test_record_classes_are_types_without_a_constructor(name):
    import verided._verided as native

    cls = getattr(native, name)
    assert name in native.__all__
    assert cls.content_hash.__text_signature__ == "($self)"
    with pytest.raises(TypeError):
        cls()
