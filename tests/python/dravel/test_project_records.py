"""The trust project's record classes from Python: manifest, decision, milestone and anchor
records, the mirror records with their aggregate and competency map, hold and delegate
records, and audit sessions with their file changes. No module method hands out the record
classes, so `_draveltest` reads real record files of a project into them."""

import hashlib
import json
import os
import subprocess

import pytest

import _draveltest as t
import verided._verided as native
from verided._verided import AuditSession, DelegationManager, HoldManager, MirrorManager, TrustProject


def canonical_hash(value):
    text = json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True)
    return hashlib.sha256(text.encode()).hexdigest()


def only_file(directory):
    [path] = list(directory.glob("*.json"))
    return path


@pytest.fixture
def project(tmp_path):
    target = tmp_path / "proj"
    handle = TrustProject.create(str(target), "demo", "alice")
    return target, handle


def test_recorded_decisions_milestones_anchors_and_manifest(project):
    target, handle = project
    first = handle.record_decision("Try a spike", "learn fast", "spike")
    second = handle.record_milestone("1.0.0", "first release")

    decision = t.decision(str(only_file(target / "decisions")))
    assert (decision.decision_type, decision.confidence, decision.alternatives) == ("spike", None, [])
    assert (decision.review_requirement, decision.rationale) == ("standard", "learn fast")
    assert repr(decision) == f"DecisionRecord(id='{decision.id}', type='spike', decision='Try a spike')"

    milestone = t.milestone(str(only_file(target / "milestones")))
    assert (milestone.file_path, milestone.file_hash) == (None, None)
    assert repr(milestone) == f"MilestoneRecord(id='{milestone.id}', version='1.0.0', desc='first release')"

    anchors = {a.anchor_id: a for a in map(t.anchor, map(str, (target / "anchors").glob("*.json")))}
    root, tip = anchors[first], anchors[second]
    assert (root.parent_anchor_id, tip.parent_anchor_id) == (None, first)
    assert (root.anchor_type, root.record_id, root.record_hash) == ("decision", decision.id, decision.content_hash())
    assert (tip.anchor_type, tip.record_hash) == ("milestone", milestone.content_hash())
    assert len(root.signature) == 128 and int(root.signature, 16) >= 0
    assert repr(root) == f"AnchorRecord(id='{first}', type='decision', record_id='{decision.id}')"

    manifest = t.manifest(str(target / "manifest.json"))
    counts = (manifest.decision_count, manifest.milestone_count, manifest.anchor_count, manifest.last_anchor_id)
    assert counts == (1, 1, 2, second)
    assert (manifest.project_name, manifest.author, manifest.trust_posture) == ("demo", "alice", None)
    assert repr(manifest) == "ProjectManifest(name='demo', author='alice', decisions=1, milestones=1, anchors=2)"
    assert manifest.created_at.endswith("+00:00")


@pytest.mark.parametrize(
    "stored, shown",
    [
        ("2025-01-02T03:04:05Z", "2025-01-02T03:04:05+00:00"),
        ("2025-01-02T03:04:05.12Z", "2025-01-02T03:04:05.120+00:00"),
        ("2025-01-02T03:04:05.000100Z", "2025-01-02T03:04:05.000100+00:00"),
        ("2025-01-02T03:04:05.123456789Z", "2025-01-02T03:04:05.123456789+00:00"),
        ("2025-01-02T05:04:05+02:00", "2025-01-02T03:04:05+00:00"),
    ],
)
def test_times_read_in_utc_with_only_the_needed_fraction(tmp_path, stored, shown):
    path = tmp_path / "ms.json"
    path.write_text(json.dumps({"id": "ms-1", "version": "1", "description": "d", "file_path": "a.txt",
                                "file_hash": "ab", "created_at": stored}))
    milestone = t.milestone(str(path))
    assert milestone.created_at == shown
    assert (milestone.file_path, milestone.file_hash) == ("a.txt", "ab")


