"""The multimodal orchestrator: items routed in order to their processors, synthesis
through the client, configuration errors as ValueError and every other failure as
RuntimeError, and one run over the local provider fake on the wire."""

import base64

import pytest

from verided._verided import (AudioInput, ImageInput, LlmClient, MultimodalInput, MultimodalOrchestrator,
                              VisionProcessor)

from .test_embeddings import clean_env, fixed_port_fake  # noqa: F401  (fixture)

PNG_BYTES = b"\x89PNG\r\n\x1a\nimage"


def mixed_input(prompt=None):
    items = MultimodalInput()
    items.add_text("Quarterly review")
    items.add_image(ImageInput(PNG_BYTES, "png"))
    items.add_audio(AudioInput(b"\xff\xfb", "mp3"))
    items.prompt = prompt
    return items


def test_a_mixed_input_is_analysed_transcribed_and_synthesised():
    client = LlmClient.mock(["A bar chart.", "Hello team.", "The summary."])
    orchestrator = MultimodalOrchestrator(client, synthesis_model="m-synth")
    assert repr(orchestrator) == "MultimodalOrchestrator(has_vision=False, has_audio=False)"
    orchestrator.set_vision_processor("OpenAI", client, detail_level="low")
    orchestrator.set_audio_processor("whisper", client)
    assert (orchestrator.has_vision, orchestrator.has_audio) == (True, True)
    assert repr(orchestrator) == "MultimodalOrchestrator(has_vision=True, has_audio=True)"
    assert orchestrator.process(mixed_input("Summarize")) == "The summary."
    assert client.call_count == 3


def test_text_only_input_without_a_prompt_is_answered_without_a_call():
    client = LlmClient.mock(["never"])
    orchestrator = MultimodalOrchestrator(client)
    items = MultimodalInput()
    items.add_text("one")
    items.add_text("two")
    answer = orchestrator.process(items)
    assert "one" in answer and "two" in answer
    assert client.call_count == 0


@pytest.mark.parametrize("build, message", [
    (lambda: MultimodalInput(),
     "configuration error: multimodal input is empty: at least one item is required"),
    (lambda: mixed_input(),
     "configuration error: image input provided but no VisionProcessor is configured; call "
     "set_vision_processor() first"),
])
def test_configuration_errors_are_value_errors(build, message):
    orchestrator = MultimodalOrchestrator(LlmClient.mock())
    with pytest.raises(ValueError) as raised:
        orchestrator.process(build())
    assert str(raised.value) == message


def test_a_missing_audio_processor_is_named():
    client = LlmClient.mock(["seen"])
    orchestrator = MultimodalOrchestrator(client)
    orchestrator.set_vision_processor("google", client)
    with pytest.raises(ValueError, match=r"no AudioProcessor is configured; call set_audio_processor\(\) first$"):
        orchestrator.process(mixed_input())


def test_setters_check_their_names_and_leave_the_orchestrator_unchanged():
    orchestrator = MultimodalOrchestrator(LlmClient.mock())
    with pytest.raises(ValueError, match='^unknown vision provider: "azure"'):
        orchestrator.set_vision_processor("Azure", LlmClient.mock())
    with pytest.raises(ValueError, match='^unknown detail level: "LOWEST"'):
        orchestrator.set_vision_processor("openai", LlmClient.mock(), detail_level="LOWEST")
    with pytest.raises(ValueError, match='^unknown audio provider: "gcp"'):
        orchestrator.set_audio_processor("GCP", LlmClient.mock())
    with pytest.raises(TypeError):
        orchestrator.set_synthesis_prompt(None)
    assert (orchestrator.has_vision, orchestrator.has_audio) == (False, False)
    with pytest.raises(TypeError):
        orchestrator.process("text")


def test_a_provider_failure_is_a_runtime_error_even_when_its_text_says_empty(clean_env):  # noqa: F811
    with fixed_port_fake(11434) as fake:
        fake.state.script(400, '{"error": {"message": "the model returned an empty reply; nothing configured"}}')
        clean_env.setenv("OLLAMA_API_KEY", "ollama-key")
        client = LlmClient.from_env()
        orchestrator = MultimodalOrchestrator(client, synthesis_model="llama3")
        items = MultimodalInput()
        items.add_text("context")
        items.prompt = "Answer"
        with pytest.raises(RuntimeError) as raised:
            orchestrator.process(items)
        assert str(raised.value).startswith("processing failed: ")
        assert "synthesis failed: " in str(raised.value)
        assert "empty" in str(raised.value)


def test_the_image_part_reaches_the_provider_on_the_wire(clean_env):  # noqa: F811
    with fixed_port_fake(11434) as fake:
        clean_env.setenv("OLLAMA_API_KEY", "ollama-key")
        client = LlmClient.from_env()
        vision = VisionProcessor("openai", client, detail_level="high", model="llama3")
        assert vision.analyze(ImageInput(PNG_BYTES, "png", description="not sent"), "What is it?") == "fake reply"
        body = fake.state.requests[-1].body
        assert body["model"] == "llama3"
        assert body["options"]["seed"] == 42  # Ollama's native wire
        assert body["messages"][-1]["images"] == [base64.b64encode(PNG_BYTES).decode()]
        sent = str(body)
        assert base64.b64encode(PNG_BYTES).decode() in sent
        assert "What is it?" in sent
        assert "not sent" not in sent
        assert "You are a vision analysis assistant." in sent
