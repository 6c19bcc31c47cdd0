"""TrustProject from Python: creation, loading, key hand-back, recording and checks."""

import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from verided._verided import ConstraintEnvelope, DelegationManager, TrustProject, generate_audit_report


@pytest.fixture
def created(tmp_path):
    target = tmp_path / "proj"
    return target, TrustProject.create(str(target), "demo", "alice")


def authority_key(target: Path) -> str:
    return (target / "keys" / "authority.pub").read_text()


def test_create_records_and_hands_back_the_key_once(created):
    target, project = created
    assert (project.trust_dir(), project.project_name(), project.author()) == (str(target), "demo", "alice")
    first = project.record_decision("Use SQLite", "small", "architecture", confidence=1.5,
                                    alternatives=("postgres",), confidentiality="secret")
    second = project.record_milestone("1.0.0", "first release")
    assert first.startswith("anc-") and second.startswith("anc-")
    [decision_file] = list((target / "decisions").glob("*.json"))
    decision = json.loads(decision_file.read_text())
    assert decision["confidentiality"] == "Secret"
    assert decision["alternatives"] == ["postgres"]
    assert decision["confidence"] == 1.5
    manifest = json.loads((target / "manifest.json").read_text())
    assert (manifest["decision_count"], manifest["anchor_count"], manifest["last_anchor_id"]) == (1, 2, second)
    key = project.export_operational_key_hex()
    assert len(key) == 64
    assert all(key not in p.read_text() for p in target.rglob("*") if p.is_file())
    assert project.legacy_operational_key_path() is None


def test_create_on_an_existing_path_raises(tmp_path):
    with pytest.raises(RuntimeError, match="^I/O error: trust directory already exists: "):
        TrustProject.create(str(tmp_path), "demo", "alice")


@pytest.mark.parametrize(
    "kwargs, error, text",
    [
        ({"review_requirement": "Full"}, ValueError, "Full"),
        ({"review_requirement": None}, TypeError, None),
        ({"confidentiality": None}, TypeError, None),
        ({"confidentiality": "top-secret"}, ValueError, "top-secret"),
        ({"alternatives": "one"}, TypeError, None),
        ({"confidence": "high"}, TypeError, None),
    ],
)
def test_record_decision_argument_refusals(created, kwargs, error, text):
    target, project = created
    with pytest.raises(error) as raised:
        project.record_decision("d", "r", "architecture", **kwargs)
    if text is not None:
        assert text in str(raised.value)
    assert list((target / "decisions").iterdir()) == []


def test_custom_decision_type_and_check_without_envelope(created):
    target, project = created
    project.record_decision("d", "r", "vendor_choice")
    [decision_file] = list((target / "decisions").glob("*.json"))
    assert json.loads(decision_file.read_text())["decision_type"] == "vendor_choice"
    assert project.check("deploy") == "auto_approved"
    assert project.shadow_check("deploy", resource_path="/tmp/x", estimated_cost=3) == "auto_approved"
    with pytest.raises(TypeError):
        project.check("deploy", estimated_cost="cheap")


def test_envelope_argument_only_takes_an_envelope(tmp_path):
    with pytest.raises(TypeError) as raised:
        TrustProject.create(str(tmp_path / "p"), "demo", "alice", envelope={"operational": {}})
    assert "ConstraintEnvelope" in str(raised.value)
    assert not (tmp_path / "p").exists()


def run_child(code: str, env: dict) -> subprocess.CompletedProcess:
    full_env = {k: v for k, v in os.environ.items() if not k.startswith("DRAVEL_")}
    full_env.update(env)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=full_env,
                          capture_output=True, text=True, timeout=60)


def test_loaded_project_signs_only_after_the_key_is_bound_inside_the_root(created):
    target, project = created
    key = project.export_operational_key_hex()
    code = f"""
        from verided._verided import ConstraintEnvelope, DelegationManager, TrustProject, generate_audit_report
        p = TrustProject.load({str(target)!r})
        try:
            p.record_decision("d", "r", "testing")
            raise SystemExit("recorded without a key")
        except RuntimeError as e:
            assert str(e).startswith("key not found: cannot record a decision"), str(e)
        try:
            p.set_operational_key_hex("zz" * 32)
            raise SystemExit("bad key accepted")
        except RuntimeError as e:
            assert "zz" * 32 not in str(e)
        p.set_operational_key_hex(" {key} \\n")
        assert p.export_operational_key_hex() is None
        print(p.record_decision("d", "r", "testing"))
    """
    inside = run_child(code, {"DRAVEL_TRUST_DIR": str(target), "DRAVEL_AUTHORITY_PUBKEY": authority_key(target)})
    assert inside.returncode == 0, inside.stderr
    assert inside.stdout.strip().startswith("anc-")

    parent = run_child(f"""
        from verided._verided import ConstraintEnvelope, DelegationManager, TrustProject, generate_audit_report
        p = TrustProject.load({str(target)!r})
        p.set_operational_key_hex({key!r})
    """, {"DRAVEL_TRUST_DIR": str(target.parent), "DRAVEL_AUTHORITY_PUBKEY": authority_key(target)})
    assert parent.returncode != 0
    assert "RuntimeError: constraint violation" in parent.stderr
    assert key not in parent.stderr


