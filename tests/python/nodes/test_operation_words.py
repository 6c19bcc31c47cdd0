"""The operations, modes, formats, providers and strategies the auth, edge, vector, AI and MCP
nodes read, through the Python road: a case or separator variant is the word it stands for, a
near miss is refused with the nearest word, an empty text, a number and a bool are refused. And
settings read when a node is made: another kind, or a count below its bound, fails the build
naming the key instead of becoming the default."""

import pytest

import verided
from error_support import chain_text
from one_node import refusal, run


SECRET = "s" * 32
# Outputs that differ between two runs of the same request.
VOLATILE = {"token", "hash", "session_id", "expires_at", "created_at", "state", "code_verifier", "auth_url",
            "backup_codes", "backup_hashes", "hashed_codes", "migration_id", "machine_id", "timestamp", "code", "time_remaining",
            "message", "history", "cluster_id"}

# (node type, configuration, inputs without the setting, where the word goes ("config" or
# "input"), key, the word, a variant of it, a near miss)
WORDS = [
    ("MFANode", {}, {}, "input", "mode", "backup_generate", "Backup-Generate", "backup_generat"),
    ("JWTAuthNode", {}, {"secret": SECRET, "payload": {"sub": "u"}}, "input", "mode", "sign", "SIGN", "sing"),
    ("SessionManagerNode", {}, {"session_id": "none"}, "input", "mode", "revoke", "Revoke", "revok"),
    ("OAuth2Node", {}, {"client_id": "c", "redirect_uri": "https://app/cb",
                            "auth_url": "https://idp.example/authorize"}, "input", "mode", "authorize",
     "Authorize", "authorise"),
    ("SSONode", {}, {"client_id": "c", "redirect_uri": "https://app/cb"}, "input", "provider", "azure_ad",
     "Azure-AD", "azure_ab"),
    ("APIKeyAuthNode", {}, {"api_key": "k", "expected_key": "k"}, "input", "key_location", "bearer_token",
     "Bearer Token", "bearer_toke"),
    ("ResourceScalerNode", {}, {"current_instances": 2, "cpu_percent": 90.0}, "input", "operation", "plan",
     "PLAN", "plna"),
    ("ResourceAnalyzerNode", {}, {"analysis": {"average": 80.0, "trend": "increasing"}}, "input", "operation",
     "recommend", "Recommend", "recomend"),
    ("ResourceAnalyzerNode", {}, {"operation": "recommend", "analysis": {"average": 80.0}}, "analysis",
     "trend", "increasing", "Increasing", "increasng"),
    ("ResourceOptimizerNode", {}, {}, "input", "operation", "optimize", "Optimize", "optimise"),
    ("PlatformNode", {}, {}, "input", "operation", "arch", "ARCH", "arc"),
    ("EdgeMigrationNode", {}, {"operation": "plan", "source": "a", "target": "b"}, "input", "strategy",
     "blue_green", "Blue-Green", "blue_gren"),
    ("EdgeStateMachineNode", {}, {}, "input", "operation", "list", "List", "lst"),
    ("VectorQueryNode", {}, {"query_vector": [1.0, 0.0]}, "config", "metric", "dot_product", "DotProduct",
     "dot_prodct"),
    ("SummarizationNode", {}, None, "config", "mode", "bullets", "Bullet-Points", "bulets"),
    ("MCPServiceDiscoveryNode", {}, {}, "input", "operation", "list", "LIST", "lsit"),
]



def placed(config, inputs, where, key, value):
    config, inputs = dict(config), dict(inputs or {})
    if where == "config":
        config[key] = value
    elif where == "analysis":
        inputs["analysis"] = dict(inputs["analysis"], **{key: value})
    else:
        inputs[key] = value
    return inputs, config


def outcome(node_type, config, inputs, where, key, value):
    if inputs is None:  # a setting read when the node is made: building the workflow is the road
        registry = verided.NodeRegistry()
        builder = verided.WorkflowBuilder()
        builder.add_node(node_type, "n", placed(config, inputs, where, key, value)[1])
        builder.build(registry)
        return None
    out = run(node_type, *placed(config, inputs, where, key, value))
    return {k: v for k, v in out.items() if k not in VOLATILE}


def refused(node_type, config, inputs, where, key, value):
    if inputs is None:
        registry = verided.NodeRegistry()
        builder = verided.WorkflowBuilder()
        builder.add_node(node_type, "n", placed(config, inputs, where, key, value)[1])
        with pytest.raises(RuntimeError) as raised:
            builder.build(registry)
        return chain_text(raised.value)
    return refusal(node_type, *placed(config, inputs, where, key, value))


@pytest.mark.parametrize("node_type, config, inputs, where, key, word, variant, near", WORDS,
                         ids=[f"{row[0]}-{row[4]}" for row in WORDS])
def test_operation_words(node_type, config, inputs, where, key, word, variant, near):
    assert outcome(node_type, config, inputs, where, key, variant) == outcome(node_type, config, inputs, where,
                                                                             key, word)
    text = refused(node_type, config, inputs, where, key, near)
    assert f"did you mean \"{word}\"?" in text, text
    assert "an empty string" in refused(node_type, config, inputs, where, key, "")
    for other_kind, kind_text in ((5, "got an integer"), (True, "got a boolean")):
        text = refused(node_type, config, inputs, where, key, other_kind)
        assert f"'{key}" in text or f".{key}'" in text, text
        assert "expected a string" in text and kind_text in text, text


