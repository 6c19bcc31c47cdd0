"""The words the security, enterprise and admin controls read, through the Python road: a
case or separator variant is the word it stands for, a near miss is refused with the nearest
word, an empty text, a number and a bool are refused; the hostile requests that a misread word
used to wave through now block; SchemaValidatorNode agrees with jsonschema (Draft 2020-12)."""

import jsonschema
import pytest

import verided
from one_node import refusal, run


HOSTILE = {"ip": "8.8.8.8", "path": "/q?u=' OR '1'='1' --", "body": "<script>alert(1)</script>"}
ABAC_INPUTS = {
    "subject": {"level": 3}, "resource": {}, "action": "read",
    "policies": [{"id": "ok", "effect": "allow", "action": "*"},
                 {"id": "no", "effect": "deny", "action": "read",
                  "subject_conditions": [{"attribute": "level", "operator": "greater_than", "value": 1}]}],
}


def abac_policies(effect="deny", operator="greater_than"):
    inputs = dict(ABAC_INPUTS)
    inputs["policies"] = [ABAC_INPUTS["policies"][0],
                          {"id": "no", "effect": effect, "action": "read",
                           "subject_conditions": [{"attribute": "level", "operator": operator, "value": 1}]}]
    return inputs


# (node type, configuration, inputs without the setting, where the word goes ("config",
# "input" or "list": an input holding a list of one word), key, the word, a variant of it,
# a near miss)
WORDS = [
    ("ThreatDetectionNode", {}, {"request_data": HOSTILE}, "list", "check_types", "attack_patterns",
     "Attack-Patterns", "atack_patterns"),
    ("DataMaskingNode", {}, {"data": "mail a@b.example"}, "list", "patterns", "email", "E-Mail", "emial"),
    ("DataMaskingNode", {}, {"data": "mail a@b.example"}, "input", "masking_strategy", "full", "FULL", "ful"),
    ("ComplianceCheckNode", {}, {"data": {"email": "x"}}, "list", "regulations", "pci_dss", "PCI-DSS", "pci_dds"),
    ("InputSanitizationNode", {}, {"input": "<b>x</b>"}, "input", "sanitization_type", "sql_safe", "SQL Safe",
     "sql_saf"),
    ("OutputEncodingNode", {}, {"data": "<x>"}, "input", "encoding", "json", "JSON", "jsno"),
    ("HashingNode", {}, {"data": "x"}, "input", "algorithm", "sha256", "SHA-256", "sha265"),
    ("SecretRotationNode", {}, {"current_value": "x" * 40}, "input", "secret_type", "api_key", "API-Key",
     "api_kye"),
    ("TokenGenerationNode", {}, {}, "input", "format", "alphanumeric", "AlphaNumeric", "alphanumric"),
    ("ABACPermissionEvaluatorNode", {}, ABAC_INPUTS, "config", "strategy", "deny_override", "Deny-Override",
     "deny_overide"),
    ("DataLineageNode", {}, {"data_id": "words-lineage"}, "input", "operation", "get_lineage", "Get-Lineage",
     "get_linage"),
    ("DataRetentionPolicyNode", {}, {"records": []}, "input", "operation", "report", "REPORT", "reprot"),
    ("TenantAssignmentNode", {}, {"user_id": "u-words"}, "input", "operation", "list_tenants", "List Tenants",
     "list_tenant"),
    ("GDPRComplianceNode", {}, {"user_id": "u-words"}, "input", "operation", "audit_trail", "Audit-Trail",
     "audit_trial"),
    ("SecurityEventNode", {}, {"event_type": "logout"}, "input", "severity", "critical", "CRITICAL", "cirtical"),
    ("SecurityEventNode", {}, {"severity": "info"}, "input", "event_type", "login_failure", "Login-Failure",
     "login_failur"),
    ("SecurityEventNode", {}, {"event_type": "logout", "severity": "info"}, "config", "alert_threshold", "warning",
     "Warning", "wraning"),
    ("UserManagementNode", {}, {"page": 2}, "input", "operation", "list", "LIST", "lst"),
]


def with_word(config, inputs, where, key, value):
    config, inputs = dict(config), dict(inputs)
    if where == "config":
        config[key] = value
    else:
        inputs[key] = [value] if where == "list" and isinstance(value, str) else value
    return config, inputs


