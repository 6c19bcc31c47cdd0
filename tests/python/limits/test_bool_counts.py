"""A flag is no count: every binding that reads a count, a limit, a cost, a rate, a lifetime, a
capacity or a time limit refuses True and False with a TypeError naming the argument, where
Python alone would read True as 1. The same settings take an honest number."""

import pytest

import verided._verided as native

TOKEN_SECRET = "k" * 32


def token_config(key):
    return lambda n: native.TokenManager({"secret": TOKEN_SECRET, key: n})


def token_create(key):
    manager = native.TokenManager({"secret": TOKEN_SECRET})
    return lambda n: manager.create_jwt({"subject": "u", key: n})


def policy(**kwargs):
    return native.McpToolPolicy("t", **kwargs)


def lock_ttl(n):
    return native.InMemoryDistributedLock().try_acquire("k", n)


# (name, argument the refusal names, call with the hostile value)
BOOL_COUNTS = {
    "token default ttl": ("default_ttl_secs", token_config("default_ttl_secs")),
    "token refresh ttl": ("refresh_ttl_secs", token_config("refresh_ttl_secs")),
    "token create ttl": ("ttl_secs", token_create("ttl_secs")),
    "token create exp": ("exp", token_create("exp")),
    "mcp policy max_cost": ("max_cost", lambda n: policy(max_cost=n)),
    "mcp policy rate_limit": ("rate_limit", lambda n: policy(rate_limit=n)),
    "execute soft time limit": ("soft_time_limit", lambda n: native.ExecuteOpts(soft_time_limit=n)),
    "execute time limit": ("time_limit", lambda n: native.ExecuteOpts(time_limit=n)),
    "runtime max_concurrent_nodes": ("max_concurrent_nodes", lambda n: native.RuntimeConfig(max_concurrent_nodes=n)),
    "runtime node_timeout": ("node_timeout", lambda n: native.RuntimeConfig(node_timeout=n)),
    "runtime workflow_timeout": ("workflow_timeout", lambda n: native.RuntimeConfig(workflow_timeout=n)),
    "sampling top_k": ("top_k", lambda n: native.SamplingParams(top_k=n)),
    "sampling max_tokens": ("max_tokens", lambda n: native.SamplingParams(max_tokens=n)),
    "model batch_size": ("batch_size", lambda n: native.ModelParams(batch_size=n)),
    "model context_length": ("context_length", lambda n: native.ModelParams(context_length=n)),
    "engine config drain timeout": ("drain_timeout_secs", lambda n: native.EngineConfig(drain_timeout_secs=n)),
    "engine config max concurrent": ("max_concurrent_requests",
                                     lambda n: native.EngineConfig(max_concurrent_requests=n)),
    "inference engine max concurrent": ("max_concurrent_requests",
                                        lambda n: native.InferenceEngine(max_concurrent_requests=n)),
    "alignment diagnostics window": ("window", lambda n: native.AlignmentDiagnostics("a", window=n)),
    "adapter rank": ("rank", lambda n: native.AdapterMetadata("a", rank=n)),
    "replay buffer capacity": ("capacity", lambda n: native.ReplayBuffer(n)),
    "replay buffer sample": ("batch_size", lambda n: native.ReplayBuffer(4, seed=1).sample(n)),
    "epsilon decay steps": ("decay_steps", lambda n: native.EpsilonSchedule(1.0, 0.1, n)),
    "circuit failure threshold": ("failure_threshold", lambda n: native.CircuitBreakerConfig(failure_threshold=n)),
    "circuit open duration": ("open_duration_secs", lambda n: native.CircuitBreakerConfig(open_duration_secs=n)),
    "circuit half-open calls": ("half_open_max_calls", lambda n: native.CircuitBreakerConfig(half_open_max_calls=n)),
    "taod max_iterations": ("max_iterations", lambda n: native.TaodConfig("m", max_iterations=n)),
    "taod timeout": ("timeout_secs", lambda n: native.TaodConfig("m", timeout_secs=n)),
    "taod max_tokens": ("max_tokens", lambda n: native.TaodConfig("m", max_tokens=n)),
    "retry policy retries": ("max_retries", lambda n: native.RetryPolicy(max_retries=n)),
    "retry policy delay": ("base_delay_ms", lambda n: native.RetryPolicy(base_delay_ms=n)),
    "executor agent timeout": ("agent_timeout_ms", lambda n: native.AgentExecutor(agent_timeout_ms=n)),
    "agent max_iterations": ("max_iterations", lambda n: native.AgentConfig(max_iterations=n)),
    "llm client retries": ("max_retries", lambda n: native.LlmClient(ungoverned=True, max_retries=n)),
    "llm client timeout": ("timeout_secs", lambda n: native.LlmClient(ungoverned=True, timeout_secs=n)),
    "supervisor delegation depth": ("max_delegation_depth",
                                    lambda n: native.SupervisorAgent("s", max_delegation_depth=n)),
    "structured output retries": ("max_retries", lambda n: native.RetryConfig(max_retries=n)),
    "tool output bytes": ("max_output_bytes", lambda n: native.ToolOutputConfig(max_output_bytes=n)),
    "tool hydrator max": ("max_hydrated", lambda n: native.ToolHydratorConfig(max_hydrated=n)),
    "log aggregator entries": ("max_entries", lambda n: native.LogAggregator(n)),
    "history turns": ("max_verbatim_turns", lambda n: native.OrchHistoryConfig(max_verbatim_turns=n)),
    "summarizer chars": ("max_total_chars", lambda n: native.OrchSummarizerConfig(max_total_chars=n)),
    "monitor recovery cycles": ("max_recovery_cycles", lambda n: native.OrchMonitorConfig(max_recovery_cycles=n)),
    "monitor budget reserve": ("budget_reserve_pct", lambda n: native.OrchMonitorConfig(budget_reserve_pct=n)),
    "dereliction heartbeat": ("heartbeat_timeout_secs",
                              lambda n: native.OrchDerelictionConfig(heartbeat_timeout_secs=n)),
    "plan gradient retry budget": ("retry_budget", lambda n: native.PlanGradient(retry_budget=n)),
    "plan gradient resolution": ("resolution_timeout_secs",
                                 lambda n: native.PlanGradient(resolution_timeout_secs=n)),
    "watchdog interval": ("check_interval_ms", lambda n: native.EventLoopWatchdog(check_interval_ms=n)),
    "dead letter capacity": ("capacity", lambda n: native.InMemoryDlq(capacity=n)),
    "task queue capacity": ("capacity", lambda n: native.InProcessTaskQueue(capacity=n)),
    "resource registry entries": ("max_entries", lambda n: native.ResourceRegistry(max_entries=n)),
    "shadow config records": ("max_records", lambda n: native.ShadowConfig(max_records=n)),
    "held behaviour timeout": ("timeout_seconds", lambda n: native.HeldBehavior(timeout_seconds=n)),
    "model retention rows": ("max_rows", lambda n: native.ModelRetentionPolicy(max_rows=n)),
    "model retention days": ("max_age_days", lambda n: native.ModelRetentionPolicy(max_age_days=n)),
    "schema cache ttl": ("ttl_secs", lambda n: native.SchemaCache(ttl_secs=n)),
    "trust delegation depth": ("max_delegation_depth",
                               lambda n: native.VrixTrustOperations(max_delegation_depth=n)),
    "envelope session cost": ("limit", lambda n: native.ConstraintEnvelope().set_max_cost_per_session(n)),
    "envelope session hours": ("hours", lambda n: native.ConstraintEnvelope().set_max_session_hours(n)),
    "broadcaster capacity": ("capacity", lambda n: native.WsBroadcaster(capacity=n)),
    "security headers hsts age": ("hsts_max_age",
                                  lambda n: native.EnterpriseSecurityHeadersConfig(hsts_max_age=n)),
    "lock ttl": ("ttl_secs", lock_ttl),
}