def test_mirror_records_keep_every_field_and_hash_their_content(tmp_path):
    mirror = MirrorManager(str(tmp_path))
    mirror.record_execution("review", "ok", "ethical_judgment", notes="n")
    mirror.record_intervention("stopped", "late", "contextual_wisdom")
    mirror.record_escalation("unclear", "lead")
    mirror.record_escalation("known", "lead", resolution="fixed")

    records = t.mirror_records(str(tmp_path))
    assert (records.total, repr(records)) == (4, "MirrorRecords(executions=1, escalations=2, interventions=1)")
    [execution], [intervention] = records.executions, records.interventions
    assert (execution.action, execution.outcome, execution.competency_category, execution.notes) == \
        ("review", "ok", "ethical_judgment", "n")
    assert repr(execution) == f"ExecutionRecord(id='{execution.id}', action='review', competency='ethical_judgment')"
    assert (intervention.context, intervention.outcome) == ("late", None)
    assert repr(intervention) == \
        f"InterventionRecord(id='{intervention.id}', action='stopped', competency='contextual_wisdom')"
    assert records.executions is not records.executions

    escalations = {e.reason: e for e in records.escalations}
    for reason, resolution in (("unclear", None), ("known", "fixed")):
        escalation = escalations[reason]
        assert escalation.id.startswith("esc-") and escalation.resolution == resolution
        assert repr(escalation) == f"EscalationRecord(id='{escalation.id}', reason='{reason}', escalated_to='lead')"
        stored = json.loads((tmp_path / "mirror" / "escalation" / f"{escalation.id}.json").read_text())
        assert escalation.content_hash() == canonical_hash(
            {k: stored[k] for k in ("id", "reason", "resolution", "escalated_to", "created_at")})
    assert escalations["unclear"].content_hash() != escalations["known"].content_hash()


def record_all(mirror, executions=(), interventions=(), escalations=0):
    for category in executions:
        mirror.record_execution("act", "ok", category)
    for category in interventions:
        mirror.record_intervention("step", "ctx", category)
    for i in range(escalations):
        mirror.record_escalation(f"why {i}", "lead")


@pytest.mark.parametrize(
    "recorded, distribution, dominant, shown, markdown",
    [
        ({}, {}, None, "CompetencyMap(total=0, dominant=None, autonomy_rate=0.00)",
         "### Competency Distribution\n\nNo records to analyze.\n"),
        ({"executions": ["ethical_judgment"] * 3, "interventions": ["contextual_wisdom"], "escalations": 1},
         {"ethical_judgment": 3, "contextual_wisdom": 1}, "ethical_judgment",
         'CompetencyMap(total=5, dominant=Some("ethical_judgment"), autonomy_rate=0.60)',
         "### Competency Distribution\n\n| Category | Count | Percentage |\n|----------|------:|----------:|\n"
         "| ContextualWisdom | 1 | 20.0% |\n| EthicalJudgment | 3 | 60.0% |\n\n"
         "**Dominant category**: EthicalJudgment\n\n**AI autonomy rate**: 60.0%\n"),
        ({"executions": ["creative_synthesis"], "interventions": ["cultural_navigation"]},
         {"creative_synthesis": 1, "cultural_navigation": 1}, None,
         "CompetencyMap(total=2, dominant=None, autonomy_rate=0.50)",
         "### Competency Distribution\n\n| Category | Count | Percentage |\n|----------|------:|----------:|\n"
         "| CreativeSynthesis | 1 | 50.0% |\n| CulturalNavigation | 1 | 50.0% |\n\n"
         "**Dominant category**: none (tied or empty)\n\n**AI autonomy rate**: 50.0%\n"),
        ({"escalations": 3}, {}, None, "CompetencyMap(total=3, dominant=None, autonomy_rate=0.00)",
         "### Competency Distribution\n\n| Category | Count | Percentage |\n|----------|------:|----------:|\n\n"
         "**Dominant category**: none (tied or empty)\n\n**AI autonomy rate**: 0.0%\n"),
        ({"executions": ["emotional_intelligence"] * 2, "interventions": ["relationship_capital"]},
         {"emotional_intelligence": 2, "relationship_capital": 1}, "emotional_intelligence",
         'CompetencyMap(total=3, dominant=Some("emotional_intelligence"), autonomy_rate=0.67)',
         "### Competency Distribution\n\n| Category | Count | Percentage |\n|----------|------:|----------:|\n"
         "| EmotionalIntelligence | 2 | 66.7% |\n| RelationshipCapital | 1 | 33.3% |\n\n"
         "**Dominant category**: EmotionalIntelligence\n\n**AI autonomy rate**: 66.7%\n"),
    ],
)
def test_competency_map(tmp_path, recorded, distribution, dominant, shown, markdown):
    record_all(MirrorManager(str(tmp_path)), **recorded)
    competency = t.competency_map(str(tmp_path))
    assert competency.distribution() == distribution
    assert competency.dominant_category == dominant
    assert repr(competency) == shown
    assert competency.to_markdown() == markdown
    executions = len(recorded.get("executions", []))
    assert competency.total_records == executions + len(recorded.get("interventions", [])) + \
        recorded.get("escalations", 0)
    assert competency.ai_autonomy_rate == (executions / competency.total_records if competency.total_records else 0.0)


