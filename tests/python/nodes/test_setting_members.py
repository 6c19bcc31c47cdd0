"""The members of a node's object settings are read as its settings are: a member spelt right
does what it names, configured or fed; a misspelt, mis-cased or space-padded one is refused
naming its place and the nearest member, never left at its default. And the smaller settings
that did nothing, or the opposite of what a Python user reads: a compliance check's type,
Python-style slice ends, negative widths and expiries."""

import time

import jwt
import pytest

import verided
from one_node import refusal, run

DAY = 86400


def fed_run(node_type, config, fed):
    """Runs `node_type` configured with `config`, each entry of `fed` reaching it from upstream."""
    registry = verided.NodeRegistry()
    registry.register_callback("Feed", lambda inputs: dict(fed), [], list(fed))
    builder = verided.WorkflowBuilder()
    builder.add_node("Feed", "feed", {})
    builder.add_node(node_type, "n", config)
    for name in fed:
        builder.connect("feed", name, "n", name)
    return verided.Runtime(registry).execute(builder.build(registry), {})["results"]["n"]


def did_you_mean(place, wrong, right):
    return (f"invalid input '{place}.{wrong}': expected a member of {place}, one of [", 
            f"got a member it does not declare (did you mean \"{right}\"?)")


def assert_refused(text, place, wrong, right):
    head, tail = did_you_mean(place, wrong, right)
    assert head in text and tail in text, text


# ---- the samples, each spelt right, misspelt and mis-cased ----

def rotation(policy, age_days=60, value="s" * 40):
    return {"secret_type": "password", "current_value": value, "rotation_policy": policy,
            "created_at": int(time.time()) - age_days * DAY}


def test_a_rotation_policy_is_read_member_by_member():
    assert run("SecretRotationNode", rotation({"max_age_days": 30}))["rotation_needed"] is True
    assert run("SecretRotationNode", rotation({"min_length": 64}, age_days=1))["rotation_reason"] == (
        "secret length 40 is below minimum 64")
    assert run("SecretRotationNode", rotation({}))["rotation_needed"] is False
    for wrong, right in [("max_age_day", "max_age_days"), ("min_lenght", "min_length"), ("maxAgeDays", "max_age_days"),
                         ("max_age_days ", "max_age_days"), ("MIN_LENGTH", "min_length")]:
        assert_refused(refusal("SecretRotationNode", rotation({wrong: 30})), "rotation_policy", wrong, right)
    assert "invalid input 'rotation_policy.min_length': expected an integer from 0 to 65536, got -1" in refusal(
        "SecretRotationNode", rotation({"min_length": -1}))


def test_a_retention_policy_is_read_member_by_member():
    now = int(time.time())
    records = [{"id": "old", "created_at": now - 60 * DAY}, {"id": "new", "created_at": now - DAY}]
    out = run("DataRetentionPolicyNode", {"operation": "evaluate", "records": records, "policy": {"retention_days": 30}})
    assert (out["expired_count"], out["retained_count"]) == (1, 1)
    for wrong in ["retention_day", "retentionDays", "Retention_Days", "retention_days "]:
        text = refusal("DataRetentionPolicyNode", {"operation": "evaluate", "records": records,
                                                   "policy": {wrong: 30}})
        assert_refused(text, "policy", wrong, "retention_days")


def test_a_baseline_is_read_member_by_member():
    session = {"user_id": "u", "actions": ["view"] * 5}
    assert run("BehaviorAnalysisNode", {"session_data": session, "baseline": {"avg_actions": 2}})["risk_score"] == (
        pytest.approx(0.2))
    assert_refused(refusal("BehaviorAnalysisNode", {"session_data": session, "baseline": {"avg_action": 2}}),
                   "baseline", "avg_action", "avg_actions")
    assert_refused(refusal("BehaviorAnalysisNode", {"session_data": dict(session, ip_adresses=["a", "b"])}),
                   "session_data", "ip_adresses", "ip_addresses")


