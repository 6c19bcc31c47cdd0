"""Nodes that call out are bounded: against a loopback server that accepts and never
answers, each ends with the node time-out error of its configured `timeout_ms` (a delivery
node reports the alert as not sent), and a `timeout_ms` that would leave a call unbounded
(or is not a number) is refused. The outer limit of each run only catches a hang."""

import concurrent.futures
import re

import pytest

import verided
from error_support import chain_text

from support.silent_server import silent_server

HANG_LIMIT = 60  # seconds; only a call that never ends reaches it

# The refusal of a time-out that bounds nothing, as the time-out reading words it and as a
# declared count of 1 or more does.
POSITIVE = r"invalid input '{key}': expected (a positive Integer of {unit}|an integer of 1 or more)"

# (node type, config given the silent server's base URL, inputs)
CALLERS = [
    ("KubernetesNode", lambda base: {"api_server": base}, {"operation": "list_pods"}),
    ("DockerNode", lambda base: {"api_url": base}, {"operation": "list_containers"}),
    ("CloudNode", lambda base: {"base_url": base}, {"operation": "list_instances"}),
    ("OAuth2Node", lambda base: {"allow_private_targets": True},
     {"mode": "exchange", "client_id": "c", "redirect_uri": "https://app.example/cb", "code": "x",
      "code_verifier": "v" * 43, "token_url": "{base}/token"}),
]


def run_node(node_type, config, inputs):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "call", config)
    workflow = builder.build(registry)
    pool = concurrent.futures.ThreadPoolExecutor(1)
    try:
        return pool.submit(verided.Runtime(registry).execute, workflow, inputs).result(HANG_LIMIT)
    finally:
        pool.shutdown(wait=False)  # a hung call must fail the test, not hold it


def filled(inputs, base):
    return {k: v.format(base=base) if isinstance(v, str) else v for k, v in inputs.items()}


@pytest.mark.parametrize("node_type,config,inputs", CALLERS, ids=[c[0] for c in CALLERS])
def test_a_call_to_a_silent_server_ends_with_the_time_out(node_type, config, inputs):
    with silent_server() as port:
        base = f"http://127.0.0.1:{port}"
        with pytest.raises(RuntimeError) as raised:
            run_node(node_type, dict(config(base), timeout_ms=200), filled(inputs, base))
    assert "node execution timed out after 200ms" in chain_text(raised.value)


@pytest.mark.parametrize("node_type,config,inputs", CALLERS, ids=[c[0] for c in CALLERS])
@pytest.mark.parametrize("timeout", [0, -1, "200", 1.5, True])
def test_a_time_out_that_bounds_nothing_is_refused(node_type, config, inputs, timeout):
    with silent_server() as port:
        base = f"http://127.0.0.1:{port}"
        with pytest.raises(RuntimeError) as raised:
            run_node(node_type, dict(config(base), timeout_ms=timeout), filled(inputs, base))
    assert re.search(POSITIVE.format(key="timeout_ms", unit="milliseconds"), chain_text(raised.value))


# Nodes that report a delivery instead of failing: (node type, inputs given the base URL).
DELIVERIES = [
    ("SlackAlertNode", {"webhook_url": "{base}/hook", "message": "m"}),
    ("AlertNode", {"webhook_url": "{base}/hook", "message": "m"}),
    ("EmailAlertNode", {"smtp_host": "127.0.0.1", "from_address": "a@example.com",
                        "to_address": "b@example.com", "subject": "s", "body": "b", "use_tls": False}),
]


@pytest.mark.parametrize("node_type,inputs", DELIVERIES, ids=[d[0] for d in DELIVERIES])
def test_a_delivery_to_a_silent_server_ends_unsent(node_type, inputs):
    with silent_server() as port:
        given = filled(inputs, f"http://127.0.0.1:{port}")
        if "smtp_host" in given:
            given["smtp_port"] = port
        config = {"allow_private_targets": True, "timeout_ms": 200, "max_retries": 0}
        out = run_node(node_type, config, given)["results"]["call"]
    assert out["sent"] is False


SETTLED_AT_BUILD = ["SlackAlertNode", "DiscordAlertNode", "TeamsAlertNode", "PagerDutyAlertNode", "AlertNode",
                    "EmailAlertNode", "WebScrapingNode", "RateLimitedAPINode", "OAuth2Node"]


