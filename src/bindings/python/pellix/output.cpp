// RetryConfig, OutputSchema, ResponseFormat and ResponseSchema as Python classes.
#include "bindings/python/pellix/output.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/pellix/shared_ops.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace llm = ::verided::pellix::llm;
namespace output = ::verided::pellix::output;
namespace tf = core::text_forms;

namespace output_ops {
namespace {

// Counted in bytes of the JSON text, not in characters, and without the "OutputSchema(" around it.
constexpr std::size_t kSchemaReprBytes = 60;

constexpr const char kRetryDoc[] =
    "Configuration for automatic retry with correction prompts.\n"
    "\n"
    "Args:\n"
    "    max_retries: Number of correction retries (default 3).\n"
    "    template: The correction prompt; must contain ``{errors}`` and ``{schema}``.\n"
    "        ``None`` keeps the default template.\n"
    "\n"
    "Example::\n"
    "\n"
    "    config = RetryConfig(max_retries=2)\n"
    "\n"
    "Raises:\n"
    "    ValueError: the template lacks one of the placeholders.";

constexpr const char kSchemaDoc[] =
    "A JSON schema for validating structured LLM output.\n"
    "\n"
    "Example::\n"
    "\n"
    "    schema = OutputSchema({\"type\": \"object\",\n"
    "                           \"properties\": {\"name\": {\"type\": \"string\"}},\n"
    "                           \"required\": [\"name\"]})\n"
    "    assert schema.validate({\"name\": \"Ada\"})\n"
    "    schema.validate({\"name\": 1})  # raises ValueError";

constexpr const char kFormatDoc[] =
    "Response format specification for structured LLM output.\n"
    "\n"
    "Example::\n"
    "\n"
    "    loose = ResponseFormat.json_object()\n"
    "    named = ResponseFormat.json_schema(\"person\", {\"type\": \"object\"}, strict=True)";

constexpr const char kResponseSchemaDoc[] =
    "A named JSON Schema for structured LLM output.\n"
    "\n"
    "Example::\n"
    "\n"
    "    schema = ResponseSchema.from_schema(\"person\", {\"type\": \"object\"})\n"
    "    fmt = schema.into_response_format(strict=True)\n"
    "    hint = schema.system_prompt_hint()";

constexpr const char kFromJsonDoc[] =
    "Creates an OutputSchema from a JSON string.\n"
    "\n"
    "Raises:\n"
    "    ValueError: the text is not JSON.";
constexpr const char kValidateDoc[] =
    "Validates a Python dict against this schema.\n"
    "\n"
    "Returns True when the data matches.\n"
    "\n"
    "Raises:\n"
    "    ValueError: listing every violation as ``path: message``.\n"
    "    TypeError: the data cannot be converted to JSON.";
constexpr const char kToDictDoc[] = "Returns the schema as a Python dict.";
constexpr const char kJsonObjectDoc[] = "Creates a loose JSON output format (provider validates syntax only).";
constexpr const char kJsonSchemaDoc[] =
    "Creates a JSON Schema output format.\n"
    "\n"
    "Args:\n"
    "    name: The schema identifier.\n"
    "    schema: The JSON schema.\n"
    "    strict: Whether the provider enforces the schema strictly.";
constexpr const char kFromSchemaDoc[] = "Creates a ``ResponseSchema`` from a pre-built JSON schema dict.";
constexpr const char kIntoFormatDoc[] =
    "Convert to a ``ResponseFormat`` for use in LLM requests.\n"
    "\n"
    "Args:\n"
    "    strict: Whether the provider enforces the schema strictly (default False).";
constexpr const char kHintDoc[] =
    "Returns a system prompt hint embedding the schema for providers that\n"
    "lack native structured output.";

// Turns a Python object into native JSON for the constructors and for validate. A failed
// conversion leaves a Python exception set, and pending_error carries that one on, so the caller
// sees its original type and text.
std::expected<core::json::Json, ErrorValue> converted(const PyRef& object) {
  auto value = json_schema_from_py(object.get());
  if (!value) return std::unexpected(pending_error());
  return std::move(*value);
}

// ---- RetryConfig

std::expected<PyRetryConfig, ErrorValue> make_retry(CountArg<std::uint32_t> max_retries, std::optional<std::string> text) {
  // Starts from the native defaults and overwrites what was given. The retry count is assigned on
  // every call, so the default that Python callers see is the 3 declared in the class definition,
  // whatever the native record starts with.
  PyRetryConfig made;
  made.config.max_retries = max_retries;
  // None skips set_template and keeps the default prompt. An empty string is not None: it goes to
  // set_template like any other text, and a false answer becomes the ValueError.
  if (text && !made.config.set_template(std::move(*text)))
    return std::unexpected(value_error("template must contain both {errors} and {schema} placeholders"));
  return made;
}

std::uint32_t retry_max(const PyRetryConfig& self) { return self.config.max_retries; }
std::string retry_template(const PyRetryConfig& self) { return self.config.correction_template; }
std::string retry_repr(const PyRetryConfig& self) {
  return fmt::format("RetryConfig(max_retries={})", self.config.max_retries);
}

// ---- OutputSchema

std::expected<PyOutputSchema, ErrorValue> make_schema(PyRef schema) {
  // Accepts any Python object that converts to JSON; this function does not itself check that the
  // value has the form of a schema.
  auto value = converted(schema);
  if (!value) return std::unexpected(std::move(value.error()));
  return PyOutputSchema{llm::OutputSchema(std::move(*value))};
}

std::expected<PyOutputSchema, ErrorValue> schema_from_json(std::string json_str) {
  // A parse failure has set no Python exception, so the ValueError is built here from the parser's
  // message, unlike the conversion from Python objects, which passes on a pending one.
  auto value = core::json::parse(json_str);
  if (!value) return std::unexpected(value_error("invalid JSON schema: " + value.error().to_string()));
  return PyOutputSchema{llm::OutputSchema(std::move(*value))};
}

// Answers True or raises, and does not return False, so a caller has to catch ValueError to learn
// of a mismatch. Data that cannot be converted fails earlier, with the conversion's own exception.
std::expected<bool, ErrorValue> schema_validate(const PyOutputSchema& self, PyRef data) {
  auto value = converted(data);
  if (!value) return std::unexpected(std::move(value.error()));
  const auto violations = self.schema.validate(*value);
  if (violations.empty()) return true;
  std::string text = "schema validation failed: ";
  // Joins all violations into one message so that the caller can mend them together. Two
  // violations with paths a and b and messages m1 and m2 give "schema validation failed: a: m1; b:
  // m2".
  for (std::size_t i = 0; i < violations.size(); ++i) {
    if (i > 0) text += "; ";
    text += violations[i].path + ": " + violations[i].message;
  }
  return std::unexpected(value_error(std::move(text)));
}

std::expected<PyRef, ErrorValue> schema_to_dict(const PyOutputSchema& self) {
  // Converts the native JSON anew at each call, so a caller may change the returned dict without
  // touching the schema held here.
  PyRef value = json_value_to_py(self.schema.schema());
  if (!value) return std::unexpected(pending_error());
  return value;
}

// The first `limit` bytes, moved back to the start of a character cut in two.
std::string_view cut_at_character(std::string_view text, std::size_t limit) {
  // The text must be longer than limit, because the loop first reads the byte at index limit, the
  // first one to be dropped. While that byte is a UTF-8 continuation byte (10xxxxxx), the cut
  // would split a character, so it moves back. Take a limit of 60 and "é" (C3 A9) at bytes 59 and
  // 60: A9 is a continuation byte, end becomes 59, C3 starts a character, and 59 bytes are kept.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // The result is a view into the caller's text, so it is valid only as long as that text is.
  return text.substr(0, end);
}

std::string schema_repr(const PyOutputSchema& self) {
  const std::string text = core::json::to_text(self.schema.schema());
  // A text of exactly 60 bytes is shown whole. Only longer ones go on to cut_at_character, which
  // meets its need for a byte at index 60; 61 ASCII bytes come out as the first 60 followed by
  // "...".
  if (text.size() <= kSchemaReprBytes) return "OutputSchema(" + text + ")";
  return "OutputSchema(" + std::string(cut_at_character(text, kSchemaReprBytes)) + "...)";
}

// ---- ResponseFormat

PyResponseFormat format_json_object() { return {llm::ResponseFormat{llm::ResponseFormat::JsonObject{}}}; }

// Converts the schema before anything is built, so a bad schema raises and no format object
// exists. The strict flag is only stored for the later request; nothing is validated here.
std::expected<PyResponseFormat, ErrorValue> format_json_schema(std::string name, PyRef schema, bool strict) {
  auto value = converted(schema);
  if (!value) return std::unexpected(std::move(value.error()));
  return PyResponseFormat{llm::ResponseFormat{llm::ResponseFormat::JsonSchema{std::move(name), std::move(*value), strict}}};
}

std::string format_repr(const PyResponseFormat& self) {
  // Asks which alternative the format holds. A kind other than JsonSchema prints as json_object(),
  // so a new kind would need its own branch here.
  const auto* named = std::get_if<llm::ResponseFormat::JsonSchema>(&self.format.kind);
  if (named == nullptr) return "ResponseFormat.json_object()";
  // The name goes through string_debug, while strict prints as lower-case true or false and not as
  // Python's True or False; the text is for reading, not for evaluating.
  return fmt::format("ResponseFormat.json_schema(name={}, strict={})", tf::string_debug(named->name),
                     named->strict ? "true" : "false");
}

// ---- ResponseSchema

std::expected<PyResponseSchema, ErrorValue> response_from_schema(std::string name, PyRef schema) {
  auto value = converted(schema);
  if (!value) return std::unexpected(std::move(value.error()));
  return PyResponseSchema{std::move(name), std::move(*value)};
}

// Copies name and schema out of the const object, so one ResponseSchema can yield several formats,
// for example one strict and one not, each with its own data.
PyResponseFormat response_into_format(const PyResponseSchema& self, bool strict) {
  return {llm::ResponseFormat{llm::ResponseFormat::JsonSchema{self.name, self.schema, strict}}};
}

std::string response_hint(const PyResponseSchema& self) {
  // The hint function takes an OutputSchema, so a temporary one is made from a copy of the stored
  // JSON; the object itself stays as it was.
  return output::system_prompt_hint(llm::OutputSchema(self.schema));
}

// Shows the name alone; unlike OutputSchema's repr, it leaves the schema out.
std::string response_repr(const PyResponseSchema& self) {
  return "ResponseSchema(name=" + tf::string_debug(self.name) + ")";
}

}  // namespace
}  // namespace output_ops

}  // namespace verided::py::pellix

