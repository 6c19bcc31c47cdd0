/*
 * Binds the multimodal vision and audio processors to Python as two classes whose methods block
 * until an asynchronous call has finished. A constructor turns the provider word into an enum,
 * creates a runtime for the new object and builds the processor from the client's core and
 * interceptor. A method copies its media out of the Python arguments or loads it from a path, gets
 * the runtime through `access()`, and hands `block_on` a small coroutine that owns a copy of the
 * processor. Failures travel back as `ErrorValue`: media that cannot be loaded gives a ValueError,
 * a failed call a RuntimeError whose prefix names the operation.
 */
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/pellix/media_processors.hpp"

#include <array>
#include <utility>
#include <vector>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/pellix/llm_client.hpp"
#include "bindings/python/pellix/media_inputs.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "core/setting_words.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"

namespace verided::py::pellix {

namespace mm = ::verided::pellix::agents::multimodal;
namespace llm = ::verided::pellix::llm;
namespace tf = ::verided::core::text_forms;

// Provider and detail words as people write them (case, white space around them, look-alike
// letters) read as the word they pass for; any other text is refused with the known words.
namespace {

// Each word table is paired by position with the enum table below it: "google" is found at index
// 2, and entry 2 of the enum table is `Google`. A word added, removed or moved here needs the same
// change there, since the index is used without a bounds check.
constexpr std::string_view kVisionProviderWords[] = {"openai", "anthropic", "google"};
constexpr std::array<mm::VisionProvider, 3> kVisionProviderOfWord = {
    mm::VisionProvider::OpenAI, mm::VisionProvider::Anthropic, mm::VisionProvider::Google};
// Paired by position in the same way: "high" is at index 1 and selects `High`.
constexpr std::string_view kDetailWords[] = {"low", "high", "auto"};
constexpr std::array<mm::VisionDetail, 3> kDetailOfWord = {mm::VisionDetail::Low, mm::VisionDetail::High,
                                                           mm::VisionDetail::Auto};
// The first three words are aliases for one provider, so indexes 0 to 2 all select `OpenAIWhisper`
// and index 3 selects `Google`. The spelling used is not kept: a processor made with "whisper"
// reports "openai_whisper".
constexpr std::string_view kAudioProviderWords[] = {"openai_whisper", "whisper", "openai", "google"};
constexpr std::array<mm::AudioProvider, 4> kAudioProviderOfWord = {
    mm::AudioProvider::OpenAIWhisper, mm::AudioProvider::OpenAIWhisper, mm::AudioProvider::OpenAIWhisper,
    mm::AudioProvider::Google};

}  // namespace

// `find` gives a position in the word table or an empty result, so the enum table is read only
// after a match.
std::expected<mm::VisionProvider, ErrorValue> parse_vision_provider(std::string_view text) {
  if (auto at = core::setting_words::find(text, kVisionProviderWords)) return kVisionProviderOfWord[*at];
  return std::unexpected(value_error("unknown vision provider: " + tf::string_debug(core::utf8::lower_case(text)) +
                                     "; use \"openai\", \"anthropic\", or \"google\""));
}

// Unlike the provider parsers, this one quotes the text as it was typed: "Medium" is reported as
// "Medium", while an unknown provider "Foo" is reported as "foo". Only an absent value means auto;
// a string that was given has to match a word.
std::expected<mm::VisionDetail, ErrorValue> parse_detail_level(const std::optional<std::string>& text) {
  if (!text) return mm::VisionDetail::Auto;
  if (auto at = core::setting_words::find(*text, kDetailWords)) return kDetailOfWord[*at];
  return std::unexpected(
      value_error("unknown detail level: " + tf::string_debug(*text) + "; use \"low\", \"high\", or \"auto\""));
}

// The message offers just the two words that `audio_provider` can return, though the aliases in
// the table are accepted as well.
std::expected<mm::AudioProvider, ErrorValue> parse_audio_provider(std::string_view text) {
  if (auto at = core::setting_words::find(text, kAudioProviderWords)) return kAudioProviderOfWord[*at];
  return std::unexpected(value_error("unknown audio provider: " + tf::string_debug(core::utf8::lower_case(text)) +
                                     "; use \"openai_whisper\" or \"google\""));
}

namespace media_processors_ops {
namespace {

constexpr const char kVisionDoc[] =
    "Processes images via vision-capable LLM APIs.\n"
    "\n"
    "Supports OpenAI (GPT-4o), Anthropic (Claude 3), and Google (Gemini)\n"
    "vision models. Images are base64-encoded for API transmission.\n"
    "\n"
    "Example::\n"
    "\n"
    "    client = LlmClient.mock([\"A red square.\"])\n"
    "    vision = VisionProcessor(\"openai\", client, detail_level=\"high\")\n"
    "    text = vision.analyze(ImageInput(png_bytes, \"png\"), \"What is shown?\")\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the provider name is not recognized.\n"
    "    RuntimeError: If the asynchronous runtime cannot be created.";

constexpr const char kAnalyzeDoc[] =
    "Analyzes a single image with the given prompt.\n"
    "\n"
    "Args:\n"
    "    image: An ImageInput instance.\n"
    "    prompt: The analysis prompt.\n"
    "\n"
    "Returns:\n"
    "    str: The analysis result text.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the LLM API call fails.";

constexpr const char kAnalyzeFileDoc[] =
    "Convenience method: analyze an image file.\n"
    "\n"
    "Loads the image from the file path and analyzes it.\n"
    "\n"
    "Args:\n"
    "    path: Path to the image file.\n"
    "    prompt: The analysis prompt.\n"
    "\n"
    "Returns:\n"
    "    str: The analysis result text.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the file cannot be loaded.\n"
    "    RuntimeError: If the LLM API call fails.";

constexpr const char kAnalyzeBatchDoc[] =
    "Analyzes a batch of images with the given prompt.\n"
    "\n"
    "Args:\n"
    "    images: A list of ImageInput instances.\n"
    "    prompt: The analysis prompt applied to each image.\n"
    "\n"
    "Returns:\n"
    "    list[str]: Analysis results, one per image.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If any LLM API call fails.\n"
    "    ValueError: If the images list is empty.";

constexpr const char kAudioDoc[] =
    "Processes audio via speech-to-text APIs.\n"
    "\n"
    "Supports OpenAI Whisper and Google Cloud Speech-to-Text.\n"
    "\n"
    "Example::\n"
    "\n"
    "    client = LlmClient.mock([\"Hello world\"])\n"
    "    audio = AudioProcessor(\"openai_whisper\", client)\n"
    "    print(audio.transcribe(AudioInput(mp3_bytes, \"mp3\")))\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the provider name is not recognized.\n"
    "    RuntimeError: If the asynchronous runtime cannot be created.";

constexpr const char kTranscribeDoc[] =
    "Transcribes audio content to text.\n"
    "\n"
    "Args:\n"
    "    audio: An AudioInput instance.\n"
    "\n"
    "Returns:\n"
    "    str: The transcribed text.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the transcription API call fails.";

constexpr const char kTranscribeFileDoc[] =
    "Convenience method: transcribe an audio file.\n"
    "\n"
    "Loads the audio from the file path and transcribes it.\n"
    "\n"
    "Args:\n"
    "    path: Path to the audio file.\n"
    "\n"
    "Returns:\n"
    "    str: The transcribed text.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the file cannot be loaded.\n"
    "    RuntimeError: If the transcription API call fails.";

constexpr const char kTimestampsDoc[] =
    "Transcribes audio with timestamps.\n"
    "\n"
    "Args:\n"
    "    audio: An AudioInput instance.\n"
    "\n"
    "Returns:\n"
    "    dict: ``{\"text\": str, \"segments\": list}``, each segment a dict with\n"
    "    ``\"start\"`` (float), ``\"end\"`` (float) and ``\"text\"`` (str).\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the transcription API call fails.";

// ---- VisionProcessor.

std::expected<PyVisionProcessor, ErrorValue> make_vision(std::string provider, const PyLlmClient& llm_client,
                                                         std::optional<std::string> detail_level,
                                                         std::optional<std::string> model) {
  // Both words are parsed before the runtime is created, so a misspelt argument costs no runtime.
  // When both are wrong, the provider is the one reported.
  auto parsed = parse_vision_provider(provider);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto detail = parse_detail_level(detail_level);
  if (!detail) return std::unexpected(std::move(detail.error()));
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The processor works through the core and the interceptor of the given client, so both must be
  // passed on here; leaving out the interceptor would build a processor without the one its client
  // carries. An absent model goes on as an empty optional.
  return PyVisionProcessor{
      mm::VisionProcessor(*parsed, llm_client.core, *detail, std::move(model), llm_client.interceptor),
      GuardedRuntime::wrap(std::move(*runtime))};
}

// The parameters are taken by value so that the coroutine frame owns them until the call ends.
// `analyze_image` receives `image` as an lvalue and runs on `processor`, and both have to outlive
// every suspension of the awaited task; with reference parameters that would depend on the caller.
async::Task<Result<std::string, llm::AgentError>> vision_analyze_one(mm::VisionProcessor processor,
                                                                     mm::ImageInput image, std::string prompt) {
  auto analysing = processor.analyze_image(image, std::move(prompt));
  co_return co_await std::move(analysing);
}

// The batch is one task with one result: either the whole vector of answers or a single error,
// with no partial list.
async::Task<Result<std::vector<std::string>, llm::AgentError>> vision_analyze_many(
    mm::VisionProcessor processor, std::vector<mm::ImageInput> images, std::string prompt) {
  auto analysing = processor.analyze_batch(std::move(images), std::move(prompt));
  co_return co_await std::move(analysing);
}

// The common path of `analyze` and `analyze_file`, which differ only in where the image comes
// from. A runtime that cannot be accessed returns its own error unchanged; only a failed analysis
// gets the "vision analysis failed: " prefix.
std::expected<std::string, ErrorValue> vision_run(const PyVisionProcessor& self, mm::ImageInput image,
                                                  std::string prompt) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The first `*` opens the `expected`, the second the handle that `access()` gave. The handle is
  // a local, so it is held until `block_on` has returned.
  auto answer = block_on(**runtime, vision_analyze_one(self.processor, std::move(image), std::move(prompt)));
  if (!answer) return std::unexpected(runtime_error("vision analysis failed: " + answer.error().to_string()));
  return std::move(*answer);
}

// Passing the borrowed image to a by-value parameter copies it, so the running task does not
// depend on the Python object.
std::expected<std::string, ErrorValue> analyze(const PyVisionProcessor& self, const PyImageInput& image,
                                               std::string prompt) {
  return vision_run(self, image.image, std::move(prompt));
}

// The file is loaded before the runtime is asked for, so a load failure is a ValueError and no
// request is started.
std::expected<std::string, ErrorValue> analyze_file(const PyVisionProcessor& self, PathArg path,
                                                    std::string prompt) {
  auto image = mm::ImageInput::from_file(path);
  if (!image) return std::unexpected(value_error(image.error().to_string()));
  return vision_run(self, std::move(*image), std::move(prompt));
}

// The images by shared borrow, copied in order; any element of another type is refused
// with the TypeError naming `images`.
std::optional<std::vector<mm::ImageInput>> extract_images(PyObject* object) {
  // A `str` passes the sequence check below and would be walked character by character: "abc"
  // would fail on its first element with a message about "a" instead of about the argument. It is
  // therefore refused first.
  if (PyUnicode_Check(object)) {
    type_error("Can't extract `str` to `Vec`").raise();
    return std::nullopt;
  }
  // This is narrower than being iterable: a generator or a set is refused here although
  // `PyObject_GetIter` would accept it.
  if (!PySequence_Check(object)) {
    raise_type_mismatch(object, "Sequence");
    return std::nullopt;
  }
  // Returns a new reference, which `steal` takes over, or null with a Python exception pending.
  PyRef iterator = PyRef::steal(PyObject_GetIter(object));
  if (!iterator) return std::nullopt;
  std::vector<mm::ImageInput> images;
  // `PyIter_Next` gives a new reference for each element and null both at the end and on an error,
  // so the loop's end alone does not tell whether the list was read completely.
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    // The loader lives for one turn of the loop, and the image is copied while its borrow is held.
    // An object listed twice is copied twice and so gets two places in the batch.
    SharedRefLoader<PyImageInput> image;
    if (!image.load(item.get())) return std::nullopt;
    images.push_back(image.get().image);
  }
  // Separates a failed iteration from a normal end. Without it, an iterator that raises after two
  // images would pass as a complete batch of two, with the exception still pending.
  if (PyErr_Occurred()) return std::nullopt;
  return images;
}

// `images` arrives as a plain object and is converted here, not by the argument frame. The order
// is conversion, then the check for an empty list, then the runtime, so bad input is refused
// before any call starts.
std::expected<std::vector<std::string>, ErrorValue> analyze_batch(const PyVisionProcessor& self, PyRef images,
                                                                  std::string prompt) {
  auto copied = extract_images(images.get());
  if (!copied) {
    // The note must be added while the exception is still pending, hence before `pending_error()`
    // turns it into the returned error.
    add_note_to_pending("while processing 'images'");
    return std::unexpected(pending_error());
  }
  if (copied->empty()) return std::unexpected(value_error("analyze_batch requires at least one image"));
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto answers = block_on(**runtime, vision_analyze_many(self.processor, std::move(*copied), std::move(prompt)));
  if (!answers) return std::unexpected(runtime_error("batch analysis failed: " + answers.error().to_string()));
  return std::move(*answers);
}

// Gives the standard word for the enum, which `parse_vision_provider` reads back to the same
// provider. The return after the switch serves only a value that matches no case.
std::string vision_provider(const PyVisionProcessor& self) {
  switch (self.processor.provider()) {
    case mm::VisionProvider::OpenAI: return "openai";
    case mm::VisionProvider::Anthropic: return "anthropic";
    case mm::VisionProvider::Google: return "google";
  }
  return "openai";
}
std::string vision_detail(const PyVisionProcessor& self) { return std::string(mm::name(self.processor.detail())); }
// The model is not shown, so two processors that differ only in their model print alike.
std::string vision_repr(const PyVisionProcessor& self) {
  return "VisionProcessor(provider='" + vision_provider(self) + "', detail_level='" + vision_detail(self) + "')";
}

// ---- AudioProcessor.

std::expected<PyAudioProcessor, ErrorValue> make_audio_processor(std::string provider, const PyLlmClient& llm_client,
                                                                 std::optional<std::string> model) {
  // Follows the order of `make_vision`: the word is parsed first, so an unknown provider is
  // refused without creating a runtime.
  auto parsed = parse_audio_provider(provider);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  return PyAudioProcessor{mm::AudioProcessor(*parsed, llm_client.core, std::move(model), llm_client.interceptor),
                          GuardedRuntime::wrap(std::move(*runtime))};
}

// As with the vision tasks, the frame owns the processor and the audio, because `transcribe` is
// given `audio` as an lvalue and its task is awaited here.
async::Task<Result<std::string, llm::AgentError>> audio_transcribe_one(mm::AudioProcessor processor,
                                                                       mm::AudioInput audio) {
  auto transcribing = processor.transcribe(audio);
  co_return co_await std::move(transcribing);
}

async::Task<Result<mm::TimestampedTranscript, llm::AgentError>> audio_transcribe_timed(mm::AudioProcessor processor,
                                                                                      mm::AudioInput audio) {
  auto transcribing = processor.transcribe_with_timestamps(audio);
  co_return co_await std::move(transcribing);
}

// The common path of `transcribe` and `transcribe_file`; the audio is moved into the task, so a
// caller that only borrows it has to pass a copy.
std::expected<std::string, ErrorValue> audio_run(const PyAudioProcessor& self, mm::AudioInput audio) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto text = block_on(**runtime, audio_transcribe_one(self.processor, std::move(audio)));
  if (!text) return std::unexpected(runtime_error("transcription failed: " + text.error().to_string()));
  return std::move(*text);
}

