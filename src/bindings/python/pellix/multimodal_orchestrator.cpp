/*
 * Binds the multimodal orchestrator to Python. The object is built from an LLM client and takes
 * over that client's interceptor if it has one; the setters parse provider names and install
 * processors, and `process` copies the orchestrator and the input into a coroutine and blocks
 * until the answer text is there. The native orchestrator is held by value, so that copy is what
 * separates a run from the Python objects. Native failures of a run all pass through
 * `orchestration_failure`, which chooses the Python exception type.
 */
#include "bindings/python/pellix/multimodal_orchestrator.hpp"

#include <optional>
#include <string>
#include <utility>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/pellix/llm_client.hpp"
#include "bindings/python/pellix/media_inputs.hpp"
#include "bindings/python/pellix/media_processors.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"

namespace verided::py::pellix {

namespace mm = ::verided::pellix::agents::multimodal;
namespace llm = ::verided::pellix::llm;

// Only the Configuration kind is singled out, as something the caller can correct, and its text
// goes out without a prefix. Each other kind, including one added later, ends as RuntimeError.
ErrorValue orchestration_failure(const llm::AgentError& error) {
  if (error.kind() == llm::AgentError::Kind::Configuration) return value_error(error.to_string());
  return runtime_error("processing failed: " + error.to_string());
}

namespace multimodal_orchestrator_ops {
namespace {

constexpr const char kOrchestratorDoc[] =
    "Coordinates multiple modality processors to handle mixed-media inputs.\n"
    "\n"
    "Routes text, images, and audio to appropriate processors, aggregates\n"
    "results, and synthesizes a unified response.\n"
    "\n"
    "Example::\n"
    "\n"
    "    client = LlmClient.mock([\"A chart.\", \"Hello team.\", \"Summary.\"])\n"
    "    orchestrator = MultimodalOrchestrator(client)\n"
    "    orchestrator.set_vision_processor(\"openai\", client)\n"
    "    orchestrator.set_audio_processor(\"openai_whisper\", client)\n"
    "    items = MultimodalInput()\n"
    "    items.add_text(\"Quarterly review\")\n"
    "    items.add_image(ImageInput(png_bytes, \"png\"))\n"
    "    items.add_audio(AudioInput(mp3_bytes, \"mp3\"))\n"
    "    items.prompt = \"Summarize\"\n"
    "    answer = orchestrator.process(items)\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the asynchronous runtime cannot be created.";

constexpr const char kSetVisionDoc[] =
    "Configures the vision processor for image analysis.\n"
    "\n"
    "The processor takes the interceptor of ``llm_client`` when that client is\n"
    "governed; one without is given the orchestrator's own, so a governed\n"
    "orchestrator never holds an ungated processor.\n"
    "\n"
    "Args:\n"
    "    provider: Provider name: \"openai\", \"anthropic\", or \"google\".\n"
    "    llm_client: An LlmClient instance.\n"
    "    detail_level: Detail level for OpenAI: \"low\", \"high\", \"auto\".\n"
    "    model: Optional model name override.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the provider name is not recognized.";

constexpr const char kSetAudioDoc[] =
    "Configures the audio processor for transcription.\n"
    "\n"
    "The processor takes the interceptor of ``llm_client`` when that client is\n"
    "governed; one without is given the orchestrator's own, so a governed\n"
    "orchestrator never holds an ungated processor.\n"
    "\n"
    "Args:\n"
    "    provider: Provider name: \"openai_whisper\" or \"google\".\n"
    "    llm_client: An LlmClient instance.\n"
    "    model: Optional model name override.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the provider name is not recognized.";

// The text is a plain literal and does not pass through a formatter here, so the braces around
// `context` are written single.
constexpr const char kSetSynthesisDoc[] =
    "Sets a custom synthesis prompt template.\n"
    "\n"
    "Use ``{context}`` as a placeholder for aggregated modality results.\n"
    "\n"
    "Args:\n"
    "    template: The synthesis prompt template string.";

// The two exception types listed here follow the split made in `orchestration_failure`; a change
// there has to be repeated in this text.
constexpr const char kProcessDoc[] =
    "Processes a multimodal input.\n"
    "\n"
    "Routes each item to the appropriate processor, aggregates results,\n"
    "and synthesizes a unified response.\n"
    "\n"
    "Args:\n"
    "    input: A MultimodalInput instance.\n"
    "\n"
    "Returns:\n"
    "    str: The synthesized response text.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If processing or synthesis fails.\n"
    "    ValueError: If the input is empty or missing required processors.";

// The runtime comes first because it is the step that can fail; nothing else has been built when
// its error is returned.
std::expected<PyMultimodalOrchestrator, ErrorValue> make_orchestrator(const PyLlmClient& llm_client,
                                                                      std::optional<std::string> synthesis_model) {
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  mm::MultimodalOrchestrator orchestrator(llm_client.core, std::move(synthesis_model));
  // An ungoverned client has a null interceptor, and the orchestrator is then left as constructed.
  // One that is set here is what the setters' docstrings call the orchestrator's own.
  if (llm_client.interceptor) orchestrator.with_interceptor(llm_client.interceptor);
  return PyMultimodalOrchestrator{std::move(orchestrator), GuardedRuntime::wrap(std::move(*runtime))};
}

std::expected<void, ErrorValue> set_vision_processor(PyMultimodalOrchestrator& self, std::string provider,
                                                     const PyLlmClient& llm_client,
                                                     std::optional<std::string> detail_level,
                                                     std::optional<std::string> model) {
  // Both strings are parsed before the orchestrator is changed, so an unknown provider or detail
  // level raises and leaves the processor set earlier in place. A missing `detail_level` is passed
  // on as an empty optional, which leaves the default to `parse_detail_level`.
  auto parsed = parse_vision_provider(provider);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto detail = parse_detail_level(detail_level);
  if (!detail) return std::unexpected(std::move(detail.error()));
  // The client's interceptor is passed without a null test, unlike in the constructor. For a
  // client without one, the fallback to the orchestrator's interceptor that the docstring promises
  // is left to the native setter.
  self.orchestrator.set_vision_processor(
      mm::VisionProcessor(*parsed, llm_client.core, *detail, std::move(model), llm_client.interceptor));
  return {};
}

std::expected<void, ErrorValue> set_audio_processor(PyMultimodalOrchestrator& self, std::string provider,
                                                    const PyLlmClient& llm_client, std::optional<std::string> model) {
  // As with vision, parsing comes first so that a refused provider changes nothing. The accepted
  // names are a separate set with its own parser: "openai_whisper" belongs here and "openai" to
  // the vision setter.
  auto parsed = parse_audio_provider(provider);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  self.orchestrator.set_audio_processor(
      mm::AudioProcessor(*parsed, llm_client.core, std::move(model), llm_client.interceptor));
  return {};
}

// The template is stored as given. Since `process` copies the orchestrator when it starts, a new
// template applies to the calls begun after this one.
void set_synthesis_prompt(PyMultimodalOrchestrator& self, std::string template_text) {
  self.orchestrator.set_synthesis_prompt(std::move(template_text));
}

// Both parameters are taken by value and so live in the coroutine frame. The inner task works on
// that copy of the orchestrator, which must exist until the await ends; a reference to the Python
// object's member would tie the run to that object's lifetime and later changes.
async::Task<Result<std::string, llm::AgentError>> orchestrate(mm::MultimodalOrchestrator orchestrator,
                                                              mm::MultimodalInput input) {
  auto processing = orchestrator.process(std::move(input));
  co_return co_await std::move(processing);
}

// A runtime that cannot be accessed is reported before anything is copied.
std::expected<std::string, ErrorValue> process(const PyMultimodalOrchestrator& self, const PyMultimodalInput& input) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The arguments are evaluated before `block_on` is entered, so the orchestrator and the input
  // are copied before the wait begins. Items added to the Python input object afterwards do not
  // reach this run.
  auto answer = block_on(**runtime, orchestrate(self.orchestrator, input.input));
  if (!answer) return std::unexpected(orchestration_failure(answer.error()));
  return std::move(*answer);
}

// This and `has_audio` report only that a processor was installed; they neither call the provider
// nor check that the client works.
bool has_vision(const PyMultimodalOrchestrator& self) { return self.orchestrator.vision().has_value(); }
bool has_audio(const PyMultimodalOrchestrator& self) { return self.orchestrator.audio().has_value(); }
// The flags are spelled as Python writes them: with just a vision processor set, the text is
// "MultimodalOrchestrator(has_vision=True, has_audio=False)".
std::string orchestrator_repr(const PyMultimodalOrchestrator& self) {
  return std::string("MultimodalOrchestrator(has_vision=") + (has_vision(self) ? "True" : "False") +
         ", has_audio=" + (has_audio(self) ? "True" : "False") + ")";
}

}  // namespace
}  // namespace multimodal_orchestrator_ops

}  // namespace verided::py::pellix