def test_writer_times_out_on_a_lock_held_by_a_child(created):
    target, project = created
    holder = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(f"""
            import fcntl, sys, time
            f = open({str(target / '.lock')!r}, 'a')
            fcntl.flock(f, fcntl.LOCK_EX)
            print('held', flush=True)
            time.sleep(30)
        """)],
        stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "held"
        with pytest.raises(RuntimeError) as raised:
            project.record_milestone("1", "blocked")
        assert str(raised.value) == f"lock timeout after 10s on {target / '.lock'}"
    finally:
        holder.kill()
        holder.wait()
    assert project.record_milestone("1", "after").startswith("anc-")


@pytest.mark.parametrize(
    "review, ok",
    [
        ("full", True),
        ("f\\u0075ll", True),
        ("Full", False),
        ("full ", False),
        ('full"', False),
        ("fu\nll", False),
        ("full\\", False),
    ],
)
def test_review_requirement_is_read_as_a_json_string(created, review, ok):
    target, project = created
    if ok:
        project.record_decision("d", "r", "architecture", review_requirement=review)
        [decision_file] = list((target / "decisions").glob("*.json"))
        assert json.loads(decision_file.read_text())["review_requirement"] == "full"
    else:
        with pytest.raises(ValueError, match=r" at line \d+ column \d+$"):
            project.record_decision("d", "r", "architecture", review_requirement=review)
        assert list((target / "decisions").iterdir()) == []


@pytest.mark.parametrize(
    "given, stored",
    [
        ("security", "security"),
        ("Security", "Security"),
        ("sec\\u0075rity", "sec\\u0075rity"),
        ("C:\\new", "C:\\new"),
        ("a\\b", "a\\b"),
        ("tab\\there", "tab\\there"),
        ("a\\", "a\\"),
        ("a\\q", "a\\q"),
        ('say "hi"', 'say "hi"'),
    ],
)
def test_decision_type_text_rule(created, given, stored):
    """Free text is stored and read back as given: no escape in it is decoded, on the way in
    (the file) or out (the record class)."""
    import _draveltest

    target, project = created
    project.record_decision(given, given, given)
    [decision_file] = list((target / "decisions").glob("*.json"))
    written = json.loads(decision_file.read_text())
    assert (written["decision_type"], written["decision"], written["rationale"]) == (stored, given, given)
    read = _draveltest.decision(str(decision_file))
    assert (read.decision_type, read.decision, read.rationale) == (stored, given, given)


@pytest.mark.parametrize("given, stored", [("top_secret", "TopSecret"), ("TopSecret", "TopSecret"),
                                           ("Restricted", "Restricted")])
def test_confidentiality_names(created, given, stored):
    target, project = created
    project.record_decision("d", "r", "architecture", confidentiality=given)
    [decision_file] = list((target / "decisions").glob("*.json"))
    assert json.loads(decision_file.read_text())["confidentiality"] == stored


def test_audit_report_summarises_the_project(tmp_path):
    env = ConstraintEnvelope()
    env.set_blocked_actions(["deploy", "delete"])
    target = tmp_path / "proj"
    project = TrustProject.create(str(target), "demo", "alice", envelope=env)
    project.record_decision("Use SQLite", "small", "architecture")
    DelegationManager.load(str(target)).add_delegate("del-ops", "Ops", ["operational"])
    report = generate_audit_report(project)
    assert report.startswith("# Trust Audit Report")
    assert "Blocked: deploy, delete" in report
    assert "| del-ops | Ops |" in report
    assert "**Status**: PASSED" in report and report.endswith("\n")
    with pytest.raises(TypeError) as raised:
        generate_audit_report(str(target))
    assert "while processing 'project'" in raised.value.__notes__