@pytest.mark.parametrize("node_type, config, inputs, where, key, word, variant, near", WORDS,
                         ids=[f"{row[0]}-{row[4]}" for row in WORDS])
def test_control_words(node_type, config, inputs, where, key, word, variant, near):
    scrub = {"token", "hash", "event_id", "timestamp", "new_value", "expires_at", "rotated_at"}

    def outcome(value):
        out = run(node_type, *reversed(with_word(config, inputs, where, key, value)))
        return {k: v for k, v in out.items() if k not in scrub}

    assert outcome(variant) == outcome(word)
    near_text = refusal(node_type, *reversed(with_word(config, inputs, where, key, near)))
    assert f"did you mean \"{word}\"?" in near_text, near_text
    assert "an empty string" in refusal(node_type, *reversed(with_word(config, inputs, where, key, "")))
    for other_kind, kind_text in ((5, "got an integer"), (True, "got a boolean")):
        value = [other_kind] if where == "list" else other_kind
        text = refusal(node_type, *reversed(with_word(config, inputs, where, key, value)))
        assert f"'{key}" in text and "expected a string" in text and kind_text in text, text


@pytest.mark.parametrize("checks", [None, ["Attack-Patterns"], ["attack patterns", "IP_REPUTATION"]])
def test_threat_detection_blocks_the_hostile_request_under_any_spelling_of_its_checks(checks):
    inputs = {"request_data": HOSTILE}
    if checks is not None:
        inputs["check_types"] = checks
    out = run("ThreatDetectionNode", inputs)
    assert out["recommended_action"] == "block" and out["threat_level"] == "high"
    assert {i["category"] for i in out["indicators"]} >= {"sql_injection", "xss"}


@pytest.mark.parametrize("checks", [[], ["sql_injection"], "attack_patterns"])
def test_threat_detection_refuses_checks_that_would_grade_nothing(checks):
    assert "'check_types" in refusal("ThreatDetectionNode", {"request_data": HOSTILE, "check_types": checks})


@pytest.mark.parametrize("threshold", ["2", 2.0, -1, True])
def test_a_rate_threshold_of_another_kind_is_refused_when_the_node_is_made(threshold):
    text = refusal("ThreatDetectionNode", {"request_data": HOSTILE}, {"rate_threshold": threshold})
    assert "workflow build failed" in text and "'rate_threshold'" in text


def test_a_zero_rate_threshold_flags_the_first_request():
    out = run("ThreatDetectionNode", {"request_data": {"ip": "198.18.7.7"}, "check_types": ["rate_analysis"]},
              {"rate_threshold": 0})
    assert [i["category"] for i in out["indicators"]] == ["rate_analysis"]


@pytest.mark.parametrize("patterns", [["EMAIL"], ["e-mail"], ["Email", "ssn"]])
def test_data_masking_masks_under_any_spelling_of_its_patterns(patterns):
    out = run("DataMaskingNode", {"data": "write to ann@example.org", "patterns": patterns})
    assert out["mask_count"] == 1 and "ann@example.org" not in out["masked_data"]


@pytest.mark.parametrize("patterns, strategy", [(["passport"], None), ([], None), (None, 1)])
def test_data_masking_refuses_what_it_cannot_apply(patterns, strategy):
    inputs = {"data": "write to ann@example.org"}
    if patterns is not None:
        inputs["patterns"] = patterns
    if strategy is not None:
        inputs["masking_strategy"] = strategy
    assert "invalid input" in refusal("DataMaskingNode", inputs)


@pytest.mark.parametrize("strategy", ["deny_override", "DENY_OVERRIDE", "Deny-Override", " deny override "])
@pytest.mark.parametrize("effect, operator", [("deny", "greater_than"), ("DENY", "Greater-Than"), ("Deny", ">")])
def test_abac_deny_rule_stops_the_read_under_any_spelling(strategy, effect, operator):
    out = run("ABACPermissionEvaluatorNode", abac_policies(effect, operator), {"strategy": strategy})
    assert (out["allowed"], out["matched_policy"]) == (False, "no")