std::expected<std::string, ErrorValue> transcribe(const PyAudioProcessor& self, const PyAudioInput& audio) {
  return audio_run(self, audio.audio);
}

// A load failure is reported as a ValueError before the runtime is touched, as in `analyze_file`.
std::expected<std::string, ErrorValue> transcribe_file(const PyAudioProcessor& self, PathArg path) {
  auto audio = mm::AudioInput::from_file(path);
  if (!audio) return std::unexpected(value_error(audio.error().to_string()));
  return audio_run(self, std::move(*audio));
}

// Runs the timed transcription to its end and only then builds Python objects from the native
// result. From the list's creation on, a failure means that a Python exception is pending, so
// those paths return `pending_error()`.
std::expected<PyRef, ErrorValue> transcribe_with_timestamps(const PyAudioProcessor& self, const PyAudioInput& audio) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto timed = block_on(**runtime, audio_transcribe_timed(self.processor, audio.audio));
  if (!timed)
    return std::unexpected(runtime_error("transcription with timestamps failed: " + timed.error().to_string()));
  PyRef segments = PyRef::steal(PyList_New(0));
  if (!segments) return std::unexpected(pending_error());
  // The loop variable is a non-const reference so that each segment's text can be moved out;
  // `timed` is a local and its segments are not read again.
  for (mm::TranscriptSegment& segment : timed->segments) {
    // A segment from 0.0 to 1.5 with the text "Hi" becomes `{"start": 0.0, "end": 1.5, "text":
    // "Hi"}`.
    PyRef entry =
        DictBuilder().add("start", segment.start).add("end", segment.end).add("text", std::move(segment.text)).finish();
    // The null test must come first, since `PyList_Append` needs a real object. The append takes
    // its own reference, so `entry` may release its one at the end of the turn.
    if (!entry || PyList_Append(segments.get(), entry.get()) < 0) return std::unexpected(pending_error());
  }
  // With no segments the list stays empty but is still present, so callers can iterate over
  // "segments" without a check.
  PyRef result = DictBuilder().add("text", std::move(timed->text)).add("segments", std::move(segments)).finish();
  if (!result) return std::unexpected(pending_error());
  return result;
}

