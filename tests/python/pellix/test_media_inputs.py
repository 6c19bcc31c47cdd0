"""Media inputs: formats by name, strict base64, data URIs, files read by extension, and
the multimodal collection with its prompt."""

import base64
import os

import pytest

from verided._verided import AudioInput, ImageInput, MultimodalInput

from spelling_support import cases

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
IMAGE_KNOWN = 'the known formats are "png", "jpeg", "jpg", "gif", "webp"'
AUDIO_KNOWN = 'the known formats are "mp3", "wav", "ogg", "flac", "m4a"'


@pytest.mark.parametrize("text, name", [("PNG", "png"), ("jpg", "jpeg"), ("JPEG", "jpeg"), ("gif", "gif"),
                                        ("WebP", "webp")])
def test_image_formats_are_read_in_any_case(text, name):
    assert ImageInput(b"", text).format == name


@pytest.mark.parametrize("text, name", [("MP3", "mp3"), ("wav", "wav"), ("Ogg", "ogg"), ("flac", "flac"),
                                        ("M4A", "m4a")])
def test_audio_formats_are_read_in_any_case(text, name):
    assert AudioInput(b"", text).format == name


@pytest.mark.parametrize("name, spelt", cases("png", "jpeg", "jpg", "gif", "webp"))
def test_every_spelling_of_an_image_format_reads_as_it(name, spelt):
    assert ImageInput(b"", spelt).format == ("jpeg" if name == "jpg" else name)


@pytest.mark.parametrize("name, spelt", cases("mp3", "wav", "ogg", "flac", "m4a"))
def test_every_spelling_of_an_audio_format_reads_as_it(name, spelt):
    assert AudioInput(b"", spelt).format == name


@pytest.mark.parametrize("text", ["pngs", "png8", "jpe", "image/png", "", "wave", "mp4"])
def test_near_formats_are_refused_with_the_known_ones(text):
    with pytest.raises(ValueError) as raised:
        ImageInput(b"x", text)
    assert str(raised.value) == f"configuration error: unsupported image format: {text}; {IMAGE_KNOWN}"


def test_unknown_formats_report_the_lower_cased_name():
    for text in ("bmp", "BMP"):
        with pytest.raises(ValueError) as raised:
            ImageInput(b"x", text)
        assert str(raised.value) == ("configuration error: unsupported image format: bmp; "
                                     + IMAGE_KNOWN)
    with pytest.raises(ValueError) as raised:
        AudioInput(b"x", "AAC")
    assert str(raised.value) == "configuration error: unsupported audio format: aac; " + AUDIO_KNOWN
    with pytest.raises(ValueError, match="unsupported image format: bmp"):
        ImageInput.from_base64("not base64!", "bmp")


def test_encoding_and_data_uris():
    png = ImageInput(PNG_SIGNATURE + b"rest", "png", description='a "quoted" word')
    assert png.to_data_uri().startswith("data:image/png;base64,iVBORw0K")
    assert png.to_base64() == base64.b64encode(PNG_SIGNATURE + b"rest").decode()
    assert ImageInput(b"", "gif").to_base64() == ""
    assert ImageInput(b"", "gif").to_data_uri() == "data:image/gif;base64,"
    assert ImageInput(bytes([0, 1]), "webp").to_data_uri() == "data:image/webp;base64,AAE="
    assert ImageInput(bytearray(b"abc"), "png").data == b"abc"
    assert ImageInput([104, 105], "png").data == b"hi"
    assert AudioInput(b"\xff\xfb", "mp3", language="en").to_base64() == "//s="