def test_a_metric_samples_members_are_read_in_every_sample():
    out = run("MetricsCollectorNode", {"metrics": [{"name": "lat", "type": "histogram", "value": 3}]})
    assert "# TYPE lat histogram" in out["prometheus_text"]
    text = refusal("MetricsCollectorNode", {"metrics": [{"name": "lat", "type": "histogram", "value": 3},
                                                        {"name": "lat", "tpye": "histogram", "value": 4}]})
    assert_refused(text, "metrics[1]", "tpye", "type")


def test_fed_thresholds_act_as_configured_ones_do():
    metrics = [{"node_id": "edge-1", "cpu_percent": 70.0, "memory_percent": 10.0}]
    base = {"operation": "threshold", "nodes_metrics": metrics}
    assert run("EdgeMonitoringNode", base)["all_ok"] is True
    configured = run("EdgeMonitoringNode", dict(base, thresholds={"cpu_unhealthy_threshold": 50}))
    fed = fed_run("EdgeMonitoringNode", {"operation": "threshold", "nodes_metrics": metrics},
                  {"thresholds": {"cpu_unhealthy_threshold": 50}})
    for out in (configured, fed):
        assert out["all_ok"] is False and "edge-1 CPU at 70" in out["alerts"][0], out
    assert_refused(refusal("EdgeMonitoringNode", dict(base, thresholds={"cpu_unhealthy_treshold": 50})),
                   "thresholds", "cpu_unhealthy_treshold", "cpu_unhealthy_threshold")
    assert_refused(refusal("EdgeMonitoringNode", dict(base, nodes_metrics=[{"node_id": "e", "cpu_percnt": 99.0}])),
                   "nodes_metrics[0]", "cpu_percnt", "cpu_percent")
    assert "invalid input 'thresholds.cpu_unhealthy_threshold': expected a finite number of at least 0 and at most " \
           "100, got 150.0" in refusal("EdgeMonitoringNode", dict(base, thresholds={"cpu_unhealthy_threshold": 150}))


def test_a_fed_misspelt_member_is_refused_as_a_configured_one_is():
    with pytest.raises(RuntimeError) as raised:
        fed_run("SecretRotationNode", {"secret_type": "password", "current_value": "x" * 40},
                {"rotation_policy": {"max_age_day": 30}})
    assert_refused(str(raised.value.__cause__ or raised.value) + str(raised.value), "rotation_policy",
                   "max_age_day", "max_age_days")


def test_a_free_form_map_stays_open():
    out = run("DataRetentionPolicyNode", {"operation": "evaluate", "records": [],
                                          "policy": {"categories": {"anything at all": 3}}})
    assert out["expired_count"] == 0
    assert verided.NodeRegistry().settings("HTTPRequestNode")[0]["members"] is None


# ---- a gate passes on what it is configured with, as what it is fed ----

def test_a_root_gate_passes_a_configured_value_as_a_fed_one():
    when = {"input": "data", "equals": 1}
    assert run("GateNode", {}, {"when": when, "data": 1})["data"] == 1
    assert fed_run("GateNode", {"when": when}, {"data": 1})["data"] == 1
    for near in ["When", "whn", "when "]:
        text = refusal("GateNode", {}, {near: when, "data": 1})
        assert f'unknown parameter(s) for node \'GateNode\': ["{near}"]' in text and '(did you mean "when"?)' in text
    assert verided.NodeRegistry().takes_undeclared_keys("GateNode")


# ---- settings that did nothing, or not what a Python user reads ----

CLINIC = {"patient_id": "p", "diagnosis": "d", "cvv": "123", "email": "e"}


