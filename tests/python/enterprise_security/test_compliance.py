"""The compliance manager: framework names, the context, built-in catalogues, and rules
written in Python that raise or return junk."""

import pytest

from verided import ComplianceManager

ALL_ON = {key: True for key in (
    "encryption_at_rest", "encryption_in_transit", "audit_logging_enabled", "access_control_enabled",
    "data_deletion_capable", "data_retention_configured", "consent_tracking_enabled", "change_management_enabled",
    "incident_response_configured", "minimum_necessary_access", "breach_notification_ready",
    "network_segmentation", "vulnerability_management", "phi_access_controls", "cardholder_data_encrypted",
    "cardholder_access_restricted")}


@pytest.mark.parametrize("name, text, rules", [
    ("GDPR", "gdpr", 7), ("soc2", "soc2", 5), ("Hipaa", "hipaa", 5), ("PCI-DSS", "pcidss", 5),
    ("pci_dss", "pcidss", 5), ("Internal", "Internal", 0),
])
def test_framework_names_and_catalogues(name, text, rules):
    manager = ComplianceManager()
    manager.add_framework(name)
    assert manager.list_frameworks() == [text] and manager.rule_count() == rules
    report = manager.evaluate(name)
    assert report["framework"] == text and len(report["findings"]) == rules
    assert list(report) == ["framework", "timestamp", "overall_status", "pass_count", "fail_count",
                            "warning_count", "findings"]


def test_context_decides_the_catalogue():
    manager = ComplianceManager()
    manager.add_framework("gdpr")
    assert manager.evaluate("gdpr")["overall_status"] == "fail"
    manager.set_context(ALL_ON)
    report = manager.evaluate("gdpr")
    assert report["overall_status"] == "pass" and report["pass_count"] == 7 and report["fail_count"] == 0
    finding = report["findings"][0]
    assert list(finding) == ["rule_id", "rule_name", "status", "details", "recommendation", "severity"]
    assert finding["rule_id"] == "GDPR-001" and finding["severity"] in ("Info", "Low", "Medium", "High", "Critical")
    manager.set_context({})  # keys left out become false
    assert manager.evaluate("gdpr")["overall_status"] == "fail"


@pytest.mark.parametrize("context, exc, message", [
    ({1: True}, TypeError, "context keys must be strings"),
    ({"encryption_at_rest": 1}, TypeError, 'context value for key "encryption_at_rest" must be a bool'),
    ({"bogus": True}, ValueError, 'unknown compliance context key: "bogus"'),
])
def test_context_refusals_leave_it_unchanged(context, exc, message):
    manager = ComplianceManager()
    manager.add_framework("gdpr")
    manager.set_context(ALL_ON)
    with pytest.raises(exc) as info:
        manager.set_context({"encryption_at_rest": False, **context})
    assert str(info.value) == message
    assert manager.evaluate("gdpr")["overall_status"] == "pass"


class Boom(Exception):
    pass


@pytest.mark.parametrize("check, status, details, recommendation", [
    (lambda ctx: {"status": "pass", "details": "ok", "recommendation": "dropped"}, "pass", "ok", None),
    (lambda ctx: {"status": "warning", "details": "hm"}, "warning", "hm", "Review configuration"),
    (lambda ctx: {"status": "PASS"}, "fail", "Custom check executed", "Review configuration"),
    (lambda ctx: {"status": "not_applicable", "recommendation": "r"}, "fail", "Custom check executed", "r"),
    (lambda ctx: {"status": 1, "details": 2}, "fail", "Custom check executed", "Review configuration"),
    (lambda ctx: None, "fail", "Custom check executed", "Review configuration"),
    (lambda ctx: "pass", "fail", "Custom check executed", "Review configuration"),
    (lambda ctx: {"status": "pass" if ctx["encryption_at_rest"] else "fail"}, "fail", "Custom check executed",
     "Review configuration"),
])
def test_python_rule_answers(check, status, details, recommendation):
    manager = ComplianceManager()
    manager.add_rule("Internal", "INT-1", "My rule", check)
    finding = manager.evaluate("Internal")["findings"][0]
    assert (finding["status"], finding["details"], finding["recommendation"]) == (status, details, recommendation)
    assert finding["severity"] == "Medium" and finding["rule_name"] == "My rule"


def test_raising_and_uncallable_checks_become_failed_findings():
    def explode(ctx):
        raise Boom("kaput")

    manager = ComplianceManager()
    manager.add_rule("x", "X-1", "raises", explode)
    manager.add_rule("x", "X-2", "not callable", 42)
    first, second = manager.evaluate("x")["findings"]
    assert first["status"] == "fail" and first["details"] == "Custom check raised an exception: Boom: kaput"
    assert first["recommendation"] == "Fix the custom compliance check function"
    assert second["details"].startswith("Custom check raised an exception: TypeError: ")


def test_check_sees_the_context_in_order():
    seen = []
    manager = ComplianceManager()
    manager.set_context({"network_segmentation": True})
    manager.add_rule("x", "X-1", "r", lambda ctx: seen.append(dict(ctx)) or {"status": "pass"})
    manager.evaluate("x")
    assert list(seen[0]) == list(ALL_ON) and seen[0]["network_segmentation"] is True
    assert sum(seen[0].values()) == 1


def test_rules_join_frameworks_and_reprs():
    manager = ComplianceManager()
    manager.add_framework("gdpr")
    manager.add_rule("GDPR", "G-X", "extra", lambda ctx: {"status": "pass"})
    assert manager.rule_count() == 8
    assert manager.evaluate("gdpr")["findings"][-1]["rule_id"] == "G-X"
    manager.add_framework("gdpr")  # a fresh catalogue replaces the custom rule
    assert manager.rule_count() == 7
    manager.add_rule("Internal", "I-1", "r", lambda ctx: {"status": "pass"})
    assert repr(manager) in ("ComplianceManager(frameworks=[gdpr, Internal], rules=8)",
                             "ComplianceManager(frameworks=[Internal, gdpr], rules=8)")
    assert len(manager.evaluate_all()) == 2


def test_unregistered_framework_gives_an_empty_report():
    report = ComplianceManager().evaluate("nothing")
    assert report["findings"] == [] and report["pass_count"] == report["fail_count"] == 0


def test_a_check_that_calls_back_into_its_manager():
    manager = ComplianceManager()
    outcomes = []

    def reentrant(ctx):
        outcomes.append(manager.rule_count())
        try:
            manager.add_framework("soc2")
        except RuntimeError as e:
            outcomes.append(str(e))
        return {"status": "pass"}

    manager.add_rule("x", "X-1", "r", reentrant)
    assert manager.evaluate("x")["findings"][0]["status"] == "pass"
    assert outcomes == [1, "Already borrowed"]
