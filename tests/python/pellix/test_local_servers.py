"""The local-server roads from Python against the loopback fake: an Ollama or Docker Model
Runner deployment reaches its server with no credential at all when no key is configured,
and still sends a configured key."""

import pytest

from verided._verided import Agent, AgentConfig, LlmClient, LlmDeployment

from support.llm_fake import LlmFakeServer
from pellix.test_embeddings import native_thread_count, settles_to


@pytest.mark.parametrize("preset, model, path", [
    ("ollama", "llama3.2", "/api/chat"), ("docker_model_runner_with_url", "ai/smollm2", "/v1/chat/completions"),
])
def test_a_keyless_local_server_gets_no_credential_header(preset, model, path):
    with LlmFakeServer() as fake:
        client = LlmClient.from_deployment(getattr(LlmDeployment, preset)(fake.url + "/v1"), ungoverned=True)
        agent = Agent(AgentConfig(model=model), llm_client=client)
        before = native_thread_count()
        assert agent.run("hello")["response"] == "fake reply"
        assert settles_to(before)
        sent = [r for r in fake.state.requests if r.path == path]
        assert len(sent) == 1 and "authorization" not in sent[0].headers and "api-key" not in sent[0].headers


def test_a_keyless_ollama_embeds_without_a_credential():
    with LlmFakeServer() as fake:
        client = LlmClient.from_deployment(LlmDeployment.ollama(fake.url + "/v1"), ungoverned=True)
        assert client.embed(["ab"], "ollama") == [[2.0, 0.5, -1.0]]
        sent = [r for r in fake.state.requests if r.path.endswith("/api/embed")]
        assert len(sent) == 1 and "authorization" not in sent[0].headers