@pytest.mark.parametrize("check_type, violations", [
    (None, 7),
    ("retention", 2),
    ("Data-Handling", 3),
    ("access_control", 2),
])
def test_a_compliance_check_type_runs_the_rules_of_that_kind(check_type, violations):
    inputs = {"data": CLINIC, "regulations": ["gdpr", "hipaa", "pci_dss"]}
    if check_type is not None:
        inputs["check_type"] = check_type
    out = run("ComplianceCheckNode", inputs)
    assert len(out["violations"]) == violations, out["violations"]
    if check_type == "retention":
        assert out["violations"] == ["GDPR Art. 5(1)(e): No data retention period specified",
                                     "PCI DSS 3.2: Sensitive authentication data (CVV/CVC) must not be stored"]
        assert out["compliance_score"] == 0.0


@pytest.mark.parametrize("value, expected", [
    ("retension", 'got "retension" (did you mean "retention"?)'),
    ("", "got an empty string"),
    (1, "got an integer (value not shown)"),
    (True, "got a boolean (value not shown)"),
])
def test_a_compliance_check_type_that_names_no_kind_is_refused(value, expected):
    text = refusal("ComplianceCheckNode", {"data": CLINIC, "regulations": ["gdpr"], "check_type": value})
    assert "invalid input 'check_type'" in text and expected in text, text


SLICES = [(0, -1), (-2, None), (1, -1), (-10, 2), (2, -5), (0, 100), (-1, None), (3, 1)]


@pytest.mark.parametrize("start, end", SLICES)
def test_slices_read_positions_as_python_does(start, end):
    items, text = [1, 2, 3, 4, 5], "héllo"
    given = {"start": start} if end is None else {"start": start, "end": end}
    assert run("ArrayOperationsNode", dict(given, array=items, operation="slice"))["result"] == items[start:end]
    assert run("StringOperationsNode", dict(given, text=text, operation="substring"))["result"] == text[start:end]


def test_a_character_counts_from_the_end_when_negative():
    for index, expected in [(-1, "o"), (-5, "h"), (-6, ""), (1, "é"), (9, "")]:
        assert run("StringOperationsNode", {"text": "héllo", "operation": "char_at", "index": index})["result"] == (
            expected)


def test_a_negative_width_is_refused():
    text = refusal("StringOperationsNode", {"text": "ab", "operation": "pad_left", "width": -3})
    assert "invalid input 'width': expected a non-negative integer, got -3" in text
    assert run("StringOperationsNode", {"text": "ab", "operation": "pad_left", "width": 4})["result"] == "  ab"


@pytest.mark.parametrize("expiry", [-60, 0])
def test_a_token_that_expires_as_it_is_signed_is_refused(expiry):
    text = refusal("JWTAuthNode", {"mode": "sign", "secret": "k" * 32, "payload": {"sub": "u"},
                                   "expiry_seconds": expiry})
    assert f"invalid input 'expiry_seconds': expected an integer of 1 or more, got {expiry}" in text


def test_a_signed_token_expires_after_its_expiry():
    token = run("JWTAuthNode", {"mode": "sign", "secret": "k" * 32, "payload": {"sub": "u"},
                                "expiry_seconds": 120})["token"]
    claims = jwt.decode(token, "k" * 32, algorithms=["HS256"])
    assert claims["exp"] - claims["iat"] == 120


def test_a_misspelt_policy_member_never_widens_what_it_grants():
    policy = {"id": "staff", "effect": "allow", "action": "read",
              "subject_conditions": [{"attribute": "role", "operator": "equals", "value": "staff"}]}
    inputs = {"subject": {"role": "guest"}, "resource": {}, "action": "read", "policies": [policy]}
    assert run("ABACPermissionEvaluatorNode", inputs)["allowed"] is False
    # Skipped, the misspelt list would leave the policy open to every subject.
    widened = dict(policy)
    widened["subject_condition"] = widened.pop("subject_conditions")
    assert_refused(refusal("ABACPermissionEvaluatorNode", dict(inputs, policies=[widened])), "policies[0]",
                   "subject_condition", "subject_conditions")
    text = refusal("ABACPermissionEvaluatorNode", dict(inputs, policies=[dict(policy, subject_conditions={"a": 1})]))
    assert "invalid input 'policies[0].subject_conditions': expected an array, got an object" in text, text
