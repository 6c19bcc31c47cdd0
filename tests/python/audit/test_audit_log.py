import collections.abc
import datetime as dt
import json
import re
import warnings

import pytest

from verided import _verided as v

WS = v.AuditEventType("WorkflowStarted")
DENIED = v.AuditEventType("AccessDenied")


def filled(n):
    log = v.AuditLog()
    for i in range(n):
        log.append(WS if i % 2 == 0 else DENIED, f"user{i % 3}", "act", f"res{i}", "success")
    return log


def test_chain_links_and_records():
    log = v.AuditLog()
    assert (log.len(), len(log), log.is_empty(), log.last_entry(), log.get(0)) == (0, 0, True, None, None)
    assert repr(log) == "AuditLog(entries=0)"
    a = log.append(WS, "alice", "start", "wf:1", "whatever-outcome", {"b": "2", "a": "1"})
    b = log.append(event_type=DENIED, actor="bob", action="read", resource="doc", outcome="denied", metadata=None)
    assert (a.sequence_number, a.prev_hash, len(a.hash)) == (0, "", 64)
    assert (b.sequence_number, b.prev_hash) == (1, a.hash)
    assert list(a.metadata) == ["a", "b"] and b.metadata == {}
    assert a.outcome == "whatever-outcome" and a.event_type == WS
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00", a.timestamp)
    assert repr(b) == "AuditEntry(seq=1, type=AccessDenied, actor=bob, resource=doc)"
    assert [e.hash for e in log.entries()] == [a.hash, b.hash]
    assert log.get(1).hash == log.last_entry().hash == b.hash and log.get(2) is None
    assert repr(log) == "AuditLog(entries=2)" and len(log) == 2

    with pytest.raises(TypeError):
        log.append(WS, "x", "y", "z", "o", {"n": 1})
    with pytest.raises(TypeError):
        log.append(WS, "x", "y", "z", "o", [("k", "v")])
    with pytest.raises(TypeError):
        log.append("WorkflowStarted", "x", "y", "z", "o")
    assert len(log) == 2


def test_verification_verdicts():
    empty = v.AuditLog()
    for verdict in (empty.verify_chain(), empty.verify_range(5, 1)):
        assert (verdict.status, verdict.is_verified, verdict.is_not_determined, verdict.entries_checked) == \
            ("not_determined", False, True, None)
        assert bool(verdict) is False and repr(verdict) == "ChainVerificationResult(status=not_determined)"
    with pytest.warns(DeprecationWarning, match="NOTHING WAS WALKED"):
        assert empty.verify_chain().valid is False

    log = filled(10)
    ok = log.verify_chain()
    assert (ok.status, ok.entries_checked, ok.error_message, ok.first_invalid_sequence) == ("verified", 10, None, None)
    assert bool(ok) and repr(ok) == "ChainVerificationResult(status=verified, entries_checked=10)"
    assert not hasattr(ok, "__len__")  # truth comes from __bool__, not from a length
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert ok.valid is True
    deprecations = [w for w in caught if issubclass(w.category, DeprecationWarning)]
    assert deprecations and "NOTHING WAS WALKED" not in str(deprecations[0].message)
    assert log.verify_range(3, 5).entries_checked == 3

    cases = [((0, 10), "Invalid range: start=0, end=10, log length=10"),
             ((2, 1), "Invalid range: start=2, end=1, log length=10")]
    for (s, e), text in cases:
        bad = log.verify_range(s, e)
        assert (bad.status, bad.entries_checked, bad.first_invalid_sequence, bad.error_message) == ("failed", 0, s, text)
        assert bool(bad) is False
    with pytest.raises(OverflowError):
        log.verify_range(-1, 2)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            ok.valid


