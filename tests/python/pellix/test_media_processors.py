"""Vision and audio processors over the mock client: provider and detail names, answers in
order, the timestamped transcript form, and the refusals before anything is sent; and a
withheld description from a local server in the OpenAI wire."""

import os

import pytest

from verided._verided import AudioInput, AudioProcessor, ImageInput, LlmClient, VisionProcessor

from spelling_support import cases

PNG = ImageInput(b"\x89PNG\r\n\x1a\n", "png")
MP3 = AudioInput(b"\xff\xfb\x90", "mp3")


@pytest.mark.parametrize("name, provider", [("OpenAI", "openai"), ("GOOGLE", "google"), ("anthropic", "anthropic")])
def test_vision_provider_names(name, provider):
    vision = VisionProcessor(name, LlmClient.mock())
    assert vision.provider == provider
    assert vision.detail_level == "auto"
    assert repr(vision) == f"VisionProcessor(provider='{provider}', detail_level='auto')"


@pytest.mark.parametrize("name, spelt", cases("openai", "anthropic", "google"))
def test_every_spelling_of_a_vision_provider_reads_as_it(name, spelt):
    assert VisionProcessor(spelt, LlmClient.mock()).provider == name


@pytest.mark.parametrize("name, spelt", cases("low", "high", "auto"))
def test_every_spelling_of_a_detail_level_reads_as_it(name, spelt):
    assert VisionProcessor("openai", LlmClient.mock(), detail_level=spelt).detail_level == name


@pytest.mark.parametrize("name, spelt", cases("openai_whisper", "whisper", "google"))
def test_every_spelling_of_an_audio_provider_reads_as_it(name, spelt):
    assert AudioProcessor(spelt, LlmClient.mock()).provider == ("google" if name == "google" else "openai_whisper")


def test_vision_refuses_unknown_names():
    with pytest.raises(ValueError) as raised:
        VisionProcessor("Azure", LlmClient.mock())
    assert str(raised.value) == 'unknown vision provider: "azure"; use "openai", "anthropic", or "google"'
    with pytest.raises(ValueError, match='^unknown vision provider: "openai2"'):
        VisionProcessor("OpenAI2", LlmClient.mock())
    with pytest.raises(ValueError) as raised:
        VisionProcessor("openai", LlmClient.mock(), detail_level="Highest")
    assert str(raised.value) == 'unknown detail level: "Highest"; use "low", "high", or "auto"'
    assert VisionProcessor("anthropic", LlmClient.mock(), detail_level="high").detail_level == "high"
    with pytest.raises(TypeError):
        VisionProcessor("openai", 5)


def test_vision_answers_single_and_batched_images_in_order(tmp_path):
    client = LlmClient.mock(["first", "second", "third", "from file"])
    vision = VisionProcessor("openai", client, model="gpt-4o-mini")
    assert vision.analyze(PNG, "What is it?") == "first"
    assert vision.analyze_batch((PNG, ImageInput(b"GIF89a", "gif")), "Describe") == ["second", "third"]
    path = tmp_path / "shot.PNG"
    path.write_bytes(b"\x89PNG")
    assert vision.analyze_file(str(path), "What?") == "from file"
    assert client.call_count == 4


def test_vision_refusals_send_nothing(tmp_path):
    client = LlmClient.mock(["never"])
    vision = VisionProcessor("google", client)
    with pytest.raises(ValueError, match="^analyze_batch requires at least one image$"):
        vision.analyze_batch([], "p")
    for bad in ("not images", (i for i in [PNG]), [PNG, b"bytes"]):
        with pytest.raises(TypeError):
            vision.analyze_batch(bad, "p")
    with pytest.raises(TypeError):
        vision.analyze(b"bytes", "p")
    with pytest.raises(ValueError, match="^configuration error: unsupported image format: bmp; the known formats are "):
        vision.analyze_file(str(tmp_path / "x.bmp"), "p")
    with pytest.raises(ValueError, match="^configuration error: cannot determine image format: file has no extension: "):
        vision.analyze_file(str(tmp_path / "noext"), "p")
    with pytest.raises(TypeError):
        vision.analyze_file(os.fsencode(str(tmp_path / "x.png")), "p")
    assert client.call_count == 0


@pytest.mark.parametrize("name, provider", [("OpenAI", "openai_whisper"), ("WHISPER", "openai_whisper"),
                                            ("openai_whisper", "openai_whisper"), ("Google", "google")])
def test_audio_provider_names(name, provider):
    audio = AudioProcessor(name, LlmClient.mock())
    assert audio.provider == provider
    assert repr(audio) == f"AudioProcessor(provider='{provider}')"


@pytest.mark.parametrize("name, shown", [("", '""'), ("GCP", '"gcp"'), (" googles", '" googles"'), ('a"b', '"a\\"b"')])
def test_audio_refuses_unknown_names(name, shown):
    with pytest.raises(ValueError) as raised:
        AudioProcessor(name, LlmClient.mock())
    assert str(raised.value) == f'unknown audio provider: {shown}; use "openai_whisper" or "google"'


def test_audio_arguments_are_converted_before_the_name_is_read():
    with pytest.raises(TypeError, match="llm_client"):
        AudioProcessor("nope", 5)


def test_audio_transcripts_plain_and_timed(tmp_path):
    client = LlmClient.mock(["Hello world", "Hello world",
                             '{"text": "hi there", "segments": [{"start": 0, "end": 1.5, "text": "hi"}, '
                             '{"start": "x", "end": 2, "text": "bad"}]}', "from file"])
    audio = AudioProcessor("openai_whisper", client)
    assert audio.transcribe(MP3) == "Hello world"
    assert audio.transcribe_with_timestamps(MP3) == {"text": "Hello world", "segments": []}
    timed = audio.transcribe_with_timestamps(AudioInput(b"RIFF", "wav", language="en"))
    assert list(timed) == ["text", "segments"]
    assert timed == {"text": "hi there", "segments": [{"start": 0.0, "end": 1.5, "text": "hi"}]}
    path = tmp_path / "clip.OGG"
    path.write_bytes(b"OggS")
    assert audio.transcribe_file(str(path)) == "from file"
    with pytest.raises(ValueError, match="^configuration error: unsupported audio format: aac; the known formats are "):
        audio.transcribe_file(str(tmp_path / "x.AAC"))
    with pytest.raises(ValueError, match="^configuration error: failed to read audio file "):
        audio.transcribe_file(str(tmp_path / "missing.wav"))
    assert client.call_count == 4


def test_a_description_the_provider_withheld_is_no_answer():
    from verided._verided import LlmDeployment
    from support.llm_fake import LlmFakeServer
    reply = {"id": "r", "object": "chat.completion", "model": "m", "choices": [
        {"index": 0, "finish_reason": "content_filter", "message": {"role": "assistant", "content": "A person at"}}]}
    with LlmFakeServer() as fake:
        fake.state.script(200, reply)
        client = LlmClient.from_deployment(LlmDeployment.docker_model_runner_with_url(fake.url + "/v1"),
                                           ungoverned=True)
        vision = VisionProcessor("openai", client, model="m")
        with pytest.raises(RuntimeError) as info:
            vision.analyze(PNG, "Who is it?")
        assert str(info.value).startswith("vision analysis failed: the model's answer was withheld by the provider "
                                          '(finish reason "content_filter")')
        assert vision.analyze(PNG, "Who is it?") == "fake reply"  # a finished one is the answer
