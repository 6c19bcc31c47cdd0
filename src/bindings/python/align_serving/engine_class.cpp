/*
 * Binds the inference engine and a request counter to Python. The engine's constructor refuses
 * every call with a runtime error. Its methods are written against the engine core: they turn
 * Python arguments into core requests, then pass the resulting task to one of two runners that
 * block on the object's runtime and translate errors. Streaming is flattened into a list by a
 * coroutine before it reaches Python. IDs arrive as text and are parsed before an operation
 * starts.
 */
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/align_serving/engine_class.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/align_serving/record_classes.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/counter_read.hpp"

namespace verided::py::align_serving {

namespace as = ::verided::align_serving;

namespace {

template <class T>
using Made = std::expected<T, ErrorValue>;

constexpr const char kNoBackendMessage[] =
    "real GGUF inference is not available in this wheel: it bundles no model runtime, so an InferenceEngine "
    "cannot be made, and none will stand in with made-up tokens.";

// The parameters are unnamed because none is read, yet their number and types must still match the
// argument list in define().
Made<PyInferenceEngine> make_engine(CountArg<std::uint64_t>, CountArg<std::uint64_t>, std::optional<std::vector<std::string>>) {
  // Fail closed: without a model runtime there is nothing to serve, and fabricated tokens
  // would pass for real output.
  return std::unexpected(runtime_error(kNoBackendMessage));
}

// Callers run this before building an operation, so a malformed ID gives a value error and no
// engine work is started for it.
Made<as::AdapterId> engine_adapter_id(const std::string& text) {
  auto id = as::AdapterId::parse(text);
  if (!id) return std::unexpected(value_error("invalid adapter ID: " + id.error()));
  return *id;
}

// Runs one engine operation with the lock released on the object's runtime.
template <class T>
Made<T> engine_run(const PyInferenceEngine& self, async::Task<Result<T, as::EngineError>> operation) {
  // The caller has already built the operation by now. If the runtime cannot be had, the task is
  // dropped without being run here.
  auto handle = self.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  // Failure comes in two layers: the runtime may be unavailable, handled above, or the operation
  // may end in an EngineError, handled below. Only the text of the latter reaches Python.
  Result<T, as::EngineError> done = block_on(**handle, std::move(operation));
  if (!done) return std::unexpected(runtime_error(done.error().to_string()));
  // A void result has nothing to dereference, so the move in the other branch would not compile
  // for it; if constexpr discards that branch.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    // The value is moved into a new result because the engine's and the binding's result types
    // carry different error types.
    return std::move(*done);
  }
}

// For operations whose task yields a plain value and no EngineError. Getting the runtime is then
// the one step that reports an error.
template <class T>
Made<T> engine_run_plain(const PyInferenceEngine& self, async::Task<T> operation) {
  auto handle = self.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  return block_on(**handle, std::move(operation));
}

Made<void> load_model(const PyInferenceEngine& self, PathArg path, CountArg<std::uint32_t> context_length,
                      CountArg<std::uint32_t> gpu_layers, BoolArg use_mmap) {
  as::ModelParams params;
  params.context_length = context_length;
  params.gpu_layers = gpu_layers;
  params.use_mmap = use_mmap;
  // The path is moved into the core call, while the parameters are plain values; a context_length
  // or gpu_layers of 0, the Python default, is passed on as it is.
  return engine_run(self, self.core->load_model(std::move(path), params));
}

Made<as::InferenceResponse> generate(const PyInferenceEngine& self, std::string prompt,
                                     std::optional<as::SamplingParams> sampling) {
  return engine_run(self, self.core->generate(as::InferenceRequest::make(std::move(prompt), std::move(sampling))));
}

Made<std::vector<as::InferenceResponse>> batch_generate(const PyInferenceEngine& self, std::vector<std::string> prompts,
                                                        std::optional<as::SamplingParams> sampling) {
  std::vector<as::InferenceRequest> requests;
  requests.reserve(prompts.size());
  // Each prompt is moved into its request, but sampling is not, because the next prompts need it
  // too.
  for (std::string& p : prompts) requests.push_back(as::InferenceRequest::make(std::move(p), sampling));
  // The plain runner fits because the batch has no error of its own: each entry carries its own
  // success or failure.
  auto entries = engine_run_plain(self, self.core->batch_generate(std::move(requests)));
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<as::InferenceResponse> out;
  out.reserve(entries->size());
  for (auto& entry : *entries) {
    // The first failed entry in list order ends the call, and responses gathered before it are
    // discarded. If the second and third of three prompts fail, the caller sees the second one's
    // error and no responses.
    if (!entry) return std::unexpected(runtime_error(entry.error().to_string()));
    out.push_back(std::move(*entry));
  }
  return out;
}

// Gathers the whole stream; the first error item, if any, is the outcome.
async::Task<Result<std::vector<as::StreamToken>, as::EngineError>> gather_stream(
    std::shared_ptr<as::InferenceEngineCore> core, as::InferenceRequest request) {
  // Core and request are taken by value so that they live in the coroutine's frame across its
  // suspensions; a reference parameter could dangle by the time the task resumes.
  auto opening = core->generate_stream(std::move(request));
  Result<as::TokenStreamPtr, as::EngineError> stream = co_await std::move(opening);
  // An error in opening the stream ends the task at once, before there is anything to read.
  if (!stream) co_return unexpected(std::move(stream.error()));
  std::vector<as::StreamToken> tokens;
  std::optional<as::EngineError> first_error;
  for (;;) {
    auto reading = (*stream)->next();
    // There are two layers to tell apart: an empty optional means the stream has ended, while a
    // present item holds either a token or an error.
    std::optional<as::StreamItem> item = co_await std::move(reading);
    if (!item) break;
    // One star opens the optional and the second opens the item. An error does not stop the loop:
    // for token, error, token, end it reads four times, keeps both tokens and remembers the error.
    if (*item)
      tokens.push_back(std::move(**item));
    else if (!first_error)
      first_error = std::move(item->error());
  }
  // One error outweighs the tokens, so the caller gets either the complete list or the error,
  // never a partial list.
  if (first_error) co_return unexpected(std::move(*first_error));
  co_return tokens;
}

Made<std::vector<as::StreamToken>> generate_stream(const PyInferenceEngine& self, std::string prompt,
                                                   std::optional<as::SamplingParams> sampling) {
  // Copying the shared pointer into the coroutine gives it its own hold on the core while the
  // stream is read. The opening and reading all happen in one blocking run.
  return engine_run(self, gather_stream(self.core, as::InferenceRequest::make(std::move(prompt), std::move(sampling))));
}

Made<std::string> load_adapter(const PyInferenceEngine& self, PathArg path, double scale) {
  // The scale is narrowed to float for the core, so 0.1 becomes about 0.100000001. The new ID then
  // goes back as text, the form that remove_adapter and hot_swap_adapter accept.
  auto id = engine_run(self, self.core->load_adapter(std::move(path), static_cast<float>(scale)));
  if (!id) return std::unexpected(std::move(id.error()));
  return id->to_string();
}

Made<void> remove_adapter(const PyInferenceEngine& self, std::string adapter_id) {
  auto id = engine_adapter_id(adapter_id);
  if (!id) return std::unexpected(std::move(id.error()));
  return engine_run(self, self.core->remove_adapter(*id));
}

Made<std::string> hot_swap_adapter(const PyInferenceEngine& self, std::string old_adapter_id,
                                   PathArg new_adapter_path, double new_scale,
                                   std::optional<CountArg<std::uint64_t>> timeout_secs) {
  // The old ID is checked before the swap is requested, so a malformed one leaves the loaded
  // adapters as they were.
  auto id = engine_adapter_id(old_adapter_id);
  if (!id) return std::unexpected(std::move(id.error()));
  // Stays empty when Python passes None, which lets the core tell a missing timeout from one of
  // zero.
  std::optional<std::chrono::nanoseconds> timeout;
  if (timeout_secs) {
    // Beyond what the clock holds, the wait is unbounded in practice.
    constexpr std::uint64_t kMaxSecs = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000'000);
    // The cap must come before the conversion, since widening seconds to nanoseconds multiplies by
    // 1,000,000,000 and would overflow. With 64-bit nanoseconds the cap is 9,223,372,036 seconds:
    // 30 passes unchanged, and anything larger than the cap is cut to it. The capped value also
    // fits the signed cast.
    timeout = std::chrono::seconds(static_cast<std::int64_t>(std::min(timeout_secs->value, kMaxSecs)));
  }
  auto swapped = engine_run(self, self.core->hot_swap_adapter(*id, std::move(new_adapter_path),
                                                              static_cast<float>(new_scale), timeout));
  if (!swapped) return std::unexpected(std::move(swapped.error()));
  return swapped->to_string();
}

Made<std::optional<as::ModelInfo>> model_info(const PyInferenceEngine& self) {
  // An empty optional is a normal answer for an engine without a loaded model, not an error.
  return engine_run_plain(self, self.core->model_info());
}

Made<bool> is_ready(const PyInferenceEngine& self) { return engine_run_plain(self, self.core->is_ready()); }

// Reads the count straight from the core, with no task or runtime, so unlike is_ready it has no
// error to return.
std::uint64_t in_flight_count(const PyInferenceEngine& self) { return self.core->in_flight_count(); }

Made<std::string> engine_repr(const PyInferenceEngine& self) {
  // Readiness is found by running a task, so even printing the object blocks for it and can fail
  // if the runtime is unavailable.
  auto ready = is_ready(self);
  if (!ready) return std::unexpected(std::move(ready.error()));
  // The count is read after the readiness task has finished, so the two figures may belong to
  // slightly different moments.
  return fmt::format("InferenceEngine(ready={}, in_flight={})", *ready ? "true" : "false",
                     self.core->in_flight_count());
}

constexpr const char kEngineDoc[] =
    "Inference engine for serving models with adapter hot-swapping.\n"
    "\n"
    "Backend selection is fail-closed. A model runtime would serve only models under\n"
    "``allowed_model_roots`` (default-deny). This wheel bundles no model runtime: the\n"
    "constructor raises RuntimeError and never returns fake tokens.";

constexpr const char kBatchDoc[] =
    "Generate text for multiple prompts concurrently.\n"
    "\n"
    "Returns a list of responses in prompt order. If any generation fails, its entry is still\n"
    "produced by the engine, but the method raises the first error encountered.";

constexpr const char kStreamDoc[] =
    "Generate text with streaming, collecting all tokens into a list.\n"
    "\n"
    "Returns a list of StreamToken objects, each holding the incremental text, the token id\n"
    "and whether it is the final token. For true asynchronous streaming from Python use the\n"
    "Velder HTTP endpoint ``/v1/completions`` with ``stream=true``; this method blocks until\n"
    "all tokens are collected.";

constexpr const char kRemoveDoc[] =
    "Remove a loaded adapter by its ID string.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the adapter is not loaded or removal fails.\n"
    "    ValueError: If the adapter ID is not a valid UUID.";

// ---- InFlightCounter

as::InFlightCounter make_counter() { return as::InFlightCounter(); }
// `get` reads through the frame's one counter read (`read_counter`).
std::uint64_t counter_get(const as::InFlightCounter& c) { return c.get(); }
// Returns the value before the addition: on a new counter at zero the first call gives 0, and
// get() then gives 1.
std::uint64_t counter_increment(const as::InFlightCounter& c) { return c.increment(); }
bool counter_is_drained(const as::InFlightCounter& c) { return c.is_drained(); }
std::string counter_repr(const as::InFlightCounter& c) { return fmt::format("InFlightCounter(count={})", c.get()); }

constexpr const char kCounterDoc[] =
    "Atomic counter tracking in-flight inference requests.\n"
    "\n"
    "Serves adapter hot-swap coordination: it tracks the active requests so that a swap can\n"
    "wait for them to drain.";

}  // namespace

}  // namespace verided::py::align_serving

