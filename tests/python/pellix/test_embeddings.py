"""LlmClient.embed and LlmClient.list_models: the provider names, the refusals before any
request, and the real road to a loopback provider found through LlmClient.from_env()."""

import errno
import os
import threading
import time

import pytest

import verided._verided as native
from verided._verided import LlmClient

from support.llm_fake import LlmFakeServer
from pellix.test_llm_client import KEY_VARS


def native_thread_count():
    """Threads of the process that Python did not start (the fakes' handler threads are
    Python threads and come and go with their connections)."""
    return len(os.listdir("/proc/self/task")) - threading.active_count()


def settles_to(count):
    """Whether the native thread count comes back to `count` within a generous while (a
    handler thread that is ending may still be listed for a moment)."""
    deadline = time.monotonic() + 60  # only a hang reaches this limit
    while native_thread_count() != count:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


@pytest.fixture
def clean_env(monkeypatch):
    for name in KEY_VARS + ["VERIDED_EGRESS_REFUSE_PRIVATE"]:
        monkeypatch.delenv(name, raising=False)
    return monkeypatch


def fixed_port_fake(port):
    try:
        return LlmFakeServer(port)
    except OSError as error:
        if error.errno == errno.EADDRINUSE:
            pytest.skip(f"127.0.0.1:{port} is busy")
        raise


@pytest.mark.parametrize("provider, error, text", [
    ("openai ", native.LlmProviderError,
     'unknown provider: "openai "; supported: openai, anthropic, google, mistral, cohere, ollama, '
     'huggingface, perplexity, docker, deepseek'),
    ("OpenAI", native.LlmAuthError, None),
    ("GEMINI", native.LlmAuthError, None),
    ("hf", native.LlmAuthError, None),
    ("anthropic", native.LlmProviderError, None),
])
def test_provider_names_are_looked_up_case_insensitively(clean_env, provider, error, text):
    clean_env.setenv("OLLAMA_API_KEY", "k")
    clean_env.setenv("ANTHROPIC_API_KEY", "k")
    client = LlmClient.from_env(ungoverned=True)
    with pytest.raises(error) as raised:
        client.embed(["a"], provider)
    if text is not None:
        assert str(raised.value) == text
    else:
        assert "unknown provider" not in str(raised.value)


def test_arguments_are_refused_before_anything_is_sent():
    client = LlmClient.mock()
    with pytest.raises(TypeError, match="texts"):
        client.embed("abc", "openai")
    with pytest.raises(OverflowError):
        client.embed(["a"], "openai", dimensions=-1)
    with pytest.raises(OverflowError):
        client.embed(["a"], "openai", dimensions=2**32)


def test_the_text_signatures():
    assert LlmClient.embed.__text_signature__ == "($self, texts, provider, model=None, dimensions=None, user=None)"
    assert LlmClient.list_models.__text_signature__ == "($self)"


def test_a_mock_client_lists_nothing():
    client = LlmClient.mock()
    assert client.list_models() == []
    assert client.call_count == 0


def test_embed_reaches_ollama_through_from_env(clean_env):
    with fixed_port_fake(11434) as fake:
        clean_env.setenv("OLLAMA_API_KEY", "ollama-key")
        client = LlmClient.from_env()
        before = native_thread_count()
        vectors = client.embed(["ab", "", "abcd"], "Ollama", dimensions=8)
        assert vectors == [[2.0, 0.5, -1.0], [0.0, 0.5, -1.0], [4.0, 0.5, -1.0]]
        assert client.embed([], "ollama") == []
        assert settles_to(before)
        sent = [r for r in fake.state.requests if r.path.endswith("/api/embed")]
        assert sent[0].body == {"model": "nomic-embed-text", "input": ["ab", "", "abcd"]}
        assert sent[0].headers["authorization"] == "Bearer ollama-key"


def test_list_models_reads_both_listing_dialects(clean_env):
    with fixed_port_fake(11434) as ollama, fixed_port_fake(12434) as docker:
        ollama.state.models = [{"id": "llama3"}, {"id": "nomic-embed-text"}]
        docker.state.models = [{"id": "ai/smollm2", "created": 1700000000}, {"id": "ai/other", "created": 1.5}]
        clean_env.setenv("OLLAMA_API_KEY", "k1")
        clean_env.setenv("DOCKER_MODEL_RUNNER_KEY", "k2")
        client = LlmClient.from_env()
        before = native_thread_count()
        listed = client.list_models()
        assert settles_to(before)
        assert sorted(listed, key=lambda m: m["id"]) == [
            {"id": "ai/other", "provider": "Docker", "created": None},
            {"id": "ai/smollm2", "provider": "Docker", "created": 1700000000},
            {"id": "llama3", "provider": "Ollama", "created": None},
            {"id": "nomic-embed-text", "provider": "Ollama", "created": None},
        ]
        assert list(listed[0]) == ["id", "provider", "created"]
        assert [r.path for r in ollama.state.requests] == ["/api/tags"]
        assert [r.path for r in docker.state.requests] == ["/engines/llama.cpp/v1/models"]


