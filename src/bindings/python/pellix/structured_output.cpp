// StructuredOutput as a Python class: parsing under the interpreter lock, and parsing with
// governed correction retries, blocking on the object's runtime with the lock released.
#include "bindings/python/pellix/structured_output.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/pellix/llm_client.hpp"
#include "bindings/python/pellix/output.hpp"
#include "bindings/python/pellix/shared_ops.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "pellix/agents/agent_engine/agent.hpp"

namespace verided::py::pellix {

namespace output = ::verided::pellix::output;

namespace structured_output_ops {
namespace {

constexpr const char kStructuredOutputDoc[] =
    "Coordinator for parsing and validating structured LLM output.\n"
    "\n"
    "Args:\n"
    "    schema: An ``OutputSchema`` or a JSON-convertible value (usually a dict)\n"
    "        holding the JSON schema the output must satisfy.\n"
    "    max_retries: Number of correction retries ``parse_with_retry`` may make\n"
    "        (default 3).\n"
    "\n"
    "Example::\n"
    "\n"
    "    schema = {\"type\": \"object\",\n"
    "              \"properties\": {\"name\": {\"type\": \"string\"}},\n"
    "              \"required\": [\"name\"]}\n"
    "    so = StructuredOutput(schema)\n"
    "    so.parse('{\"name\": \"Ada\"}')                      # {'name': 'Ada'}\n"
    "    so.parse('```json\\n{\"name\": \"Ada\"}\\n```')       # {'name': 'Ada'}\n"
    "\n"
    "Raises:\n"
    "    TypeError: the schema cannot be converted to JSON.";

constexpr const char kParseDoc[] =
    "Parses raw LLM text and returns a validated Python dict.\n"
    "\n"
    "The JSON is taken from the whole text, a fenced code block, or the first\n"
    "balanced object or array in the text, and checked against the schema.\n"
    "\n"
    "Raises:\n"
    "    ValueError: no JSON was found, or it violates the schema.";

constexpr const char kParseWithRetryDoc[] =
    "Parses raw LLM text with automatic retry via the given LLM client.\n"
    "\n"
    "When the text does not yield valid JSON, a correction prompt naming the\n"
    "violations and the schema is sent to ``llm_client`` for ``model``, up to\n"
    "``max_retries`` times, one after another.\n"
    "\n"
    "Governance:\n"
    "    When the client was built with a ``(governance, role_address)`` pair, each\n"
    "    retry's LLM call is gated by that governance before the call is made; a\n"
    "    denied call is never sent and ends the parse.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: every attempt failed, governance denied a retry, or the\n"
    "        client failed.";

// Accepts the schema in two forms. An OutputSchema instance, or an instance of a subclass, since
// PyObject_TypeCheck admits subtypes, yields the schema it already holds. Any other object, such
// as a dict, goes through JSON conversion. A null type object also leads to the conversion,
// because the null test comes first and keeps PyObject_TypeCheck from being called with it.
std::expected<llm::OutputSchema, ErrorValue> schema_argument(PyObject* schema) {
  if (PyTypeObject* type = type_object<PyOutputSchema>(); type != nullptr && PyObject_TypeCheck(schema, type)) {
    SharedRefLoader<PyOutputSchema> held;
    if (!held.load(schema)) return std::unexpected(pending_error());
    // The function returns by value, so the result no longer depends on `held`, which lets go of
    // the Python object when this scope ends.
    return held.get().schema;
  }
  // Failure here leaves a Python exception set by the conversion, and pending_error carries it to
  // the caller unchanged.
  auto value = json_schema_from_py(schema);
  if (!value) return std::unexpected(pending_error());
  return llm::OutputSchema(std::move(*value));
}

// The schema is settled before the runtime is created, so a bad schema costs no runtime. Only the
// retry count is taken from Python; the other retry settings keep the defaults of RetryConfig.
std::expected<PyStructuredOutput, ErrorValue> make_structured_output(PyRef schema, CountArg<std::uint32_t> max_retries) {
  auto parsed = schema_argument(schema.get());
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  output::RetryConfig retry;
  retry.max_retries = max_retries;
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // Held as shared const so that a running correction can keep its own reference to the schema and
  // settings while other calls read the same record.
  return PyStructuredOutput{GuardedRuntime::wrap(std::move(*runtime)),
                            std::make_shared<const output::StructuredOutput>(std::move(*parsed), std::move(retry))};
}

PyRef converted_value(const core::json::Json& value) { return json_value_to_py(value); }

// Makes a single attempt with no runtime and no model call, so it never retries whatever
// max_retries says. Text that fails extraction or the schema check becomes a ValueError, while
// parse_with_retry reports its failures as RuntimeError; callers that catch one will not catch the
// other.
std::expected<PyRef, ErrorValue> parse(const PyStructuredOutput& self, std::string raw_text) {
  const output::ExtractionResult result = self.structured->parse(raw_text);
  // Validity has to be tested before `value` is used, because an invalid result carries the
  // reasons for the failure, which parse_error turns into the message.
  if (!result.valid()) {
    return std::unexpected(value_error("structured output parse failed: " + output::parse_error(result).to_string()));
  }
  PyRef value = converted_value(result.value);
  // This tests for a missing reference and not for an empty value: a parsed {} is still a real
  // Python object and is returned.
  if (!value) return std::unexpected(pending_error());
  return value;
}

// Owns everything the corrections need, so the call outlives nothing of the Python side.
async::Task<Result<core::json::Json, llm::AgentError>> retried(
    std::shared_ptr<const output::StructuredOutput> structured, std::string model,
    std::shared_ptr<const llm::LlmClient> client, executor::InterceptorHandle interceptor, std::string raw_text) {
  // No question came with the text: the corrections continue from the text as the model's reply.
  llm::LlmRequest request;
  request.model = std::move(model);
  // The request states the same schema that the replies are checked against, both taken from
  // `structured`, so the two cannot drift apart.
  request.response_format = ::verided::pellix::agents::schema_response_format(structured->schema());
  // `*structured` is handed over as a plain object, so something must keep it alive while the
  // corrections are suspended. The shared pointer parameter in this coroutine's frame does so
  // until the co_await below has finished.
  auto correcting = ::verided::pellix::agents::correct_until_valid(*structured, std::move(request), std::move(client),
                                                                   std::move(interceptor), std::move(raw_text));
  co_return co_await std::move(correcting);
}

// Runs the correction loop to its end on this object's runtime and converts the final JSON. The
// client's model calls happen inside the block_on call, so this can take as long as all the
// corrections together; with max_retries at 3 that is up to three calls in a row.
std::expected<PyRef, ErrorValue> parse_with_retry(const PyStructuredOutput& self, std::string raw_text,
                                                  const PyLlmClient& llm_client, std::string model) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The client's core and its interceptor travel together: governance for the retries comes from
  // the client passed to this call, as this object has none of its own. Passing the core without
  // the interceptor would send corrections past the client's gate.
  auto result = block_on(**runtime, retried(self.structured, std::move(model), llm_client.core,
                                            llm_client.interceptor, std::move(raw_text)));
  if (!result) return std::unexpected(runtime_error("structured output with retry failed: " + result.error().to_string()));
  PyRef value = converted_value(*result);
  // Conversion happens after block_on has returned, because creating Python objects needs the
  // interpreter lock.
  if (!value) return std::unexpected(pending_error());
  return value;
}

// Reads the count from the stored settings instead of a second copy, so the getter, the repr and
// the retry loop cannot disagree.
std::uint32_t max_retries(const PyStructuredOutput& self) { return self.structured->retry().max_retries; }

std::string structured_repr(const PyStructuredOutput& self) {
  return fmt::format("StructuredOutput(max_retries={})", self.structured->retry().max_retries);
}

}  // namespace
}  // namespace structured_output_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyStructuredOutput> PyClass<pellix::PyStructuredOutput>::define() {
  using namespace pellix;
  using namespace pellix::structured_output_ops;  // NOLINT: scoped to this definition
  // StructuredOutput(schema) therefore allows 3 corrections, and 0 can be passed to ask for none.
  // When `model` is omitted, the corrections are requested under the name "mock-model", so a
  // client that serves other models needs the argument.
  return ClassDef<PyStructuredOutput>("StructuredOutput", kStructuredOutputDoc)
      .constructor<&make_structured_output>({"schema", arg("max_retries", 3)})
      .method<&parse>("parse", kParseDoc, {"raw_text"})
      .method<&parse_with_retry>("parse_with_retry", kParseWithRetryDoc,
                                 {"raw_text", "llm_client", arg("model", "mock-model")})
      .getter<&max_retries>("max_retries", "The maximum number of retries configured.")
      .repr<&structured_repr>();
}

}  // namespace verided::py