namespace verided::py {

using namespace align_serving;

// Defaults differ between similar methods: sampling may be left out of generate and
// generate_stream but must be passed to batch_generate, even if as None. Likewise scale is
// required in load_adapter, while new_scale falls back to 1.0. The constructor's text signature
// repeats its defaults by hand, so change both together.
ClassDef<PyInferenceEngine> PyClass<PyInferenceEngine>::define() {
  return ClassDef<PyInferenceEngine>("verided.align_serving.InferenceEngine", kEngineDoc)
      .constructor<&make_engine>(
          {arg("max_concurrent_requests", 8), arg("drain_timeout_secs", 30), arg("allowed_model_roots", none)})
      .text_signature("InferenceEngine(max_concurrent_requests=8, drain_timeout_secs=30, allowed_model_roots=None)")
      .method<&load_model>("load_model", "Load a model from a GGUF file path.",
                           {"path", arg("context_length", 0), arg("gpu_layers", 0), arg("use_mmap", true)})
      .method<&generate>("generate", "Generate text from a prompt.", {"prompt", arg("sampling", none)})
      .method<&batch_generate>("batch_generate", kBatchDoc, {"prompts", "sampling"})
      .method<&generate_stream>("generate_stream", kStreamDoc, {"prompt", arg("sampling", none)})
      .method<&load_adapter>("load_adapter", "Load a LoRA adapter and return its ID.", {"path", "scale"})
      .method<&remove_adapter>("remove_adapter", kRemoveDoc, {"adapter_id"})
      .method<&hot_swap_adapter>("hot_swap_adapter", "Hot-swap an adapter (drain + replace).",
                                 {"old_adapter_id", "new_adapter_path", arg("new_scale", 1.0),
                                  arg("timeout_secs", none)})
      .method<&model_info>("model_info", "Return model info if a model is loaded.")
      .method<&is_ready>("is_ready", "Check if the engine is ready (model loaded).")
      .method<&read_counter<PyInferenceEngine, &in_flight_count>>("in_flight_count",
                                                                 "Return the count of in-flight requests.")
      .repr<&engine_repr>();
}

// The get method goes through read_counter, as the engine's in_flight_count does, while increment
// and is_drained are bound directly.
ClassDef<as::InFlightCounter> PyClass<as::InFlightCounter>::define() {
  return ClassDef<as::InFlightCounter>("verided.align_serving.InFlightCounter", kCounterDoc)
      .constructor<&make_counter>()
      .method<&read_counter<as::InFlightCounter, &counter_get>>("get", "Returns the current count.")
      .method<&counter_increment>("increment", "Increments the counter by one. Returns the previous value.")
      .method<&counter_is_drained>("is_drained", "Whether all requests have drained (counter is zero).")
      .repr<&counter_repr>();
}

}  // namespace verided::py