@pytest.mark.parametrize("strategy", ["deny_overrides", "denyoverride!", "first", ""])
def test_abac_strategy_the_evaluator_does_not_know_is_refused_on_both_roads(strategy):
    assert "'strategy'" in refusal("ABACPermissionEvaluatorNode", ABAC_INPUTS, {"strategy": strategy})
    with pytest.raises(ValueError, match="strategy is"):
        verided.AbacEvaluator([], strategy)


def test_abac_policy_effect_the_node_does_not_know_denies_with_the_reason():
    out = run("ABACPermissionEvaluatorNode", abac_policies(effect="alow"))
    assert out["allowed"] is False and "did you mean \"allow\"?" in out["reason"]


# SchemaValidatorNode against jsonschema (Draft 2020-12): the same verdict on schemas both read,
# and a refusal where jsonschema finds the schema itself invalid.
SCHEMAS = [
    ({"type": ["object"]}, 5),
    ({"type": ["object"]}, {}),
    ({"type": ["object", "integer"]}, 5),
    ({"type": ["string", "null"]}, None),
    ({"type": ["string", "null"]}, 1.5),
    ({"type": "integer"}, 2.0),
    ({"type": "integer"}, 2.5),
    ({"type": "number"}, 7),
    ({"type": "boolean"}, 0),
    ({"type": "object", "required": ["a"]}, {"b": 1}),
    ({"required": ["a"]}, 7),
    ({"properties": {"a": {"type": "object", "required": ["z"]}}}, {"a": {}}),
    ({"properties": {"a": {"type": ["integer", "string"]}}}, {"a": "x"}),
    ({"properties": {"a": False}}, {"a": 1}),
    ({"properties": {"a": False}}, {"b": 1}),
    ({"properties": {"a": True}}, {"a": 1}),
]


@pytest.mark.parametrize("schema, data", SCHEMAS)
def test_schema_validator_agrees_with_jsonschema(schema, data):
    jsonschema.Draft202012Validator.check_schema(schema)
    expected = jsonschema.Draft202012Validator(schema).is_valid(data)
    out = run("SchemaValidatorNode", {"data": data, "schema": schema})
    assert out["valid"] is expected, out["errors"]
    assert (out["errors"] == []) is expected


@pytest.mark.parametrize("schema", [
    {"type": 1}, {"type": True}, {"type": []}, {"type": "bytes"}, {"type": ["object", 3]},
    {"required": "name"}, {"required": [1]}, {"properties": {"a": "integer"}}, {"properties": 3},
])
def test_a_schema_jsonschema_refuses_is_refused(schema):
    with pytest.raises(jsonschema.SchemaError):
        jsonschema.Draft202012Validator.check_schema(schema)
    assert "invalid input 'schema" in refusal("SchemaValidatorNode", {"data": 5, "schema": schema})


@pytest.mark.parametrize("schema", [{"minimum": 3}, {"enum": [1]}, {"properties": {"a": {"pattern": "x"}}}])
def test_a_keyword_the_validator_does_not_check_is_refused_rather_than_passed(schema):
    jsonschema.Draft202012Validator.check_schema(schema)
    assert "does not check" in refusal("SchemaValidatorNode", {"data": {"a": "y"}, "schema": schema})


@pytest.mark.parametrize("config, text", [
    ({"anomaly_threshold": "0.9"}, "a finite number of at least 0 and at most 1, got a string"),
    ({"anomaly_threshold": True}, "a finite number of at least 0 and at most 1, got a boolean"),
    ({"anomaly_threshold": 1.5}, "a finite number of at least 0 and at most 1, got 1.5"),
])
def test_behavior_analysis_threshold_of_another_kind_or_range_is_refused(config, text):
    assert text in refusal("BehaviorAnalysisNode", {"session_data": {}}, config)


def test_behavior_analysis_reads_an_integer_threshold_as_the_number_it_is():
    session = {"actions": ["drop_table"] * 41, "ip_addresses": ["a", "b"]}
    assert run("BehaviorAnalysisNode", {"session_data": session})["is_anomalous"] is True
    assert run("BehaviorAnalysisNode", {"session_data": session}, {"anomaly_threshold": 1})["is_anomalous"] is False
