"""TrustProject posture moves, repair and shadow promotion; the trust project's module functions."""

import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from verided import _verided as native
from verided._verided import TrustProject

INVALID_LEVEL = ("invalid trust level: '{}'; expected one of: "
                 "untrusted, restricted, supervised, autonomous, full")


@pytest.fixture
def created(tmp_path):
    target = tmp_path / "proj"
    return target, TrustProject.create(str(target), "demo", "alice")


def anchor_types(target: Path) -> list:
    return sorted(json.loads(p.read_text())["anchor_type"] for p in (target / "anchors").glob("*.json"))


def run_child(code: str, env: dict) -> subprocess.CompletedProcess:
    full_env = {k: v for k, v in os.environ.items() if not k.startswith("DRAVEL_")}
    full_env.update(env)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=full_env,
                          capture_output=True, text=True, timeout=120)


def test_posture_moves_one_step_in_any_letter_case(created):
    target, project = created
    assert project.posture() is None
    project.transition_posture("AUTONOMOUS", "earned")
    assert project.posture() == "Autonomous"
    manifest = json.loads((target / "manifest.json").read_text())
    assert manifest["trust_posture"] == "Autonomous"
    assert anchor_types(target) == ["posture_transition"]
    project.transition_posture("Supervised", "back")
    assert project.posture() == "Supervised"
    with pytest.raises(RuntimeError, match="^invalid posture transition from Supervised to Full$"):
        project.transition_posture("full", "two steps at once")
    assert project.posture() == "Supervised"


@pytest.mark.parametrize("target", ["trusted", "", " full", "FULL!"])
def test_unknown_posture_names_are_refused_as_given(created, target):
    path, project = created
    before = sorted(p.name for p in (path / "anchors").iterdir())
    with pytest.raises(ValueError) as raised:
        project.transition_posture(target, "why")
    assert str(raised.value) == INVALID_LEVEL.format(target)
    assert sorted(p.name for p in (path / "anchors").iterdir()) == before
    with pytest.raises(TypeError, match="while processing 'reason'"):
        project.transition_posture("full", None)


def test_manifest_posture_spellings(created):
    target, project = created
    manifest_path = target / "manifest.json"
    for text, expected in [("supervised", "Supervised"), ("Full", "Full"), ("FULL", None), (" full", None)]:
        manifest = json.loads(manifest_path.read_text())
        manifest["trust_posture"] = text
        manifest_path.write_text(json.dumps(manifest))
        assert TrustProject.load(str(target)).posture() == expected, text


def test_repair_reports_then_fixes_a_missing_directory(created):
    target, project = created
    (target / "holds").rmdir()
    dry = project.repair(dry_run=True)
    assert (dry.issues_found, dry.issues_fixed, dry.details) == (1, 0, ["missing directory: holds"])
    assert repr(dry) == "RepairReport(found=1, fixed=0)"
    assert not (target / "holds").exists()
    fixed = project.repair()
    assert (fixed.issues_found, fixed.issues_fixed) == (1, 1)
    assert (target / "holds").is_dir()
    clean = project.repair(False)
    assert (clean.issues_found, clean.details) == (0, [])
    for bad in (1, None, "yes"):
        with pytest.raises(TypeError, match="while processing 'dry_run'"):
            project.repair(bad)


def test_shadow_promote_without_shadow_mode(created):
    _, project = created
    with pytest.raises(RuntimeError, match="^constraint violation: cannot promote: shadow mode is not active$"):
        project.shadow_promote()


def test_audit_report_of_a_project(created):
    target, project = created
    assert native.generate_audit_report(project).startswith("# Trust Audit Report")
    project.record_decision("Use SQLite", "small footprint", "architecture")
    report = native.generate_audit_report(project=project)
    assert "Use SQLite" in report and "No decisions recorded." not in report
    with pytest.raises(TypeError, match="while processing 'project'"):
        native.generate_audit_report(str(target))


def test_migrate_project_stamps_once_and_refuses_no_project(created, tmp_path):
    target, project = created
    project.record_decision("d", "r", "testing")
    first = json.loads(native.migrate_project(str(target)))
    assert (first["was_needed"], first["was_successful"], first["anchors_migrated"]) == (True, True, 1)
    assert (target / "chains" / "genesis.json").is_file()
    assert TrustProject.load(str(target)).project_name() == "demo"
    text = native.migrate_project(trust_dir=str(target))
    assert text.startswith('{\n  "was_needed": false,\n')
    assert json.loads(text) == {"was_needed": False, "was_successful": True, "anchors_migrated": 0,
                                "parent_chain_reconstructed": False, "errors": []}
    empty = tmp_path / "empty"
    empty.mkdir()
    with pytest.raises(RuntimeError):
        native.migrate_project(str(empty))