def test_a_failing_provider_is_reported_and_an_error_status_converted(clean_env):
    with fixed_port_fake(11434) as fake:
        clean_env.setenv("OLLAMA_API_KEY", "k")
        client = LlmClient.from_env(max_retries=0)
        fake.state.script(500, {"error": "down"})
        # The only provider did not answer: that is no listing, never an empty one.
        with pytest.raises(RuntimeError, match=r"^list_models failed: API error from Ollama: 500"):
            client.list_models()
        fake.state.script(400, {"error": {"message": "bad input"}})
        with pytest.raises(native.LlmError):
            client.embed(["a"], "ollama")


def _closed_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("status, body, message", [
    (500, "upstream down", "list_models failed: API error from Docker: 500"),
    (200, "<html>not json</html>", "list_models failed: deserialization error: the model listing reply is not JSON"),
    (200, "", "list_models failed: deserialization error: the model listing reply is not JSON"),
    (200, {"object": "list"}, 'list_models failed: deserialization error: the model listing reply holds no "data" array'),
    (None, None, "list_models failed: "),  # nothing answers at all
])
def test_a_provider_that_answers_no_listing_fails_the_listing(status, body, message):
    if status is None:
        url = f"http://127.0.0.1:{_closed_port()}/v1"
        client = LlmClient.from_deployment(native.LlmDeployment.docker_model_runner_with_url(url), ungoverned=True)
        with pytest.raises(RuntimeError) as info:
            client.list_models()
        assert str(info.value).startswith(message) and len(str(info.value)) > len(message)
        return
    with LlmFakeServer() as fake:
        fake.state.script(status, body)
        client = LlmClient.from_deployment(native.LlmDeployment.docker_model_runner_with_url(fake.url + "/v1"),
                                           ungoverned=True)
        with pytest.raises(RuntimeError) as info:
            client.list_models()
        assert str(info.value).startswith(message), str(info.value)
        assert len(fake.state.requests) == 1


def test_a_provider_that_does_not_answer_beside_one_that_does_is_warned_at_once(clean_env):
    import warnings
    with fixed_port_fake(11434) as ollama, fixed_port_fake(12434) as docker:
        clean_env.setenv("OLLAMA_API_KEY", "k")
        clean_env.setenv("DOCKER_MODEL_RUNNER_KEY", "k")
        client = LlmClient.from_env(max_retries=0)
        docker.state.script(503, "busy")
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            models = client.list_models()
        assert [m["provider"] for m in models] == ["Ollama"]
        texts = [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]
        assert len(texts) == 1 and texts[0].startswith(
            "list_models skipped a provider that did not answer: Docker: API error from Docker: 503"), texts
        assert len(ollama.state.requests) == len(docker.state.requests) == 1


@pytest.mark.parametrize("make, path", [
    (lambda url: native.LlmDeployment.ollama(url), "/api/tags"),
    (lambda url: native.LlmDeployment.ollama(url + "/v1"), "/api/tags"),
    (lambda url: native.LlmDeployment.docker_model_runner_with_url(url + "/v1"), "/v1/models"),
])
def test_a_local_server_deployment_is_asked_for_its_models(clean_env, make, path):
    with LlmFakeServer() as fake:
        fake.state.models = [{"id": "smollm2", "created": 1700000000}]
        client = LlmClient.from_deployment(make(fake.url), ungoverned=True)
        listed = client.list_models()
        assert [r.path for r in fake.state.requests] == [path]
        assert "authorization" not in fake.state.requests[0].headers
        assert [m["id"] for m in listed] == ["smollm2"]


@pytest.mark.parametrize("word", ["ollama", "OLLAMA", " ollama", "Ollama\n", "\tollama_from_env ", "\u00a0ollama\u3000",
                                  "ol\u200blama",
                                  "\uff4f\uff4c\uff4c\uff41\uff4d\uff41"])
def test_the_provider_selector_reads_its_words_as_people_do(clean_env, word):
    with fixed_port_fake(11434) as fake:
        clean_env.setenv("VERIDED_LLM_PROVIDER", word)
        client = LlmClient.from_env()
        assert [m["id"] for m in client.list_models()] == ["fake-model"]
        assert [r.path for r in fake.state.requests] == ["/api/tags"]


@pytest.mark.parametrize("word, text", [
    ("olama", 'unsupported deployment scheme: olama; the known selectors are "openai", "anthropic", "google"'),
    ("open*ai", "preset name failed regex"),
    ("ol\x1b[0mlama", "preset name failed regex"),
])
def test_the_provider_selector_still_refuses_other_words(clean_env, word, text):
    clean_env.setenv("VERIDED_LLM_PROVIDER", word)
    with pytest.raises(native.LlmError) as info:
        LlmClient.from_env()
    assert text in str(info.value)