def test_hold_and_delegate_records(tmp_path):
    holds = HoldManager.load(str(tmp_path))
    delegates = DelegationManager.load(str(tmp_path))
    delegates.add_delegate("del-root", "Root", ["operational", "data_access"])
    delegates.sub_delegate("del-root", "del-kid", "Kid", ["operational"])
    hold_id = holds.create("deploy", "operational", "needs review")

    hold = holds.get(hold_id)
    assert (hold.status, hold.resource, hold.resolved_by, hold.resolved_reason) == ("pending", None, None, None)
    assert repr(hold) == f"HoldRecord(id='{hold_id}', action='deploy', status='pending')"
    holds.resolve(hold_id, "del-kid", False, reason="not now", delegation_manager=delegates)
    hold = holds.get(hold_id)
    assert (hold.status, hold.resolved_by, hold.resolved_reason) == ("denied", "del-kid", "not now")
    assert repr(holds.list_all()[0]).endswith("status='denied')")

    root, kid = delegates.get("del-root"), delegates.get("del-kid")
    assert (root.parent_id, root.depth, kid.parent_id, kid.depth) == (None, 0, "del-root", 1)
    assert repr(root) == "Delegate(id='del-root', name='Root', status='active', depth=0)"
    assert root.dimensions == ["operational", "data_access"] and root.dimensions is not root.dimensions
    delegates.revoke("del-root", "done")
    revoked = delegates.get("del-kid")
    assert revoked.status == "revoked" and repr(revoked) == "Delegate(id='del-kid', name='Kid', status='revoked', depth=1)"


def test_audit_session_face_and_changes(tmp_path):
    (tmp_path / "a.txt").write_text("one")
    (tmp_path / "b.txt").write_text("two")
    session = AuditSession.start(str(tmp_path))
    assert (session.git_head, session.file_count, session.end_time) == (None, 2, None)
    assert repr(session) == f"AuditSession(id='{session.session_id}', files=2, ended=false)"
    assert session.start_time.endswith("+00:00")

    (tmp_path / "a.txt").write_text("uno")
    (tmp_path / "b.txt").unlink()
    (tmp_path / b"\xffnew.txt".decode("utf-8", "surrogateescape")).write_bytes(b"")
    changes = {c.change_type: c for c in session.compute_diff()}
    assert repr(changes["modified"]) == f"FileChange(type='modified', path='{tmp_path / 'a.txt'}')"
    assert changes["modified"].old_hash == hashlib.sha256(b"one").hexdigest()
    assert changes["modified"].new_hash == hashlib.sha256(b"uno").hexdigest()
    assert (changes["deleted"].old_hash, changes["deleted"].new_hash) == (None, None)
    assert changes["added"].path == str(tmp_path / "\ufffdnew.txt")

    session.end()
    assert repr(session).endswith(", files=2, ended=true)") and session.end_time.endswith("+00:00")
    assert session.file_count == 2


