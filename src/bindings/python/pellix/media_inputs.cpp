/*
 * Exposes image, audio and mixed media inputs to Python as three classes over the native
 * multimodal records. An image or audio clip is made from raw bytes, base64 text or a file; the
 * first two routes resolve the format name before they build the record. Failures travel back as
 * error values, which media_error turns into value errors. Getters and encoders then read the
 * finished record without changing it. MultimodalInput is the one that changes after creation: it
 * collects text, images and audio in its item list and holds an optional prompt beside it.
 */
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/pellix/media_inputs.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base64.hpp"
#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace mm = ::verided::pellix::agents::multimodal;
namespace llm = ::verided::pellix::llm;
namespace tf = ::verided::core::text_forms;

namespace media_inputs_ops {
namespace {

// The format names in this text are for readers only; mm::image_format_from_str decides what is
// accepted, so a change to that set has to be repeated here and in the from_base64 text.
constexpr const char kImageDoc[] =
    "An image input for vision processing.\n"
    "\n"
    "Args:\n"
    "    data: The raw image bytes.\n"
    "    format: Image format string (\"png\", \"jpeg\", \"gif\", \"webp\").\n"
    "    description: Optional description of the image.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the format string is not recognized.\n"
    "\n"
    "Example::\n"
    "\n"
    "    image = ImageInput(png_bytes, \"png\")\n"
    "    image = ImageInput.from_base64(encoded, \"jpeg\")\n"
    "    image = ImageInput.from_file(\"photo.webp\")";

// As with the image text, the accepted names are decided elsewhere, by mm::audio_format_from_str,
// and this list has to follow it.
constexpr const char kAudioDoc[] =
    "An audio input for transcription processing.\n"
    "\n"
    "Args:\n"
    "    data: The raw audio bytes.\n"
    "    format: Audio format string (\"mp3\", \"wav\", \"ogg\", \"flac\", \"m4a\").\n"
    "    language: Optional language hint.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the format string is not recognized.\n"
    "\n"
    "Example::\n"
    "\n"
    "    audio = AudioInput(mp3_bytes, \"mp3\")\n"
    "    audio = AudioInput.from_file(\"meeting.flac\")\n"
    "    audio = AudioInput(wav_bytes, \"wav\", language=\"en\")";

constexpr const char kMultimodalDoc[] =
    "A collection of multimodal input items (text, images, audio).\n"
    "\n"
    "Example::\n"
    "\n"
    "    items = MultimodalInput()\n"
    "    items.add_text(\"Quarterly figures attached.\")\n"
    "    items.add_image(ImageInput.from_file(\"chart.png\"))\n"
    "    items.add_audio(AudioInput.from_file(\"call.mp3\"))\n"
    "    items.prompt = \"Summarize everything\"";

// The note on alphabet and padding matters to callers, because media_decode refuses text in
// another form instead of repairing it.
constexpr const char kImageFromBase64Doc[] =
    "Creates an ImageInput from a base64-encoded string.\n"
    "\n"
    "Args:\n"
    "    encoded: The base64 text (standard alphabet, padded).\n"
    "    format: Image format string (\"png\", \"jpeg\", \"gif\", \"webp\").\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the base64 data or format is invalid.";

constexpr const char kAudioFromBase64Doc[] =
    "Creates an AudioInput from a base64-encoded string.\n"
    "\n"
    "Args:\n"
    "    encoded: The base64 text (standard alphabet, padded).\n"
    "    format: Audio format string.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the base64 data or format is invalid.";

constexpr const char kImageFromFileDoc[] =
    "Creates an ImageInput from a file path.\n"
    "\n"
    "The image format is detected from the file extension.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the file cannot be read or format is unrecognized.";

constexpr const char kAudioFromFileDoc[] =
    "Creates an AudioInput from a file path.\n"
    "\n"
    "The audio format is detected from the file extension.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the file cannot be read or format is unrecognized.";

// The single place where a native media failure becomes a Python error, so unknown formats, bad
// base64 and failed file reads all reach Python as the same type, as the Raises sections promise.
ErrorValue media_error(const llm::AgentError& error) { return value_error(error.to_string()); }

// An empty description or language still counts as present and takes the some_debug branch; only a
// missing one prints as none.
std::string media_optional_debug(const std::optional<std::string>& text) {
  return text ? tf::some_debug(tf::string_debug(*text)) : std::string(tf::kNoneDebug);
}

// Strict decoding: only the text the encoder would write is read.
std::expected<std::vector<std::uint8_t>, ErrorValue> media_decode(std::string_view encoded, std::string_view kind) {
  // For example, TWFu decodes to the three bytes 4D 61 6E. The kind argument has no part in
  // decoding; it only names the medium in the error message.
  auto decoded = core::base64::decode_padded_checked(encoded);
  if (!decoded) {
    return std::unexpected(media_error(llm::AgentError::configuration(
        fmt::format("invalid base64 {} data: {}", kind, decoded.error().message()))));
  }
  // Copies the decoded range into a byte vector, the type in which the media records keep their
  // data.
  return std::vector<std::uint8_t>(decoded->begin(), decoded->end());
}

std::string media_encode(const std::vector<std::uint8_t>& data) {
  // Viewing the bytes as char is allowed, since char may alias any object. The explicit size keeps
  // zero bytes inside the data from ending it early, and an empty vector gives a valid empty view
  // even if its data pointer is null.
  return core::base64::encode(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

PyRef media_bytes(const std::vector<std::uint8_t>& data) {
  // PyBytes_FromStringAndSize copies the bytes and returns a new reference, so steal takes over
  // that one count; taking another would leak the object. The copy also means the Python bytes
  // stay valid after the input they came from is gone.
  return PyRef::steal(
      PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()), static_cast<Py_ssize_t>(data.size())));
}

// ---- ImageInput.

std::expected<PyImageInput, ErrorValue> make_image(std::vector<std::uint8_t> data, std::string_view format,
                                                   std::optional<std::string> description) {
  // The format is checked before the bytes are moved, so an unknown name ends the call with
  // nothing built. The bytes themselves are not compared with the format here: PNG data labelled
  // jpeg passes this function.
  auto parsed = mm::image_format_from_str(format);
  if (!parsed) return std::unexpected(media_error(parsed.error()));
  return PyImageInput{mm::ImageInput{std::move(data), std::move(description), *parsed}};
}

std::expected<PyImageInput, ErrorValue> image_from_base64(std::string_view encoded, std::string_view format) {
  // Resolving the format first avoids decoding a large text for nothing. It also fixes which error
  // is seen: when both the format and the base64 are bad, the format is the one reported.
  auto parsed = mm::image_format_from_str(format);
  if (!parsed) return std::unexpected(media_error(parsed.error()));
  auto data = media_decode(encoded, "image");
  if (!data) return std::unexpected(std::move(data.error()));
  // This route has no description argument, so the description is left missing; the constructor is
  // the way to pass one with raw bytes.
  return PyImageInput{mm::ImageInput{std::move(*data), std::nullopt, *parsed}};
}

std::expected<PyImageInput, ErrorValue> image_from_file(PathArg path) {
  // The native reader returns a complete record, format included, so there is no format argument
  // and no parsing step here.
  auto read = mm::ImageInput::from_file(path);
  if (!read) return std::unexpected(media_error(read.error()));
  return PyImageInput{std::move(*read)};
}

std::string image_to_base64(const PyImageInput& self) { return media_encode(self.image.data); }
std::string image_to_data_uri(const PyImageInput& self) {
  // Puts the MIME type of the stored format before the encoded bytes. The text is built anew on
  // each call and is about a third longer than the data, since three bytes become four characters.
  return fmt::format("data:{};base64,{}", mm::mime_type(self.image.format), media_encode(self.image.data));
}
// Each read of the attribute makes a full copy of the image, so Python code that uses it in a loop
// does better to keep the result in a variable.
PyRef image_data(const PyImageInput& self) { return media_bytes(self.image.data); }
// The name is derived from the parsed format and not from the text the caller passed, so it is the
// library's own spelling.
std::string image_format(const PyImageInput& self) { return std::string(mm::name(self.image.format)); }
std::optional<std::string> image_description(const PyImageInput& self) { return self.image.description; }
std::string image_repr(const PyImageInput& self) {
  // The size is the number of raw bytes, not the base64 length: three bytes print as size=3
  // although they encode to four characters. The data itself is kept out of the text.
  return fmt::format("ImageInput(format='{}', size={}, description={})", mm::name(self.image.format),
                     self.image.data.size(), media_optional_debug(self.image.description));
}

// ---- AudioInput.

std::expected<PyAudioInput, ErrorValue> make_audio(std::vector<std::uint8_t> data, std::string_view format,
                                                   std::optional<std::string> language) {
  // Works as make_image does, with the language hint in the place of the description. The hint is
  // stored as given, without a check here.
  auto parsed = mm::audio_format_from_str(format);
  if (!parsed) return std::unexpected(media_error(parsed.error()));
  return PyAudioInput{mm::AudioInput{std::move(data), std::move(language), *parsed}};
}

std::expected<PyAudioInput, ErrorValue> audio_from_base64(std::string_view encoded, std::string_view format) {
  // Same order as for images: the format is settled before any decoding is done.
  auto parsed = mm::audio_format_from_str(format);
  if (!parsed) return std::unexpected(media_error(parsed.error()));
  auto data = media_decode(encoded, "audio");
  if (!data) return std::unexpected(std::move(data.error()));
  // No hint can be passed on this route, so the language getter returns None for a clip made here.
  return PyAudioInput{mm::AudioInput{std::move(*data), std::nullopt, *parsed}};
}

std::expected<PyAudioInput, ErrorValue> audio_from_file(PathArg path) {
  // Passes the path straight on; a failure comes back as an AgentError and takes the same route
  // through media_error as a bad format.
  auto read = mm::AudioInput::from_file(path);
  if (!read) return std::unexpected(media_error(read.error()));
  return PyAudioInput{std::move(*read)};
}

std::string audio_to_base64(const PyAudioInput& self) { return media_encode(self.audio.data); }
PyRef audio_data(const PyAudioInput& self) { return media_bytes(self.audio.data); }
std::string audio_format(const PyAudioInput& self) { return std::string(mm::name(self.audio.format)); }
std::optional<std::string> audio_language(const PyAudioInput& self) { return self.audio.language; }
std::string audio_repr(const PyAudioInput& self) {
  return fmt::format("AudioInput(format='{}', size={}, language={})", mm::name(self.audio.format),
                     self.audio.data.size(), media_optional_debug(self.audio.language));
}

// ---- MultimodalInput.

PyMultimodalInput make_multimodal() { return PyMultimodalInput{}; }

// The text becomes an item of its own. It is separate from the prompt, which is held outside the
// item list.
void add_text(PyMultimodalInput& self, std::string text) { self.input.add_text(std::move(text)); }
// The image arrives by const reference, so the caller's ImageInput keeps its data and can be added
// again, here or to another collection.
void add_image(PyMultimodalInput& self, const PyImageInput& image) { self.input.add_image(image.image); }
void add_audio(PyMultimodalInput& self, const PyAudioInput& audio) { self.input.add_audio(audio.audio); }
std::optional<std::string> prompt(const PyMultimodalInput& self) { return self.input.prompt; }
// Passing None clears the prompt, and the getter then returns None. An empty string is stored as a
// present prompt.
void set_prompt(PyMultimodalInput& self, std::optional<std::string> prompt) { self.input.prompt = std::move(prompt); }
// Counts the items only. A collection with a prompt but no items has length 0, which also makes it
// false in a Python condition.
std::size_t item_count(const PyMultimodalInput& self) { return self.input.items.size(); }

std::string multimodal_repr(const PyMultimodalInput& self) {
  std::size_t counts[3] = {0, 0, 0};
  // The variant index of an item picks its counter, so the slots follow the order of the
  // alternatives in MultimodalItem, which must be text, image, audio. A further alternative would
  // need a fourth slot, or the index would run past the array. Two texts and one audio clip give
  // 2, 0, 1 and print as text=2, images=0, audio=1.
  for (const mm::MultimodalItem& item : self.input.items) ++counts[item.index()];
  return fmt::format("MultimodalInput(text={}, images={}, audio={}, prompt={})", counts[0], counts[1], counts[2],
                     media_optional_debug(self.input.prompt));
}

}  // namespace
}  // namespace media_inputs_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyImageInput> PyClass<pellix::PyImageInput>::define() {
  using namespace pellix::media_inputs_ops;
  // Data and format are required, and only the description may be left out. Python classes may
  // derive from this one, which the subclassable call at the end of the chain permits.
  return ClassDef<pellix::PyImageInput>("ImageInput", kImageDoc)
      .constructor<&make_image>({"data", "format", arg("description", none)})
      .static_method<&image_from_base64>("from_base64", kImageFromBase64Doc, {"encoded", "format"})
      .static_method<&image_from_file>("from_file", kImageFromFileDoc, {"path"})
      .method<&image_to_base64>("to_base64", "Returns the image data as a base64-encoded string.")
      .method<&image_to_data_uri>("to_data_uri", "Returns the data URI for embedding in API requests.")
      .getter<&image_data>("data", "The raw image data as bytes.")
      .getter<&image_format>("format", "The image format string.")
      .getter<&image_description>("description", "Optional description of the image.")
      .repr<&image_repr>()
      .subclassable();
}

