"""A governed Agent under its role envelope's rate limits and circuit breaker: each run makes one
model call to a scripted local server, and the envelope decides whether that call goes out."""

import time

import pytest

from verided._verided import Agent, AgentConfig, LlmClient, LlmDeployment

from support.llm_fake import LlmFakeServer
from zarn_support import engine, envelope, role_envelope

MODEL = "llama3.2"
ACTION = f"llm_call:{MODEL}"


def limited_engine(max_count, window_seconds, breaker=None, denied=()):
    """An engine whose role D1-R1 may call the model `max_count` times per window."""
    temporal = {"rate_limits": [{"operation": ACTION, "max_count": max_count, "window_seconds": window_seconds}]}
    if breaker:
        threshold, window, cooldown = breaker
        temporal.update(circuit_failure_threshold=threshold, circuit_window_seconds=window,
                        circuit_cooldown_seconds=cooldown)
    e = engine()
    env = envelope(temporal=temporal, operational={"denied_operations": list(denied)})
    e.set_role_envelope(role_envelope("D1-R1", env))
    return e


def governed_agent(e, fake):
    client = LlmClient.from_deployment(LlmDeployment.ollama(fake.url + "/v1"), ungoverned=True)
    return Agent(AgentConfig(model=MODEL), llm_client=client, governance=e, role_address="D1-R1")


def refusal(reason):
    return f"agent run failed: hook blocked execution: outbound llm_call to '{MODEL}' blocked by governance: {reason}"


OVER_THE_LIMIT = ("rate limit exceeded \u2014 rate limit exceeded for operation 'llm_call:llama3.2': 1 invocations in "
                  "the last {} seconds meets or exceeds max_count 1")


def run_refused(agent):
    with pytest.raises(RuntimeError) as info:
        agent.run("hello")
    return str(info.value)


def test_one_call_per_hour_lets_one_run_through():
    with LlmFakeServer() as fake:
        agent = governed_agent(limited_engine(1, 3600), fake)
        assert agent.run("hello")["response"] == "fake reply"
        assert run_refused(agent) == refusal(OVER_THE_LIMIT.format(3600))
        assert len(fake.state.requests) == 1


def test_agents_of_one_role_share_its_window_and_other_roles_have_their_own():
    e = limited_engine(2, 3600)
    e.set_role_envelope(role_envelope("D2-R1", envelope(temporal={"rate_limits": [
        {"operation": ACTION, "max_count": 2, "window_seconds": 3600}]})))
    with LlmFakeServer() as fake:
        first, second = governed_agent(e, fake), governed_agent(e, fake)
        first.run("a")
        second.run("b")
        assert "rate limit exceeded" in run_refused(first)
        assert "rate limit exceeded" in run_refused(second)
        client = LlmClient.from_deployment(LlmDeployment.ollama(fake.url + "/v1"), ungoverned=True)
        other = Agent(AgentConfig(model=MODEL), llm_client=client, governance=e, role_address="D2-R1")
        assert other.run("c")["response"] == "fake reply"
        assert len(fake.state.requests) == 3


def test_a_refused_verdict_takes_no_place_in_the_window():
    e = limited_engine(1, 3600, denied=[ACTION])
    with LlmFakeServer() as fake:
        agent = governed_agent(e, fake)
        for _ in range(3):
            assert "in denied_operations" in run_refused(agent)
        # The same limits without the denial: the window is untouched by the refused runs.
        e.set_role_envelope(role_envelope("D1-R1", envelope(temporal={"rate_limits": [
            {"operation": ACTION, "max_count": 1, "window_seconds": 3600}]}), version=2))
        assert agent.run("hello")["response"] == "fake reply"
        assert "rate limit exceeded" in run_refused(agent)
        assert len(fake.state.requests) == 1


def test_a_tripped_breaker_refuses_until_its_cooldown_has_passed():
    # One call per second; the first refusal by the window trips the breaker for 1.5 s.
    e = limited_engine(1, 1, breaker=(1, 60, 1.5))
    with LlmFakeServer() as fake:
        agent = governed_agent(e, fake)
        agent.run("first")
        tripped = time.monotonic()
        assert run_refused(agent) == refusal(OVER_THE_LIMIT.format(1))
        holding = refusal("circuit breaker holding (fail-closed) \u2014 circuit breaker OPEN \u2014 holding through the "
                          "1.500s cooldown before admitting a probe")
        assert run_refused(agent) == holding
        # Long past the rate window, but inside the cooldown: still held.
        time.sleep(max(0.0, tripped + 1.1 - time.monotonic()))
        if time.monotonic() < tripped + 1.4:
            assert run_refused(agent) == holding
        time.sleep(max(0.0, tripped + 1.7 - time.monotonic()))
        assert agent.run("after the reset")["response"] == "fake reply"
        assert len(fake.state.requests) == 2