namespace verided::py {

// Argument names follow the C++ parameter order after `self`, and those with the default `none`
// arrive as empty optionals. `subclassable` lets Python code derive from this class.
ClassDef<pellix::PyMultimodalOrchestrator> PyClass<pellix::PyMultimodalOrchestrator>::define() {
  using namespace pellix::multimodal_orchestrator_ops;
  return ClassDef<pellix::PyMultimodalOrchestrator>("MultimodalOrchestrator", kOrchestratorDoc)
      .constructor<&make_orchestrator>({"llm_client", arg("synthesis_model", none)})
      .method<&set_vision_processor>("set_vision_processor", kSetVisionDoc,
                                     {"provider", "llm_client", arg("detail_level", none), arg("model", none)})
      .method<&set_audio_processor>("set_audio_processor", kSetAudioDoc,
                                    {"provider", "llm_client", arg("model", none)})
      .method<&set_synthesis_prompt>("set_synthesis_prompt", kSetSynthesisDoc, {"template"})
      .method<&process>("process", kProcessDoc, {"input"})
      .getter<&has_vision>("has_vision", "Whether a vision processor is configured.")
      .getter<&has_audio>("has_audio", "Whether an audio processor is configured.")
      .repr<&orchestrator_repr>()
      .subclassable();
}

}  // namespace verided::py
