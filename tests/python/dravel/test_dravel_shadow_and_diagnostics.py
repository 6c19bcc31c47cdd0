"""TrustProject shadow mode from Python, check records and the constraint analysis."""

import pytest

from verided._verided import (ActionResult, CheckRecord, ConstraintDiagnostics, ConstraintEnvelope, HeldBehavior,
                              PostureTransitionRequest, ShadowRecord, ShadowReport, TrustProject, VerificationIssue,
                              VerificationReport, analyze_constraints)


def envelope(blocked=(), cost_per_action=None):
    env = ConstraintEnvelope()
    env.set_blocked_actions(list(blocked))
    if cost_per_action is not None:
        env.set_max_cost_per_action(cost_per_action)
    return env


@pytest.fixture
def guarded(tmp_path):
    target = tmp_path / "proj"
    return target, TrustProject.create(str(target), "demo", "alice", envelope(["deploy"]))


def test_shadow_round_trip_records_pairs_and_anchors(guarded):
    target, project = guarded
    assert (project.is_shadow_active(), project.shadow_report(), project.shadow_records()) == (False, None, [])
    assert project.disable_shadow() is None
    before = len(list((target / "anchors").glob("*.json")))
    candidate = envelope(["deploy", "delete"])
    project.enable_shadow(candidate)
    candidate.set_blocked_actions([])  # the project holds its own copy
    assert project.is_shadow_active() and (target / "shadow").is_dir()
    assert [project.shadow_check(a) for a in ("deploy", "delete", "read")] == ["blocked", "auto_approved",
                                                                              "auto_approved"]
    records = project.shadow_records()
    assert all(isinstance(r, ShadowRecord) for r in records)
    assert [(r.action, r.production_verdict, r.candidate_verdict, r.divergent) for r in records] == [
        ("deploy", "blocked", "blocked", False), ("delete", "auto_approved", "blocked", True),
        ("read", "auto_approved", "auto_approved", False)]
    live = project.shadow_report()
    assert isinstance(live, ShadowReport) and (live.total_evaluated, live.divergent_count) == (3, 1)
    final = project.disable_shadow()
    assert (final.total_evaluated, final.divergent_count) == (3, 1)
    assert not project.is_shadow_active() and not (target / "shadow").exists()
    assert (project.shadow_report(), project.shadow_records(), project.disable_shadow()) == (None, [], None)
    assert len(list((target / "anchors").glob("*.json"))) == before + 2


@pytest.mark.parametrize(
    "make_project, candidate, error, text",
    [
        ("bare", envelope(["deploy"]), RuntimeError,
         "^constraint violation: cannot enable shadow mode: no production constraint envelope configured$"),
        ("guarded", envelope([]), RuntimeError,
         "^constraint violation: candidate envelope must be tighter than or equal to production envelope$"),
        ("guarded", None, TypeError, None),
        ("guarded", "deploy", TypeError, None),
    ],
)
def test_enable_shadow_refusals(tmp_path, make_project, candidate, error, text):
    env = envelope(["deploy"]) if make_project == "guarded" else None
    project = TrustProject.create(str(tmp_path / "proj"), "demo", "alice", env)
    with pytest.raises(error, match=text) as raised:
        project.enable_shadow(candidate)
    if error is TypeError:
        assert "while processing 'candidate_envelope'" in "".join(getattr(raised.value, "__notes__", []))
    assert not project.is_shadow_active()


def test_shadow_survives_a_reload_and_an_unarmed_handle_cannot_disable_it(guarded, monkeypatch):
    target, project = guarded
    project.enable_shadow(envelope(["deploy", "delete"]))
    monkeypatch.setenv("DRAVEL_AUTHORITY_PUBKEY", (target / "keys" / "authority.pub").read_text().strip())
    loaded = TrustProject.load(str(target))
    assert loaded.is_shadow_active()
    assert loaded.shadow_check("delete") == "auto_approved"
    with pytest.raises(RuntimeError, match="^key not found: cannot disable shadow mode: the OPERATIONAL signing key"):
        loaded.disable_shadow()
    assert loaded.is_shadow_active() and (target / "shadow").is_dir()


@pytest.mark.parametrize(
    "args, rep",
    [
        (("deploy", "blocked"), "CheckRecord(action='deploy', verdict='blocked', dim=None)"),
        (("deploy", "held", "operational"), "CheckRecord(action='deploy', verdict='held', dim=Some(\"operational\"))"),
    ],
)
def test_check_record_reads_back(args, rep):
    record = CheckRecord(*args)
    assert repr(record) == rep
    assert (record.action, record.verdict, record.dimension_triggered) == (args + (None,))[:3]
    assert record.timestamp.endswith("+00:00") and "T" in record.timestamp
    with pytest.raises(AttributeError):
        record.verdict = "flagged"