def test_base64_is_read_only_in_its_canonical_form():
    assert ImageInput.from_base64("aGk=", "png").data == b"hi"
    assert ImageInput.from_base64("aGk=", "png").description is None
    assert AudioInput.from_base64("", "wav").data == b""
    cases = {
        "aGk": "Invalid padding",
        "aG k=": "Invalid symbol 32, offset 2.",
        "aGk=\n": "Invalid symbol 61, offset 3.",
        "aGl=": "Invalid last symbol 108, offset 2.",
        "aGkaa": "Invalid input length: 5",
    }
    for text, reason in cases.items():
        with pytest.raises(ValueError) as raised:
            ImageInput.from_base64(text, "png")
        assert str(raised.value) == f"configuration error: invalid base64 image data: {reason}"
    with pytest.raises(ValueError, match="^configuration error: invalid base64 audio data: Invalid padding$"):
        AudioInput.from_base64("aGk", "mp3")


def test_files_are_read_by_their_extension(tmp_path):
    photo = tmp_path / "photo.JPG"
    photo.write_bytes(b"\xff\xd8\xff")
    image = ImageInput.from_file(str(photo))
    assert (image.format, image.data, image.description) == ("jpeg", b"\xff\xd8\xff", None)
    clip = tmp_path / "clip.flac"
    clip.write_bytes(b"fLaC")
    audio = AudioInput.from_file(str(clip))
    assert (audio.format, audio.data, audio.language) == ("flac", b"fLaC", None)

    for name in ("noext", ".png", "dir/.."):
        path = str(tmp_path / name)
        with pytest.raises(ValueError) as raised:
            ImageInput.from_file(path)
        assert str(raised.value) == f"configuration error: cannot determine image format: file has no extension: {path}"
    missing = str(tmp_path / "missing.png")
    with pytest.raises(ValueError, match=f"^configuration error: failed to read image file {missing}: "):
        ImageInput.from_file(missing)
    missing_audio = str(tmp_path / "missing.mp3")
    with pytest.raises(ValueError, match=f"^configuration error: failed to read audio file {missing_audio}: "):
        AudioInput.from_file(missing_audio)
    with pytest.raises(ValueError, match="^configuration error: unsupported image format: tiff; the known formats are "):
        ImageInput.from_file(str(tmp_path / "scan.tiff"))
    assert ImageInput.from_file(photo).format == "jpeg"  # a path-like is the path it stands for
    with pytest.raises(TypeError, match="path"):
        ImageInput.from_file(os.fsencode(str(photo)))


def test_reprs_render_optional_texts():
    assert repr(ImageInput(b"abc", "png", description='say "hi"\t\x7f')) == (
        "ImageInput(format='png', size=3, description=Some(\"say \\\"hi\\\"\\t\\u{7f}\"))")
    assert repr(ImageInput(b"abc", "jpg")) == "ImageInput(format='jpeg', size=3, description=None)"
    assert repr(AudioInput(b"ab", "wav", language="en")) == "AudioInput(format='wav', size=2, language=Some(\"en\"))"
    assert repr(AudioInput(b"", "ogg")) == "AudioInput(format='ogg', size=0, language=None)"


@pytest.mark.parametrize("args, error", [(("text", "png"), TypeError), ((b"x", None), TypeError),
                                         ((b"x", "png", 5), TypeError), (([256], "png"), OverflowError)])
def test_constructor_argument_checks(args, error):
    with pytest.raises(error):
        ImageInput(*args)


def test_multimodal_input_collects_items_and_a_prompt():
    items = MultimodalInput()
    assert len(items) == 0
    assert items.prompt is None
    assert repr(items) == "MultimodalInput(text=0, images=0, audio=0, prompt=None)"
    image = ImageInput(b"img", "png")
    items.add_text("hello")
    items.add_image(image)
    del image
    items.add_audio(AudioInput(b"aud", "mp3"))
    items.prompt = "p"
    assert len(items) == 3
    assert repr(items) == 'MultimodalInput(text=1, images=1, audio=1, prompt=Some("p"))'
    with pytest.raises(TypeError):
        items.prompt = 5
    assert items.prompt == "p"
    items.prompt = None
    assert items.prompt is None
    with pytest.raises(TypeError, match="image"):
        items.add_image(AudioInput(b"", "mp3"))
    with pytest.raises(TypeError, match="text"):
        items.add_text(b"bytes")
    assert len(items) == 3