// Everything other than `Google` is reported as "openai_whisper", so a new provider needs its own
// branch here as well as its words in the tables.
std::string audio_provider(const PyAudioProcessor& self) {
  return self.processor.provider() == mm::AudioProvider::Google ? "google" : "openai_whisper";
}
std::string audio_repr(const PyAudioProcessor& self) { return "AudioProcessor(provider='" + audio_provider(self) + "')"; }

}  // namespace
}  // namespace media_processors_ops

}  // namespace verided::py::pellix

namespace verided::py {

// The names in braces follow the C++ parameters in order, leaving out `self`. A `none` default
// reaches `make_vision` as an empty optional, which `parse_detail_level` reads as auto.
ClassDef<pellix::PyVisionProcessor> PyClass<pellix::PyVisionProcessor>::define() {
  using namespace pellix::media_processors_ops;
  return ClassDef<pellix::PyVisionProcessor>("VisionProcessor", kVisionDoc)
      .constructor<&make_vision>({"provider", "llm_client", arg("detail_level", none), arg("model", none)})
      .method<&analyze>("analyze", kAnalyzeDoc, {"image", "prompt"})
      .method<&analyze_file>("analyze_file", kAnalyzeFileDoc, {"path", "prompt"})
      .method<&analyze_batch>("analyze_batch", kAnalyzeBatchDoc, {"images", "prompt"})
      .getter<&vision_provider>("provider", "The configured provider name.")
      .getter<&vision_detail>("detail_level", "The configured detail level.")
      .repr<&vision_repr>()
      .subclassable();
}

// The same pattern as the vision class, without a detail level. `transcribe_with_timestamps`
// returns a ready Python object, while the other two methods return a string for the frame to
// convert.
ClassDef<pellix::PyAudioProcessor> PyClass<pellix::PyAudioProcessor>::define() {
  using namespace pellix::media_processors_ops;
  return ClassDef<pellix::PyAudioProcessor>("AudioProcessor", kAudioDoc)
      .constructor<&make_audio_processor>({"provider", "llm_client", arg("model", none)})
      .method<&transcribe>("transcribe", kTranscribeDoc, {"audio"})
      .method<&transcribe_file>("transcribe_file", kTranscribeFileDoc, {"path"})
      .method<&transcribe_with_timestamps>("transcribe_with_timestamps", kTimestampsDoc, {"audio"})
      .getter<&audio_provider>("provider", "The configured provider name.")
      .repr<&audio_repr>()
      .subclassable();
}

}  // namespace verided::py
