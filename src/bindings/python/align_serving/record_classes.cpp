/*
 * Converts Python constructor arguments into native inference records and reads their values back
 * out as Python attributes. For a record that Python may construct, a make_ function builds it
 * from already converted arguments, and small accessor functions each read one value from the
 * finished record. Factories that can refuse their input return an ErrorValue in place of the
 * record, so a rejected argument yields no object. The define functions at the end tie factories
 * and accessors to Python names, so argument order, defaults and signature text there have to
 * agree with the factories above. Finish reasons cross the boundary as text and durations as
 * millisecond doubles, with conversion in both directions.
 */
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/align_serving/record_classes.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "core/text_forms.hpp"

namespace verided::py::align_serving {

namespace as = ::verided::align_serving;

namespace {

// Result of a factory that can refuse its arguments: the record, or the error to report to Python.
// Such a factory hands the error back as a value and does not raise it itself. Factories that
// check nothing return the plain record instead.
template <class T>
using Made = std::expected<T, ErrorValue>;

// ---- SamplingParams

as::SamplingParams make_sampling(double temperature, double top_p, CountArg<std::uint32_t> top_k, CountArg<std::uint32_t> max_tokens,
                                 double repetition_penalty, std::uint32_t seed,
                                 std::optional<std::vector<std::string>> stop_sequences) {
  // Copies the arguments without checking ranges, so a temperature of -1.0 is stored here like any
  // other value.
  as::SamplingParams s;
  // Python floats are doubles while the record holds floats, so the stored value is the nearest
  // float: 0.8 becomes about 0.80000001. Code that compares the attribute with the original
  // argument has to allow for this; the same goes for top_p and repetition_penalty.
  s.temperature = static_cast<float>(temperature);
  s.top_p = static_cast<float>(top_p);
  s.top_k = top_k;
  s.max_tokens = max_tokens;
  s.repetition_penalty = static_cast<float>(repetition_penalty);
  s.seed = seed;
  // None and an empty list both end up as an empty vector, so the record cannot tell which one the
  // caller passed.
  s.stop_sequences = std::move(stop_sequences).value_or(std::vector<std::string>{});
  return s;
}

// The accessors are free functions because define passes their addresses as template arguments.
// Renaming one, or changing what it returns, therefore affects the attribute registered with it at
// the end of the file.
float sampling_temperature(const as::SamplingParams& s) { return s.temperature; }
float sampling_top_p(const as::SamplingParams& s) { return s.top_p; }
std::uint32_t sampling_top_k(const as::SamplingParams& s) { return s.top_k; }
std::uint32_t sampling_max_tokens(const as::SamplingParams& s) { return s.max_tokens; }
float sampling_repetition_penalty(const as::SamplingParams& s) { return s.repetition_penalty; }
std::uint32_t sampling_seed(const as::SamplingParams& s) { return s.seed; }

constexpr const char kSamplingDoc[] =
    "Sampling parameters for text generation.\n"
    "\n"
    "Values are checked when the engine generates, not here.\n"
    "\n"
    "Example::\n"
    "\n"
    "    SamplingParams(temperature=0.8, max_tokens=128)";

// ---- ModelParams

as::ModelParams make_model_params(CountArg<std::uint32_t> context_length, CountArg<std::uint32_t> gpu_layers, CountArg<std::uint32_t> threads,
                                  BoolArg use_mmap, BoolArg use_mlock, CountArg<std::uint32_t> batch_size, std::uint32_t seed) {
  // Initialised by position, so this list must follow the field order of ModelParams. Several
  // neighbours share a type, and swapping two of them, such as gpu_layers and threads, would still
  // compile and silently exchange their values.
  return as::ModelParams{context_length, gpu_layers, threads, use_mmap, use_mlock, batch_size, seed};
}

std::uint32_t mp_context_length(const as::ModelParams& m) { return m.context_length; }
std::uint32_t mp_gpu_layers(const as::ModelParams& m) { return m.gpu_layers; }
std::uint32_t mp_threads(const as::ModelParams& m) { return m.threads; }
bool mp_use_mmap(const as::ModelParams& m) { return m.use_mmap; }
bool mp_use_mlock(const as::ModelParams& m) { return m.use_mlock; }
std::uint32_t mp_batch_size(const as::ModelParams& m) { return m.batch_size; }
std::uint32_t mp_seed(const as::ModelParams& m) { return m.seed; }

constexpr const char kModelParamsDoc[] =
    "Parameters that control how a model is loaded.\n"
    "\n"
    "Example::\n"
    "\n"
    "    ModelParams(context_length=4096, gpu_layers=32)";

// ---- EngineConfig

Made<as::EngineConfig> make_engine_config(CountArg<std::uint64_t> drain_timeout_secs, CountArg<std::uint64_t> max_concurrent_requests,
                                          std::optional<std::vector<PathArg>> allowed_model_roots) {
  // Starts from a default EngineConfig, whose path_policy stays as it is unless the caller names
  // roots. An error in the roots discards the whole config, so Python gets either a complete
  // object or a ValueError.
  as::EngineConfig c;
  c.drain_timeout = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(drain_timeout_secs));
  c.max_concurrent_requests = max_concurrent_requests;
  // Tests whether a list was given, not whether it has entries. None skips the block, while an
  // empty list still goes through with_roots, so the two are not interchangeable.
  if (allowed_model_roots) {
    // The list is moved from here and must not be used afterwards. Any refusal by with_roots
    // surfaces while the config is being constructed, with its own text placed after the argument
    // name.
    auto policy = as::PathPolicy::with_roots(path_texts(std::move(*allowed_model_roots)));
    if (!policy) return std::unexpected(value_error("invalid allowed_model_roots: " + policy.error().to_string()));
    c.path_policy = std::move(*policy);
  }
  return c;
}

// Returns the bare tick count, which equals seconds only as long as the record keeps drain_timeout
// in seconds. Changing the unit of that field requires a duration_cast here.
std::uint64_t config_drain(const as::EngineConfig& c) { return static_cast<std::uint64_t>(c.drain_timeout.count()); }
std::uint64_t config_max_concurrent(const as::EngineConfig& c) { return c.max_concurrent_requests; }
// Without a policy there is nothing to dereference, so the count is 0. A count of 0 alone does not
// prove that paths are unrestricted; config_unrestricted answers that by testing for the policy
// itself.
std::size_t config_root_count(const as::EngineConfig& c) { return c.path_policy ? c.path_policy->roots().size() : 0; }
bool config_unrestricted(const as::EngineConfig& c) { return !c.path_policy; }

constexpr const char kEngineConfigDoc[] =
    "Configuration for the inference engine.\n"
    "\n"
    "``allowed_model_roots``, when given, is validated eagerly: every root must already exist\n"
    "and be a directory; a root that is neither is refused with ValueError at construction\n"
    "instead of at the first ``load_model``. Omitting it or passing None means unrestricted.\n"
    "\n"
    "Example::\n"
    "\n"
    "    EngineConfig(drain_timeout_secs=60, max_concurrent_requests=16)";

// ---- InferenceRequest

as::InferenceRequest make_request(std::string prompt, std::optional<as::SamplingParams> sampling) {
  // An omitted sampling argument is passed on as an empty optional, leaving its treatment to
  // InferenceRequest::make. The caller has no way to supply an id; request_id reads the one found
  // in the finished record.
  return as::InferenceRequest::make(std::move(prompt), std::move(sampling));
}
std::string request_prompt(const as::InferenceRequest& r) { return r.prompt; }
std::string request_id(const as::InferenceRequest& r) { return r.id.to_string(); }

constexpr const char kRequestDoc[] =
    "A request for text generation.\n"
    "\n"
    "Example::\n"
    "\n"
    "    InferenceRequest(\"Hello, world!\")\n"
    "    InferenceRequest(\"Hello\", sampling=SamplingParams(temperature=0.8))";

// ---- InferenceResponse, ModelInfo

std::string response_text(const as::InferenceResponse& r) { return r.text; }
std::uint32_t response_prompt_tokens(const as::InferenceResponse& r) { return r.prompt_tokens; }
std::uint32_t response_completion_tokens(const as::InferenceResponse& r) { return r.completion_tokens; }
// Uses the same text function as StreamToken and InferenceFinishReason, so the reason is spelled
// alike on all three classes.
std::string response_finish_reason(const as::InferenceResponse& r) {
  return std::string(as::finish_reason_text(r.finish_reason));
}
// This and the total below come from the nested timing record and appear directly on the response.
// The total is named total_time_ms there, whereas InferenceTiming calls its own total_ms.
double response_tps(const as::InferenceResponse& r) { return r.timing.tokens_per_second; }
double response_total_ms(const as::InferenceResponse& r) { return as::duration_ms(r.timing.total); }

std::string info_name(const as::ModelInfo& m) { return m.name; }
std::string info_format(const as::ModelInfo& m) { return m.format; }
std::uint64_t info_parameter_count(const as::ModelInfo& m) { return m.parameter_count; }
std::uint32_t info_context_length(const as::ModelInfo& m) { return m.context_length; }
PyRef info_path(const as::ModelInfo& m) {
  // Refers to the path's own storage, so no copy is made before decoding. Binding to a std::string
  // relies on a platform where the native path form is narrow characters, as on POSIX.
  const std::string& bytes = m.path.native();
  // A POSIX path may hold bytes that are not valid UTF-8. With "replace" these become U+FFFD
  // instead of raising UnicodeDecodeError, so such a string is fit for display but may no longer
  // open the file. The decode call returns a new reference, which steal takes over without adding
  // another.
  return PyRef::steal(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace"));
}

// ---- StreamToken

Made<as::StreamToken> make_stream_token(std::uint32_t index, std::string text, std::uint32_t token_id, BoolArg is_final,
                                        std::optional<double> logprob, std::optional<std::string> finish_reason) {
  // Positional initialisation in the field order of StreamToken. The finish reason starts empty
  // because its text has to be parsed first. Nothing ties is_final to finish_reason: a token with
  // a reason but is_final=False is accepted.
  as::StreamToken t{index, std::move(text), token_id, is_final, logprob, std::nullopt};
  if (finish_reason) {
    t.finish_reason = as::parse_finish_reason(*finish_reason);
    // A failed parse leaves the field empty, which would look the same as no reason given.
    // Returning the error here keeps a misspelt reason from turning into None.
    if (!t.finish_reason) return std::unexpected(value_error("unknown finish reason: " + *finish_reason));
  }
  return t;
}

std::uint32_t token_index(const as::StreamToken& t) { return t.index; }
std::string token_text(const as::StreamToken& t) { return t.text; }
std::uint32_t token_id(const as::StreamToken& t) { return t.token_id; }
std::optional<double> token_logprob(const as::StreamToken& t) { return t.logprob; }
bool token_is_final(const as::StreamToken& t) { return t.is_final; }
std::optional<std::string> token_finish_reason(const as::StreamToken& t) {
  // An empty reason must be handled before the dereference below; it reaches Python as None.
  if (!t.finish_reason) return std::nullopt;
  return std::string(as::finish_reason_text(*t.finish_reason));
}

// ---- InferenceTiming

Made<std::chrono::nanoseconds> timing_duration(const char* argument, double ms) {
  // Converts one millisecond argument, with the parameter name passed along so that the error can
  // say which one was wrong. The limits themselves are applied by duration_from_ms.
  auto d = as::duration_from_ms(ms);
  // The message reports the value in seconds although the argument is in milliseconds: -5.0 is
  // shown from -5.0 / 1000.0, that is -0.005.
  if (!d)
    return std::unexpected(value_error(
        fmt::format("{} must be a finite, non-negative duration value representable as a Duration (got {})", argument,
                    core::text_forms::float_display(ms / 1000.0))));
  return *d;
}

Made<as::InferenceTiming> make_timing(double prompt_eval_ms, double generation_ms, double total_ms,
                                      double tokens_per_second) {
  // The durations are checked in parameter order and the first bad one ends the call, so with
  // several bad values only the earliest is reported. The names given here must match the Python
  // keywords in define.
  auto prompt = timing_duration("prompt_eval_ms", prompt_eval_ms);
  if (!prompt) return std::unexpected(std::move(prompt.error()));
  auto generation = timing_duration("generation_ms", generation_ms);
  if (!generation) return std::unexpected(std::move(generation.error()));
  auto total = timing_duration("total_ms", total_ms);
  if (!total) return std::unexpected(std::move(total.error()));
  // The three durations share one type, so their order must match the record's fields; the
  // compiler would not notice a swap. No relation between them is checked: 50.0, 200.0 and a total
  // of 10.0 are accepted. tokens_per_second is stored as given.
  return as::InferenceTiming{*prompt, *generation, *total, tokens_per_second};
}

// Reads back from the stored duration, not from the original argument. Construction passes through
// whole nanoseconds, so any fraction of a nanosecond in the argument is gone.
double timing_prompt_ms(const as::InferenceTiming& t) { return as::duration_ms(t.prompt_eval); }
double timing_generation_ms(const as::InferenceTiming& t) { return as::duration_ms(t.generation); }
double timing_total_ms(const as::InferenceTiming& t) { return as::duration_ms(t.total); }
double timing_tps(const as::InferenceTiming& t) { return t.tokens_per_second; }

constexpr const char kTimingDoc[] =
    "Timing breakdown for an inference request.\n"
    "\n"
    "Example::\n"
    "\n"
    "    InferenceTiming(prompt_eval_ms=50.0, generation_ms=200.0, total_ms=250.0, tokens_per_second=42.5)";

// ---- InferenceFinishReason

Made<as::InferenceFinishReason> make_finish_reason(std::string reason) {
  // Takes the text by the same parser as make_stream_token, but its error also lists the accepted
  // words. That list is written out by hand and has to be updated together with the parser and the
  // class docstring.
  auto parsed = as::parse_finish_reason(reason);
  if (!parsed)
    return std::unexpected(value_error(fmt::format(
        "unknown finish reason: {}. Valid: max_tokens, stop_sequence, end_of_sequence, cancelled", reason)));
  return *parsed;
}
std::string finish_reason_value(const as::InferenceFinishReason& r) { return std::string(as::finish_reason_text(r)); }
// Prints the reason unquoted and with a shorter name than the Python class, for example
// FinishReason(cancelled). Pasting that back into Python does not rebuild the object.
std::string finish_reason_repr(const as::InferenceFinishReason& r) {
  return fmt::format("FinishReason({})", as::finish_reason_text(r));
}

constexpr const char kFinishReasonDoc[] =
    "The reason why text generation stopped.\n"
    "\n"
    "Values: \"max_tokens\", \"stop_sequence\", \"end_of_sequence\", \"cancelled\".";

}  // namespace

}  // namespace verided::py::align_serving