def test_conformance_arguments_and_unloadable_directory(tmp_path):
    with pytest.raises(ValueError) as raised:
        native.run_conformance(str(tmp_path), "Compatible")
    assert all(name in str(raised.value) for name in ("compatible", "conformant", "complete"))
    with pytest.raises(TypeError, match="while processing 'level'"):
        native.run_conformance(str(tmp_path), None)
    with pytest.raises(RuntimeError):
        native.run_conformance(str(tmp_path))


CONFORMANCE_CHILD = """
    import json, sys
    from verided._verided import run_conformance
    try:
        report = run_conformance(sys.argv[1] if len(sys.argv) > 1 else {target!r}{level})
    except RuntimeError as e:
        print(json.dumps({{"error": str(e)}}))
    else:
        print(json.dumps({{"repr": repr(report), "level": report.level, "counts": [report.total, report.passed,
                          report.failed, report.undetermined], "results": report.results()}}))
"""


def conformance_in_child(target: Path, env: dict, level: str = "") -> dict:
    code = CONFORMANCE_CHILD.format(target=str(target), level=f", {level!r}" if level else "")
    done = run_child(code, env)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


def check_report_shape(out: dict):
    total, passed, failed, undetermined = out["counts"]
    assert total == len(out["results"]) == passed + failed + undetermined
    for row in out["results"]:
        assert list(row) == ["name", "passed", "verdict", "message"]
        assert row["passed"] == (row["verdict"] == "passed")
        assert row["verdict"] in ("passed", "failed", "no_basis")
    assert out["repr"] == (f"ConformanceReport(level={out['level']}, passed={passed}/{total}, "
                           f"failed={failed}, undetermined={undetermined})")


def test_conformance_without_a_key_fails_the_signing_tests(created):
    target, _ = created
    authority = (target / "keys" / "authority.pub").read_text()
    out = conformance_in_child(target, {"DRAVEL_AUTHORITY_PUBKEY": authority})
    check_report_shape(out)
    verdicts = {row["name"]: row["verdict"] for row in out["results"]}
    assert verdicts["ATT-MUST-001"] == "failed"
    assert out["level"] == "NotAchieved"


def test_conformance_with_a_key_but_no_trust_root_raises(created):
    target, project = created
    key = project.export_operational_key_hex()
    authority = (target / "keys" / "authority.pub").read_text()
    out = conformance_in_child(target, {"DRAVEL_AUTHORITY_PUBKEY": authority, "DRAVEL_OPERATIONAL_KEY": key})
    assert "no trust root is configured" in out["error"]
    assert key not in out["error"]
    assert list((target / "decisions").iterdir()) == []


def test_conformance_armed_inside_the_trust_root_runs_the_signing_tests(created):
    target, project = created
    key = project.export_operational_key_hex()
    authority = (target / "keys" / "authority.pub").read_text()
    env = {"DRAVEL_AUTHORITY_PUBKEY": authority, "DRAVEL_OPERATIONAL_KEY": key, "DRAVEL_TRUST_DIR": str(target)}
    out = conformance_in_child(target, env, level="complete")
    check_report_shape(out)
    verdicts = {row["name"]: row["verdict"] for row in out["results"]}
    assert verdicts["ATT-MUST-001"] == "passed", out["results"]
    assert out["counts"][0] == 26
    assert list((target / "decisions").glob("*.json"))


def test_a_stale_handle_cannot_jump_two_levels(created):
    target, project = created
    key = project.export_operational_key_hex()
    authority = (target / "keys" / "authority.pub").read_text()
    code = f"""
        from verided._verided import TrustProject
        first, second = TrustProject.load({str(target)!r}), TrustProject.load({str(target)!r})
        for p in (first, second):
            p.set_operational_key_hex({key!r})
        first.transition_posture("restricted", "tighten")
        assert second.posture() is None
        try:
            second.transition_posture("autonomous", "from a stale view")
            raise SystemExit("two-level jump accepted")
        except RuntimeError as e:
            assert str(e) == "invalid posture transition from Restricted to Autonomous", str(e)
        assert TrustProject.load({str(target)!r}).posture() == "Restricted"
    """
    done = run_child(code, {"DRAVEL_TRUST_DIR": str(target), "DRAVEL_AUTHORITY_PUBKEY": authority})
    assert done.returncode == 0, done.stderr