namespace verided::py {

// These defaults apply when Python omits an argument. None for template reaches make_retry as an
// empty optional and means the built-in prompt.
ClassDef<pellix::PyRetryConfig> PyClass<pellix::PyRetryConfig>::define() {
  using namespace pellix;
  using namespace pellix::output_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyRetryConfig>("RetryConfig", kRetryDoc)
      .constructor<&make_retry>({arg("max_retries", 3), arg("template", none)})
      .getter<&retry_max>("max_retries", "Maximum number of retry attempts.")
      .getter<&retry_template>("template", "The correction prompt template.")
      .repr<&retry_repr>();
}

// Offers two ways in: the constructor for a Python object and from_json for text. Both end in the
// same record, so validate and to_dict work alike on either.
ClassDef<pellix::PyOutputSchema> PyClass<pellix::PyOutputSchema>::define() {
  using namespace pellix;
  using namespace pellix::output_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyOutputSchema>("OutputSchema", kSchemaDoc)
      .constructor<&make_schema>({"schema"})
      .static_method<&schema_from_json>("from_json", kFromJsonDoc, {"json_str"})
      .method<&schema_validate>("validate", kValidateDoc, {"data"})
      .method<&schema_to_dict>("to_dict", kToDictDoc)
      .repr<&schema_repr>();
}

// Registers no constructor. Instances come from the two static methods here or from
// ResponseSchema.into_response_format.
ClassDef<pellix::PyResponseFormat> PyClass<pellix::PyResponseFormat>::define() {
  using namespace pellix;
  using namespace pellix::output_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyResponseFormat>("ResponseFormat", kFormatDoc)
      .static_method<&format_json_object>("json_object", kJsonObjectDoc)
      .static_method<&format_json_schema>("json_schema", kJsonSchemaDoc, {"name", "schema", arg("strict", false)})
      .repr<&format_repr>();
}

// Registers no constructor either; from_schema makes the object, and the other two methods derive
// a format or a prompt text from it without changing it.
ClassDef<pellix::PyResponseSchema> PyClass<pellix::PyResponseSchema>::define() {
  using namespace pellix;
  using namespace pellix::output_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyResponseSchema>("ResponseSchema", kResponseSchemaDoc)
      .static_method<&response_from_schema>("from_schema", kFromSchemaDoc, {"name", "schema"})
      .method<&response_into_format>("into_response_format", kIntoFormatDoc, {arg("strict", false)})
      .method<&response_hint>("system_prompt_hint", kHintDoc)
      .repr<&response_repr>();
}

}  // namespace verided::py