@pytest.mark.parametrize("verdict, error", [("Blocked", ValueError), ("approved", ValueError), (" held", ValueError),
                                            ('held"', ValueError), (None, TypeError), (3, TypeError)])
def test_check_record_refuses_unknown_verdicts(verdict, error):
    with pytest.raises(error) as raised:
        CheckRecord("deploy", verdict)
    if verdict == "approved":
        assert str(raised.value) == ("unknown variant `approved`, expected one of `auto_approved`, `flagged`, "
                                     "`held`, `blocked` at line 1 column 10")


def test_diagnostics_without_history():
    diag = analyze_constraints(envelope(["deploy"], cost_per_action=5.0), [])
    assert isinstance(diag, ConstraintDiagnostics)
    assert diag.utilization() == dict.fromkeys(
        ["operational", "data_access", "financial", "temporal", "communication"], 0.0)
    assert (diag.quality_score, diag.quality_level, diag.boundary_pressure) == (80, "well_tuned", [])
    assert diag.uncovered_dimensions == ["financial", "operational"]
    assert [s.split(" dimension")[0] for s in diag.suggestions] == ["The financial", "The operational"]
    assert repr(diag) == "ConstraintDiagnostics(quality_score=80, level='well_tuned', pressure=0, uncovered=2)"
    with pytest.raises(TypeError):
        ConstraintDiagnostics()


def test_diagnostics_under_pressure_and_markdown():
    history = [CheckRecord("deploy", "blocked", "operational") for _ in range(10)]
    diag = analyze_constraints(envelope(["deploy"]), history)
    assert diag.utilization()["operational"] == 1.0
    assert (diag.boundary_pressure, diag.uncovered_dimensions, diag.quality_score) == (["operational"], [], 85)
    text = diag.to_markdown()
    assert text.startswith("### Constraint Diagnostics\n\n**Quality Score**: 85/100 (WellTuned)\n\n")
    assert "| operational | 100.0% |\n" in text and "#### Boundary Pressure\n\n- **operational**: utilization >80%\n" in text
    assert text.endswith("\n\n") and "#### Uncovered Dimensions" not in text


@pytest.mark.parametrize("history", ["deploy", [CheckRecord("a", "held"), "not a record"], 5])
def test_analyze_refuses_anything_but_check_records(history):
    with pytest.raises(TypeError):
        analyze_constraints(envelope(["deploy"]), history)
    with pytest.raises(TypeError):
        analyze_constraints("envelope", [])


@pytest.mark.parametrize(
    "kwargs, rep",
    [
        ({}, "HeldBehavior(wait=true, timeout=None, notify=true)"),
        ({"wait_for_approval": False, "timeout_seconds": 30}, "HeldBehavior(wait=false, timeout=Some(30), notify=true)"),
        ({"timeout_seconds": 2**64 - 1, "notify_delegates": False},
         f"HeldBehavior(wait=true, timeout=Some({2**64 - 1}), notify=false)"),
    ],
)
def test_held_behavior_values(kwargs, rep):
    held = HeldBehavior(**kwargs)
    assert repr(held) == rep
    assert held.timeout_seconds == kwargs.get("timeout_seconds")
    assert held.wait_for_approval is kwargs.get("wait_for_approval", True)
    with pytest.raises(AttributeError):
        held.timeout_seconds = 1


@pytest.mark.parametrize(
    "kwargs, error, name",
    [
        ({"timeout_seconds": -1}, OverflowError, "timeout_seconds"),
        ({"timeout_seconds": 2**64}, OverflowError, "timeout_seconds"),
        ({"wait_for_approval": 1}, TypeError, "wait_for_approval"),
        ({"notify_delegates": None}, TypeError, "notify_delegates"),
    ],
)
def test_held_behavior_refusals(kwargs, error, name):
    with pytest.raises(error) as raised:
        HeldBehavior(**kwargs)
    assert f"while processing '{name}'" in "".join(getattr(raised.value, "__notes__", []))


def test_posture_transition_request_keeps_texts_as_given():
    request = PostureTransitionRequest("", "because")
    assert (request.target_posture, request.reason) == ("", "because")
    assert repr(request) == "PostureTransitionRequest(target='', reason='because')"
    with pytest.raises(TypeError):
        PostureTransitionRequest("full", None)


def test_action_result_keeps_parsed_details():
    result = ActionResult(True, "done", "held", '{ "b": [1, 2.5], "a": {"z": null, "y": "t"} }')
    assert result.details == '{"a":{"y":"t","z":null},"b":[1,2.5]}'
    assert (result.success, result.message, result.verdict) == (True, "done", "held")
    assert repr(result) == "ActionResult(success=true, verdict='held', message='done')"
    assert ActionResult(False, "no", "blocked").details is None
    assert ActionResult(False, "no", "blocked", '"text"').details == '"text"'