def test_an_auth_flow_step_type_it_does_not_know_refuses_the_flow():
    steps = [{"type": "Rate-Limit-Check", "params": {}}, {"type": "ip_chek", "params": {}}]
    assert 'did you mean "ip_check"?' in refusal("AuthFlowNode", {"steps": steps})
    assert run("AuthFlowNode", {"steps": steps[:1]})["authenticated"] is True


# (node type, configuration, inputs, the key named, a text the refusal holds): refused when the
# workflow is built (a configuration) or run (an input), never read as the default.
KINDS = [
    ("ThreatDetectionNode", {"rate_threshold": "2"}, None, "rate_threshold", "got a string"),
    ("ThreatDetectionNode", {"rate_threshold": -1}, None, "rate_threshold", "got -1"),
    ("BehaviorAnalysisNode", {"anomaly_threshold": "0.9"}, None, "anomaly_threshold", "expected a finite number"),
    ("ResourceScalerNode", {"max_instances": -1}, None, "max_instances", "got -1"),
    ("ResourceScalerNode", {"min_instances": 5, "max_instances": 2}, None, "max_instances",
     "at least min_instances (5)"),
    ("ResourceScalerNode", {"target_cpu_percent": 0}, None, "target_cpu_percent", "a finite number greater than 0"),
    ("EdgeMonitoringNode", {"cpu_degraded_threshold": float("nan")}, None, "cpu_degraded_threshold",
     "a finite number of at least 0 and at most 100, got nan"),
    ("ResourceOptimizerNode", {"high_cpu_threshold": 150}, None, "high_cpu_threshold",
     "a finite number of at least 0 and at most 100, got 150.0"),
    ("ResourceAnalyzerNode", {"trend_threshold": -1}, None, "trend_threshold", "a finite number of at least 0, got -1"),
    ("EdgeCoordinationNode", {"quorum_fraction": 1.5}, None, "quorum_fraction",
     "a finite number greater than 0 and at most 1, got 1.5"),
    ("EdgeCoordinationNode", {"quorum_fraction": "0.5"}, None, "quorum_fraction", "got a string"),
    ("VectorUpsertNode", {"dimension": 2.0}, None, "dimension", "got a float"),
    ("VectorUpsertNode", {"dimension": True}, None, "dimension", "got a boolean"),
    ("VectorUpsertNode", {"dimension": 0}, None, "dimension", "an integer of 1 or more"),
    ("VectorQueryNode", {"collection": 5}, None, "collection", "got an integer"),
    ("SecurityEventNode", {"alert_threshold": 3}, None, "alert_threshold", "got an integer"),
    ("ABACPermissionEvaluatorNode", {"strategy": ["deny_override"]}, None, "strategy", "got an array"),
    ("EnterpriseMCPExecutorNode", {"retry_on_failure": "true"}, None, "retry_on_failure", "expected a boolean"),
    ("PagerDutyAlertNode", {"events_url": 42}, None, "events_url", "got an integer"),
    ("CredentialValidatorNode", {}, {"password": "Abcdefgh1!", "min_length": -1}, "min_length", "got -1"),
    ("CredentialValidatorNode", {}, {"password": "Abcdefgh1!", "max_length": -1}, "max_length", "got -1"),
    ("EdgeMigrationNode", {}, {"operation": "plan", "source": "a", "target": "b", "canary_percent": 150},
     "canary_percent", "an integer from 0 to 100"),
    ("HashingNode", {}, {"data": "pw", "algorithm": "sha256", "hash_to_verify": 5}, "hash_to_verify",
     "got an integer"),
    ("SecretRotationNode", {}, {"secret_type": "password", "current_value": "x" * 40, "created_at": True},
     "created_at", "got a boolean"),
    ("EmailAlertNode", {}, {"smtp_host": "127.0.0.1", "smtp_port": "25", "from_address": "a@b.example",
                            "to_address": "c@d.example", "subject": "s", "body": "b"}, "smtp_port",
     "got a string"),
]


@pytest.mark.parametrize("node_type, config, inputs, key, text", KINDS,
                         ids=[f"{row[0]}-{row[3]}" for row in KINDS])
def test_a_setting_of_another_kind_or_out_of_bounds_is_refused_naming_it(node_type, config, inputs, key, text):
    message = refusal(node_type, inputs or {}, config)
    if inputs is None:
        assert "workflow build failed" in message, message
    assert f"invalid input '{key}'" in message and text in message, message


def test_a_vector_wider_than_the_collection_is_refused():
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node("VectorUpsertNode", "n", {"dimension": 2, "collection": "words-two-wide"})
    workflow = builder.build(registry)
    with pytest.raises(RuntimeError) as raised:
        verided.Runtime(registry).execute(workflow, {"vectors": [{"id": "a", "embedding": [1.0, 2.0, 3.0]}]})
    assert "expected dimension 2, got dimension 3" in chain_text(raised.value)


def test_resource_scaler_plans_within_its_bounds():
    out = run("ResourceScalerNode", {"operation": "plan", "current_instances": 2, "cpu_percent": 90.0},
              {"min_instances": 1, "max_instances": 3})
    assert out["target_instances"] == 3 and out["message"] == "Scaling plan generated: 2 -> 3 instances"