# The counts read from a config dict: refused with the key named in the message.
FROM_DICT = {"token default ttl", "token refresh ttl", "token create ttl", "token create exp"}

HONEST = {"token create exp": 4102444800, "replay buffer sample": 0, "lock ttl": 5.0}

# Settings whose object fails later for a reason of its own (no model runtime, no API key):
# the number itself was taken.
FAILS_AFTER_READING = {"inference engine max concurrent", "llm client retries", "llm client timeout"}


@pytest.mark.parametrize("name", list(BOOL_COUNTS))
@pytest.mark.parametrize("flag", [True, False])
def test_a_flag_is_refused_where_a_count_belongs(name, flag):
    arg, control = BOOL_COUNTS[name]
    with pytest.raises(TypeError) as refused:
        control(flag)
    if name in FROM_DICT:
        assert str(refused.value) == f"{arg} must be an int, not a bool"
    else:
        assert refused.value.__notes__ == [f"while processing '{arg}'"], name


@pytest.mark.parametrize("name", list(BOOL_COUNTS))
def test_an_honest_number_is_taken(name):
    _, control = BOOL_COUNTS[name]
    if name in FAILS_AFTER_READING:
        with pytest.raises(RuntimeError):
            control(HONEST.get(name, 5))
        return
    control(HONEST.get(name, 5))