@pytest.mark.parametrize(
    "args, error, text",
    [
        ((True, "m", "held", "{not json"), ValueError, " at line 1 column "),
        ((True, "m", "Held"), ValueError, "unknown variant `Held`"),
        ((1, "m", "held"), TypeError, None),
        ((True, "m", "held", 3), TypeError, None),
    ],
)
def test_action_result_refusals(args, error, text):
    with pytest.raises(error) as raised:
        ActionResult(*args)
    if text:
        assert text in str(raised.value)


def test_verify_reports_a_clean_project_then_missing_anchors(guarded):
    target, project = guarded
    project.record_decision("Use SQLite", "small", "architecture")
    clean = project.verify()
    assert isinstance(clean, VerificationReport) and clean.is_valid and clean.issues == []
    assert (clean.decisions_checked, clean.milestones_checked) == (1, 0)
    assert repr(clean).startswith("VerificationReport(valid=true, issues=0, decisions=1, milestones=0, anchors=")
    for anchor in (target / "anchors").glob("*.json"):
        anchor.unlink()
    report = project.verify()
    kinds = {(i.issue_type, i.severity) for i in report.issues}
    assert ("missing_anchor", "medium") in kinds
    issue = next(i for i in report.issues if i.issue_type == "missing_anchor")
    assert isinstance(issue, VerificationIssue) and issue.description
    assert repr(issue).startswith("VerificationIssue(severity='medium', type='missing_anchor', desc='")
    with pytest.raises(TypeError):
        VerificationReport()


def test_tampered_decision_is_a_high_issue(guarded):
    target, project = guarded
    project.record_decision("Use SQLite", "small", "architecture")
    [decision] = list((target / "decisions").glob("*.json"))
    decision.write_text(decision.read_text().replace("Use SQLite", "Use Oracle"))
    report = project.verify()
    assert not report.is_valid
    assert "high" in {i.severity for i in report.issues}


def test_project_repr_and_method_table(guarded):
    target, project = guarded
    assert repr(project) == f"TrustProject(dir='{target}', name='demo', author='alice')"
    firsts = {name: getattr(TrustProject, name).__doc__.split("\n--\n\n")[-1].splitlines()[0]
              for name in ("verify", "disable_shadow", "is_shadow_active", "shadow_report", "shadow_records",
                           "enable_shadow", "export_operational_key_hex", "resolve_operational_key_from_env")}
    assert firsts == {
        "verify": "Verify the integrity of the trust project.",
        "disable_shadow": "Disable shadow mode and return the final shadow report.",
        "is_shadow_active": "Check whether shadow mode is currently active.",
        "shadow_report": "Get the current shadow report.",
        "shadow_records": "Get a snapshot of shadow evaluation records.",
        "enable_shadow": "Enable shadow mode with a candidate constraint envelope.",
        "export_operational_key_hex": "Hand back the OPERATIONAL private signing key of a JUST-CREATED project.",
        "resolve_operational_key_from_env": "Supply the OPERATIONAL signing key from the launch-injected pin.",
    }
    assert TrustProject.enable_shadow.__text_signature__ == "($self, candidate_envelope)"


def test_a_missing_parent_anchor_breaks_the_chain(guarded):
    target, project = guarded
    first = project.record_milestone("1", "one")
    project.record_milestone("2", "two")
    (target / "anchors" / f"{first}.json").unlink()
    report = project.verify()
    broken = [i for i in report.issues if i.issue_type == "broken_parent_chain"]
    assert len(broken) == 1 and broken[0].severity == "high" and broken[0].file is None
    assert first in broken[0].description
    assert not report.is_valid
    assert repr(report).startswith(f"VerificationReport(valid=false, issues={len(report.issues)}, ")


@pytest.mark.parametrize("pressured, score, level, uncovered", [
    (0, 50, "needs_attention", 5),
    (10, 45, "major_issues", 4),
])
def test_diagnostics_over_all_five_configured_dimensions(pressured, score, level, uncovered):
    env = envelope(["deploy"], cost_per_action=1.0)
    env.set_blocked_paths(["/etc"])
    env.set_max_session_hours(8.0)
    env.set_blocked_channels(["sms"])
    diag = analyze_constraints(env, [CheckRecord("deploy", "blocked", "operational") for _ in range(pressured)])
    assert (diag.quality_score, diag.quality_level, len(diag.uncovered_dimensions)) == (score, level, uncovered)
    assert diag.uncovered_dimensions == sorted(diag.uncovered_dimensions)
    text = diag.to_markdown()
    assert ("#### Uncovered Dimensions\n\n- **communication**: configured but never triggered\n" in text)
    assert text.endswith("\n\n") and "#### Suggestions\n\n- " in text