namespace verided::py {

using namespace align_serving;

// Each default appears twice: in arg, where it takes effect, and in the signature text, which is
// what Python's help shows. Changing top_k from 40 means editing both. The arg list must also stay
// in the parameter order of make_sampling.
ClassDef<as::SamplingParams> PyClass<as::SamplingParams>::define() {
  return ClassDef<as::SamplingParams>("verided.align_serving.SamplingParams", kSamplingDoc)
      .constructor<&make_sampling>({arg("temperature", 0.7), arg("top_p", 0.9), arg("top_k", 40),
                                    arg("max_tokens", 256), arg("repetition_penalty", 1.1), arg("seed", 0),
                                    arg("stop_sequences", none)})
      .text_signature(
          "SamplingParams(temperature=0.7, top_p=0.9, top_k=40, max_tokens=256, repetition_penalty=1.1, seed=0, "
          "stop_sequences=None)")
      .frozen_field<&sampling_temperature>("temperature")
      .frozen_field<&sampling_top_p>("top_p")
      .frozen_field<&sampling_top_k>("top_k")
      .frozen_field<&sampling_max_tokens>("max_tokens")
      .frozen_field<&sampling_repetition_penalty>("repetition_penalty")
      .frozen_field<&sampling_seed>("seed")
      .repr<&as::sampling_repr>();
}

// The seven arguments line up by position with make_model_params, and their defaults are repeated
// in the signature text.
ClassDef<as::ModelParams> PyClass<as::ModelParams>::define() {
  return ClassDef<as::ModelParams>("verided.align_serving.ModelParams", kModelParamsDoc)
      .constructor<&make_model_params>({arg("context_length", 0), arg("gpu_layers", 0), arg("threads", 0),
                                        arg("use_mmap", true), arg("use_mlock", false), arg("batch_size", 512),
                                        arg("seed", 0)})
      .text_signature(
          "ModelParams(context_length=0, gpu_layers=0, threads=0, use_mmap=True, use_mlock=False, batch_size=512, "
          "seed=0)")
      .frozen_field<&mp_context_length>("context_length")
      .frozen_field<&mp_gpu_layers>("gpu_layers")
      .frozen_field<&mp_threads>("threads")
      .frozen_field<&mp_use_mmap>("use_mmap")
      .frozen_field<&mp_use_mlock>("use_mlock")
      .frozen_field<&mp_batch_size>("batch_size")
      .frozen_field<&mp_seed>("seed")
      .repr<&as::model_params_repr>();
}

// Attributes do not mirror the constructor one to one: the roots go in as a list, but come out as
// a count and a flag, so the paths themselves are not readable through these fields.
ClassDef<as::EngineConfig> PyClass<as::EngineConfig>::define() {
  return ClassDef<as::EngineConfig>("verided.align_serving.EngineConfig", kEngineConfigDoc)
      .constructor<&make_engine_config>(
          {arg("drain_timeout_secs", 30), arg("max_concurrent_requests", 8), arg("allowed_model_roots", none)})
      .text_signature("EngineConfig(drain_timeout_secs=30, max_concurrent_requests=8, allowed_model_roots=None)")
      .frozen_field<&config_drain>("drain_timeout_secs", "Drain timeout in seconds.")
      .frozen_field<&config_max_concurrent>("max_concurrent_requests", "Maximum concurrent requests.")
      .frozen_field<&config_root_count>("allowed_model_root_count",
                                        "Number of configured allowed model roots. ``0`` when unrestricted.")
      .frozen_field<&config_unrestricted>("path_policy_unrestricted",
                                          "Whether this config applies no path containment (the default).")
      .repr<&as::engine_config_repr>();
}

ClassDef<as::InferenceRequest> PyClass<as::InferenceRequest>::define() {
  return ClassDef<as::InferenceRequest>("verided.align_serving.InferenceRequest", kRequestDoc)
      .constructor<&make_request>({"prompt", arg("sampling", none)})
      .text_signature("InferenceRequest(prompt, sampling=None)")
      .frozen_field<&request_prompt>("prompt", "The prompt text.")
      .frozen_field<&request_id>("id", "The unique request ID.")
      .repr<&as::request_repr>();
}

// No constructor is given and not_instantiable is set, so this class needs no make_ function or
// signature text; ModelInfo is defined the same way.
ClassDef<as::InferenceResponse> PyClass<as::InferenceResponse>::define() {
  return ClassDef<as::InferenceResponse>("verided.align_serving.InferenceResponse",
                                         "Response from a completed inference request.")
      .frozen_field<&response_text>("text")
      .frozen_field<&response_prompt_tokens>("prompt_tokens")
      .frozen_field<&response_completion_tokens>("completion_tokens")
      .frozen_field<&response_finish_reason>("finish_reason")
      .frozen_field<&response_tps>("tokens_per_second")
      .frozen_field<&response_total_ms>("total_time_ms")
      .repr<&as::response_repr>()
      .not_instantiable();
}

ClassDef<as::ModelInfo> PyClass<as::ModelInfo>::define() {
  return ClassDef<as::ModelInfo>("verided.align_serving.ModelInfo", "Information about a loaded model.")
      .frozen_field<&info_name>("name")
      .frozen_field<&info_format>("format")
      .frozen_field<&info_parameter_count>("parameter_count")
      .frozen_field<&info_context_length>("context_length")
      .getter<&info_path>("path")
      .repr<&as::model_info_repr>()
      .not_instantiable();
}

// The first three arguments are bare names without a default and are therefore required; the
// remaining three may be left out.
ClassDef<as::StreamToken> PyClass<as::StreamToken>::define() {
  return ClassDef<as::StreamToken>("verided.align_serving.StreamToken",
                                   "A single token emitted during streaming generation.")
      .constructor<&make_stream_token>({"index", "text", "token_id", arg("is_final", false), arg("logprob", none),
                                        arg("finish_reason", none)})
      .text_signature("StreamToken(index, text, token_id, is_final=False, logprob=None, finish_reason=None)")
      .frozen_field<&token_index>("index", "Token index in the generation sequence (0-based).")
      .frozen_field<&token_text>("text", "The decoded text for this token.")
      .frozen_field<&token_id>("token_id", "The token ID in the model's vocabulary.")
      .getter<&token_logprob>("logprob", "Log-probability of this token, or ``None``.")
      .frozen_field<&token_is_final>("is_final", "Whether this is the final token.")
      .frozen_field<&token_finish_reason>("finish_reason", "Finish reason string, or ``None``.")
      .repr<&as::stream_token_repr>();
}

ClassDef<as::InferenceTiming> PyClass<as::InferenceTiming>::define() {
  return ClassDef<as::InferenceTiming>("verided.align_serving.InferenceTiming", kTimingDoc)
      .constructor<&make_timing>({arg("prompt_eval_ms", 0.0), arg("generation_ms", 0.0), arg("total_ms", 0.0),
                                  arg("tokens_per_second", 0.0)})
      .text_signature(
          "InferenceTiming(prompt_eval_ms=0.0, generation_ms=0.0, total_ms=0.0, tokens_per_second=0.0)")
      .frozen_field<&timing_prompt_ms>("prompt_eval_ms", "Time to process the prompt in milliseconds.")
      .frozen_field<&timing_generation_ms>("generation_ms", "Time to generate tokens in milliseconds.")
      .frozen_field<&timing_total_ms>("total_ms", "Total wall-clock time in milliseconds.")
      .frozen_field<&timing_tps>("tokens_per_second", "Tokens per second during generation.")
      .repr<&as::timing_repr>();
}

// The value attribute and str() share one accessor, so they cannot drift apart, while repr has its
// own. This is the one class here that requests record_equality.
ClassDef<as::InferenceFinishReason> PyClass<as::InferenceFinishReason>::define() {
  return ClassDef<as::InferenceFinishReason>("verided.align_serving.InferenceFinishReason", kFinishReasonDoc)
      .constructor<&make_finish_reason>({"reason"})
      .text_signature("InferenceFinishReason(reason)")
      .frozen_field<&finish_reason_value>("value", "String representation of the finish reason.")
      .str<&finish_reason_value>()
      .repr<&finish_reason_repr>()
      .record_equality();
}

}  // namespace verided::py