def test_audit_session_reads_the_head_commit(tmp_path):
    env = {**os.environ, "GIT_AUTHOR_NAME": "a", "GIT_AUTHOR_EMAIL": "a@b", "GIT_COMMITTER_NAME": "a",
           "GIT_COMMITTER_EMAIL": "a@b", "GIT_CONFIG_GLOBAL": os.devnull, "GIT_CONFIG_NOSYSTEM": "1"}
    (tmp_path / "f.txt").write_text("x")
    for args in (["init", "-q"], ["add", "f.txt"], ["commit", "-q", "-m", "m"]):
        subprocess.run(["git", *args], cwd=tmp_path, env=env, check=True)
    head = subprocess.run(["git", "rev-parse", "HEAD"], cwd=tmp_path, env=env, check=True,
                          capture_output=True, text=True).stdout.strip()
    assert AuditSession.start(str(tmp_path)).git_head == head


CLASS_DOCS = {
    "ProjectManifest": "Central bookkeeping structure for a trust project.",
    "AnchorRecord": "An audit anchor -- a signed checkpoint in the trust chain.",
    "EscalationRecord": "A mirror record for an escalation event.",
    "MirrorRecords": "Aggregated mirror records from all three categories.",
    "CompetencyMap": "Distribution of human competency categories across mirror records.",
    "HoldRecord": "A hold record.",
    "Delegate": "A delegate record.",
    "FileChange": "A filesystem change detected between snapshot and current state.",
}
ATTRIBUTES = {
    "ProjectManifest": ["project_name", "author", "created_at", "updated_at", "version", "decision_count",
                        "milestone_count", "anchor_count", "last_anchor_id", "trust_posture"],
    "AnchorRecord": ["anchor_id", "anchor_type", "parent_anchor_id", "record_id", "record_hash", "signature",
                     "created_at"],
    "EscalationRecord": ["id", "reason", "resolution", "escalated_to", "created_at"],
    "MirrorRecords": ["executions", "escalations", "interventions", "total"],
    "CompetencyMap": ["total_records", "dominant_category", "ai_autonomy_rate"],
    "HoldRecord": ["hold_id", "action", "dimension", "reason", "status", "resource", "resolved_by",
                   "resolved_reason"],
    "Delegate": ["delegate_id", "name", "dimensions", "depth", "status", "parent_id"],
    "AuditSession": ["session_id", "start_time", "end_time", "git_head", "file_count"],
    "FileChange": ["change_type", "path", "old_hash", "new_hash"],
}


@pytest.mark.parametrize("name", sorted(ATTRIBUTES))
def test_class_face(name):
    cls = getattr(native, name)
    assert name in native.__all__
    if name in CLASS_DOCS:
        assert cls.__doc__ == CLASS_DOCS[name]
    properties = [k for k, v in vars(cls).items() if isinstance(v, property) or type(v).__name__ == "getset_descriptor"]
    assert sorted(properties) == sorted(ATTRIBUTES[name])
    with pytest.raises(TypeError):
        cls()


def test_method_signatures_and_docstrings():
    assert native.EscalationRecord.content_hash.__text_signature__ == "($self)"
    assert native.CompetencyMap.distribution.__doc__.endswith(
        "Distribution as a dict with competency categories as keys and counts as values.")
    assert native.CompetencyMap.to_markdown.__text_signature__ == "($self)"
    assert native.ProjectManifest.last_anchor_id.__doc__.startswith("ID of the last anchor, if any.\n\n")
    assert "manifest_tip_mismatch" in native.ProjectManifest.last_anchor_id.__doc__
    assert native.AuditSession.git_head.__doc__ == "Git HEAD commit hash at session start, if available."
    assert native.MirrorManager.__text_signature__ == "(trust_dir)"
    assert 'DelegationManager.load("/tmp/my-project")' in native.DelegationManager.__doc__
    assert 'mgr.revoke("del-abc123", "no longer needed")' in native.DelegationManager.__doc__


def test_mirror_manager_takes_a_text_path_and_touches_nothing(tmp_path):
    missing = tmp_path / "missing"
    MirrorManager(str(missing))
    assert not missing.exists()
    with pytest.raises(TypeError) as raised:
        MirrorManager(5)
    assert "while processing 'trust_dir'" in raised.value.__notes__
