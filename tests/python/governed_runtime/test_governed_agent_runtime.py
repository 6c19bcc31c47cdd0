"""GovernedAgentRuntime from Python: the refusal of governed inputs, the posture and memory
texts of a fresh runtime, runs adjudicated fail-closed before anything leaves the process,
and runtimes that leave no thread behind."""

import os
import threading
import time

import pytest

from verided._verided import (
    Agent,
    AgentConfig,
    GovernedAgentRuntime,
    GovernedEgressDenied,
    GovernedRuntimeError,
    LlmClient,
    LlmDeployment,
    ZarnGovernanceEngine,
)

from support.llm_fake import LlmFakeServer

FRESH_REPR = ('GovernedAgentRuntime(posture="pseudo_agent", egress_posture="pseudo_agent", '
              'memory_mode="unrecorded:binding_has_no_port")')


def engine():
    return ZarnGovernanceEngine('{"org_id":"e","name":"E","departments":[]}')


def plain_agent(client=None):
    return Agent(AgentConfig(model="mock"), llm_client=client or LlmClient.mock(["hello"]))


def native_threads():
    return len(os.listdir("/proc/self/task")) - threading.active_count()


def settles_to(count):
    deadline = time.monotonic() + 60  # only a hang reaches this limit
    while native_threads() != count:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def test_exception_family_and_class_shape():
    assert issubclass(GovernedEgressDenied, GovernedRuntimeError)
    assert GovernedRuntimeError.__bases__ == (Exception,)
    assert GovernedRuntimeError.__module__ == "_verided"
    assert GovernedEgressDenied.__qualname__ == "GovernedEgressDenied"
    assert GovernedAgentRuntime.__module__ == "builtins"
    assert "GovernedEgressDenied" in GovernedAgentRuntime.__doc__


@pytest.mark.parametrize("governed_agent, governed_client, opening", [
    (True, False, "agent already carries a governance interceptor: "),
    (True, True, "agent already carries a governance interceptor: "),
    (False, True, "llm_client already carries a governance interceptor: "),
])
def test_governed_inputs_are_refused(governed_agent, governed_client, opening):
    eng = engine()
    client = LlmClient("mock", governance=eng, role_address="D1-R1") if governed_client else LlmClient.mock(["x"])
    if governed_agent:
        agent = Agent(AgentConfig(model="mock"), llm_client=LlmClient.mock(["x"]), governance=eng,
                      role_address="D1-R1")
    else:
        agent = plain_agent()
    with pytest.raises(GovernedRuntimeError) as raised:
        GovernedAgentRuntime(agent, client)
    assert type(raised.value) is GovernedRuntimeError
    text = str(raised.value)
    assert text.startswith(opening)
    assert text.endswith("silently dropped." if opening.startswith("agent") else "consulted here.")


def test_a_schema_agent_is_refused_since_the_governed_loop_cannot_hold_its_schema():
    schema = {"type": "object", "properties": {"capital": {"type": "string"}}, "required": ["capital"]}
    agent = Agent(AgentConfig(model="mock"), llm_client=LlmClient.mock(["x"]), output_schema=schema)
    with pytest.raises(GovernedRuntimeError) as raised:
        GovernedAgentRuntime(agent, LlmClient.mock(["x"]))
    assert str(raised.value).startswith("GovernedAgentRuntime cannot hold the agent's output_schema")


def test_an_agent_that_adopted_its_clients_governance_is_not_its_own_pair():
    governed_client = LlmClient("mock", governance=engine(), role_address="D1-R1")
    adopted = Agent(AgentConfig(model="mock"), llm_client=governed_client)
    assert GovernedAgentRuntime(adopted, LlmClient.mock(["x"])).posture() == "pseudo_agent"


@pytest.mark.parametrize("call", [
    lambda c: GovernedAgentRuntime(object(), c),
    lambda c: GovernedAgentRuntime(plain_agent(), object()),
    lambda c: GovernedAgentRuntime(plain_agent(), c, spec_version=1),
    lambda c: GovernedAgentRuntime(llm_client=c),
])
def test_argument_types(call):
    with pytest.raises(TypeError):
        call(LlmClient.mock(["x"]))


@pytest.mark.parametrize("spec_version", [None, "tessel-spec-1.0", "Tessel-Spec-2", "", 'q"uote\n'])
def test_fresh_runtime_texts(spec_version):
    client = LlmClient.mock(["x"])
    args = {} if spec_version is None else {"spec_version": spec_version}
    rt = GovernedAgentRuntime(agent=plain_agent(client), llm_client=client, **args)
    assert (rt.posture(), rt.egress_posture(), rt.memory_mode()) == (
        "pseudo_agent", "pseudo_agent", "unrecorded:binding_has_no_port")
    assert repr(rt) == FRESH_REPR


def test_a_fresh_run_is_denied_before_the_mock_is_called():
    client = LlmClient.mock(["should never be seen"])
    rt = GovernedAgentRuntime(plain_agent(client), client)
    for _ in range(2):  # the runtime stays usable, and stays refused
        with pytest.raises(GovernedEgressDenied) as raised:
            rt.run("hello")
        text = str(raised.value)
        assert text.startswith("governed egress denied fail-closed: ")
        assert "EGRESS_HELD" in text or "EGRESS_DENIED" in text
        assert "posture floor" not in text and "dimension" not in text  # the audit detail stays inside
    assert client.call_count == 0
    assert repr(rt) == FRESH_REPR
    with pytest.raises(TypeError):
        rt.run(5)
    with pytest.raises(TypeError):
        rt.run()


def test_a_refused_egress_never_reaches_the_loopback_provider():
    with LlmFakeServer() as fake:
        client = LlmClient.from_deployment(LlmDeployment.docker_model_runner_with_url(fake.url + "/v1"),
                                           ungoverned=True)
        agent = Agent(AgentConfig(model="ai/smollm2"), llm_client=client)
        assert agent.run("reachable")["response"] == "fake reply"  # the road itself works
        reached = len(fake.state.requests)
        rt = GovernedAgentRuntime(agent, client)
        with pytest.raises(GovernedEgressDenied):
            rt.run("hello")
        assert len(fake.state.requests) == reached


def test_runtimes_are_independent_and_leave_no_thread():
    client = LlmClient.mock(["x"])
    agent = plain_agent(client)
    GovernedAgentRuntime(agent, client)  # warm the shared pieces once
    before = native_threads()
    runtimes = [GovernedAgentRuntime(agent, client) for _ in range(3)]
    for rt in runtimes:
        with pytest.raises(GovernedEgressDenied):
            rt.run("go")
    assert all(repr(rt) == FRESH_REPR for rt in runtimes)
    del runtimes, rt
    assert settles_to(before)