def test_retention_holds_and_report():
    log = filled(6)
    hold = v.LegalHold("h1", "litigation", 0, 1)
    assert repr(v.LegalHold("h1", "litigation", 10, 5)) == "LegalHold(id=h1, range=(10, 5), reason=litigation)"
    log.add_legal_hold(hold)
    log.add_legal_hold(v.LegalHold("h2", "dup", 3, 3))
    log.add_legal_hold(v.LegalHold("h2", "dup", 4, 4))
    assert [h.hold_id for h in log.legal_holds()] == ["h1", "h2", "h2"]
    log.remove_legal_hold("h2")
    log.remove_legal_hold("no-such-hold")
    assert [h.hold_id for h in log.legal_holds()] == ["h1"]

    delete = v.AuditRetentionAction("delete")
    policy = v.AuditRetentionPolicy(WS, 0, delete)
    assert policy.max_age_secs == 0.0
    removed = log.apply_retention([policy])
    assert [e.sequence_number for e in removed] == [2, 4]  # 0 is held; only WorkflowStarted entries age out
    assert log.apply_retention([]) == [] and log.apply_retention(()) == []

    class Unsized(collections.abc.Sequence):  # iterated whole; its failing length is a hint
        __len__ = lambda self: 1 // 0
        __getitem__ = lambda self, i: 1 // 0
        __iter__ = lambda self: iter([policy])
    assert log.apply_retention(Unsized()) == []
    last = log.last_entry()
    nxt = log.append(WS, "x", "y", "z", "o")
    assert (nxt.sequence_number, nxt.prev_hash) == (6, last.hash)  # numbering and chaining continue
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        log.apply_retention("policy")
    with pytest.raises(TypeError):
        log.apply_retention([policy, "x"])

    report = log.generate_report("2000-01-01T00:00:00Z", "2100-01-01 00:00:00+01:00")
    assert report.total_entries == 5 and report.legal_holds_active == 1
    assert report.violation_count == 3 and report.event_summary == {"AccessDenied": 3, "WorkflowStarted": 2}
    assert sum(report.actor_summary.values()) == 5
    doc = json.loads(report.to_json())
    assert list(doc) == ["generated_at", "period_start", "period_end", "total_entries", "chain_verification",
                         "event_summary", "actor_summary", "violation_count", "legal_holds_active"]
    assert doc["period_start"] == "2000-01-01T00:00:00Z"
    # Bounds beyond what the clock holds take in everything on their side.
    assert log.generate_report("0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z").total_entries == 5
    for bad, text in [("2026-01-15", "invalid start_iso timestamp: "), ("garbage", "invalid start_iso timestamp: ")]:
        with pytest.raises(ValueError, match=text):
            log.generate_report(bad, "2100-01-01T00:00:00Z")
    with pytest.raises(ValueError, match="invalid end_iso timestamp: "):
        log.generate_report("2000-01-01T00:00:00Z", "nope")

    empty = v.AuditLog().generate_report("2000-01-01T00:00:00Z", "2100-01-01T00:00:00Z")
    assert repr(empty) == "ComplianceReport(total_entries=0, chain_status=not_determined, violations=0)"
    assert empty.chain_is_verified is False
    assert json.loads(empty.to_json())["chain_verification"] == {"status": "not_determined"}


def test_period_bounds_are_start_inclusive_end_exclusive():
    log = v.AuditLog()
    e = log.append(WS, "a", "b", "c", "d")
    at = e.timestamp
    assert log.generate_report(at, "2100-01-01T00:00:00Z").total_entries == 1
    assert log.generate_report("2000-01-01T00:00:00Z", at).total_entries == 0


def test_record_classes():
    assert v.AuditEventType("WorkflowStarted") == v.AuditEventType("WorkflowStarted")
    lower = v.AuditEventType("workflowstarted")
    assert lower.name == "Custom(workflowstarted)"
    assert repr(v.AuditEventType("")) == "AuditEventType(Custom())"
    assert v.AuditEventType.custom("WorkflowStarted") != WS

    archive = v.AuditRetentionAction("archive")
    assert archive == v.AuditRetentionAction("archive") and not (archive != v.AuditRetentionAction("archive"))
    assert (archive == "archive") is False and (archive != "archive") is True
    with pytest.raises(TypeError):
        archive < archive
    assert repr(v.AuditRetentionAction("delete")) == "RetentionAction(delete)"
    with pytest.raises(ValueError, match='got "Archive"$'):
        v.AuditRetentionAction("Archive")

    policy = v.AuditRetentionPolicy(v.AuditEventType("ResourceDeleted"), 86400.0, v.AuditRetentionAction("delete"))
    assert repr(policy) == "RetentionPolicy(event_type=ResourceDeleted, max_age_secs=86400, action=delete)"
    with pytest.raises(ValueError, match=r"max_age_secs must be a finite.*\(got -1\)$"):
        v.AuditRetentionPolicy(WS, -1, archive)
    with pytest.raises(TypeError):
        v.AuditRetentionPolicy(WS, 1.0, "delete")
    with pytest.raises(OverflowError):
        v.LegalHold("h", "r", -1, 2)
    for cls in (v.AuditEntry, v.AuditComplianceReport, v.ChainVerificationResult):
        with pytest.raises(TypeError):
            cls()
    hold = v.LegalHold("h", "r", 1, 2)
    assert dt.datetime.fromisoformat(hold.created_at).tzinfo is not None


@pytest.mark.parametrize("attribute, doc", [
    (v.LegalHold.start_seq, "Start of the sequence range (inclusive)."),
    (v.LegalHold.end_seq, "End of the sequence range (inclusive)."),
    (v.LegalHold.created_at, "ISO 8601 timestamp when the hold was created."),
    (v.AuditEntry.prev_hash, "Hex-encoded SHA-256 hash of the preceding entry."),
])
def test_field_docstrings(attribute, doc):
    assert attribute.__doc__ == doc