ClassDef<pellix::PyAudioInput> PyClass<pellix::PyAudioInput>::define() {
  using namespace pellix::media_inputs_ops;
  // Mirrors ImageInput except that there is no data URI method; audio is read back as raw bytes or
  // as plain base64.
  return ClassDef<pellix::PyAudioInput>("AudioInput", kAudioDoc)
      .constructor<&make_audio>({"data", "format", arg("language", none)})
      .static_method<&audio_from_base64>("from_base64", kAudioFromBase64Doc, {"encoded", "format"})
      .static_method<&audio_from_file>("from_file", kAudioFromFileDoc, {"path"})
      .method<&audio_to_base64>("to_base64", "Returns the audio data as a base64-encoded string.")
      .getter<&audio_data>("data", "The raw audio data as bytes.")
      .getter<&audio_format>("format", "The audio format string.")
      .getter<&audio_language>("language", "Optional language hint.")
      .repr<&audio_repr>()
      .subclassable();
}

ClassDef<pellix::PyMultimodalInput> PyClass<pellix::PyMultimodalInput>::define() {
  using namespace pellix::media_inputs_ops;
  // The constructor takes no arguments, so a collection starts empty and is filled through the add
  // methods. The prompt is the one attribute in these three classes registered with a setter as
  // well as a getter.
  return ClassDef<pellix::PyMultimodalInput>("MultimodalInput", kMultimodalDoc)
      .constructor<&make_multimodal>({})
      .method<&add_text>("add_text", "Adds a text item.", {"text"})
      .method<&add_image>("add_image", "Adds an image item.", {"image"})
      .method<&add_audio>("add_audio", "Adds an audio item.", {"audio"})
      .property<&prompt, &set_prompt>("prompt", "The synthesis prompt.")
      .len<&item_count>()
      .repr<&multimodal_repr>()
      .subclassable();
}

}  // namespace verided::py