@pytest.mark.parametrize("node_type", SETTLED_AT_BUILD)
@pytest.mark.parametrize("timeout", [0, -5, "200", 0.5])
def test_a_time_out_that_bounds_nothing_fails_the_build(node_type, timeout):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "call", {"timeout_ms": timeout})
    with pytest.raises(RuntimeError) as raised:
        builder.build(registry)
    assert re.search(POSITIVE.format(key="timeout_ms", unit="milliseconds"), chain_text(raised.value))


# Nodes whose own time-out setting a negative once read as unsigned (about a century: no
# bound), or that ignored a value that was not an Integer: (node type, config, setting).
TIMED_SETTINGS = [
    ("HTTPRequestNode", {}, "timeout_ms"),
    ("HTTPBatchNode", {}, "timeout_ms"),
    ("GraphQLNode", {"endpoint": "https://api.example/graphql"}, "timeout_ms"),
    ("LLMNode", {}, "timeout_ms"),
    ("EmbeddingNode", {}, "timeout_ms"),
    ("ClassificationNode", {"labels": ["a"]}, "timeout_ms"),
    ("SentimentNode", {}, "timeout_ms"),
    ("SummarizationNode", {}, "timeout_ms"),
    ("WebhookNode", {}, "timeout_ms"),
    ("WebSocketNode", {"url": "wss://echo.example/x"}, "message_timeout_ms"),
    ("SQLQueryNode", {}, "timeout_ms"),
    ("HealthCheckNode", {}, "default_timeout_ms"),
    ("EmbeddedJSNode", {}, "timeout_ms"),
    ("EmbeddedPythonNode", {}, "timeout_seconds"),
    ("SubprocessNode", {}, "timeout_seconds"),
    ("EdgeWarmingNode", {}, "timeout_seconds"),
    ("EnterpriseMCPExecutorNode", {}, "timeout_seconds"),
    ("SagaStepNode", {}, "timeout_seconds"),
    ("VisionNode", {}, "timeout_ms"),
    ("AudioNode", {}, "timeout_ms"),
    ("TextToSpeechNode", {}, "timeout_ms"),
    ("ImageGenerationNode", {}, "timeout_ms"),
]


def build_with(node_type, config):
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "call", config)
    return builder.build(verided.NodeRegistry())


def declared_setting(node_type, key):
    """The type's declaration of the key, or None while the type reads its settings by hand."""
    declared = verided.NodeRegistry().settings(node_type)
    return next((s for s in declared if s["key"] == key), None) if declared is not None else None


@pytest.mark.parametrize("node_type,config,key", TIMED_SETTINGS, ids=[t[0] for t in TIMED_SETTINGS])
def test_a_node_time_out_setting_that_bounds_nothing_fails_the_build(node_type, config, key):
    build_with(node_type, dict(config, **{key: 250}))  # a positive Integer is the bound
    unit = "seconds" if key.endswith("_seconds") else "milliseconds"
    declared = declared_setting(node_type, key)
    for timeout in (-1, 0, -(2**63)):
        with pytest.raises(RuntimeError) as raised:
            build_with(node_type, dict(config, **{key: timeout}))
        assert re.search(POSITIVE.format(key=key, unit=unit), chain_text(raised.value)), timeout
    # A time-out declared as a count is one of at least one with a bounded default.
    if declared is not None and declared["kind"] == "count":
        assert declared["minimum"] == 1 and declared["default"] >= 1, declared
    # None is no time-out given: the default bound holds.
    build_with(node_type, dict(config, **{key: None}))
    # Not an Integer: refused, by the time-out reading or by the node's check of its keys' kinds.
    for timeout in ("250", 2.5, True):
        with pytest.raises(RuntimeError) as raised:
            build_with(node_type, dict(config, **{key: timeout}))
        assert f"invalid input '{key}': expected " in chain_text(raised.value), timeout
    if declared:
        build_with(node_type, dict(config, **{key: None}))


@pytest.mark.parametrize("key, value, refusal", [
    ("max_retries", -1, "invalid input 'max_retries': expected an integer from 0 to 4294967295, got -1"),
    ("max_retries", 2**32,
     "invalid input 'max_retries': expected an integer from 0 to 4294967295, got 4294967296"),
    ("retry_backoff_ms", -1, "invalid input 'retry_backoff_ms': expected a non-negative integer, got -1"),
])
def test_http_retries_that_would_never_end_fail_the_build(key, value, refusal):
    # Read as unsigned, these were some four billion retries or a century's pause between two.
    with pytest.raises(RuntimeError) as raised:
        build_with("HTTPRequestNode", {key: value})
    assert refusal in chain_text(raised.value)
    build_with("HTTPRequestNode", {"max_retries": 0, "retry_backoff_ms": 0})
