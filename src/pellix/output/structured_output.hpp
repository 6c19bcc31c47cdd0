// Structured output: turning free-text model replies into JSON values that satisfy a
// schema. The hint that puts the schema into a prompt; the extraction of a value from a
// reply (the whole reply, a fenced code block, or the first balanced object or array in
// prose), checked against the schema; the correction prompt that tells the model what went
// wrong; and the final failure message. The retry protocol asks the model again with the
// correction prompt until a reply is valid or the retries are spent.
//
// Plain values and pure functions, except the retry protocol, which awaits the caller's
// model call; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "pellix/llm/agent_error.hpp"
#include "pellix/llm/output_schema.hpp"
#include "pellix/llm/service_errors.hpp"

namespace verided::pellix::output {

// The schema as pretty JSON (two-space indentation); its compact text if that fails.
std::string schema_text(const core::json::Json& schema);

// "You must respond with valid JSON matching this schema:\n```json\n{schema}\n```".
std::string system_prompt_hint(const llm::OutputSchema& schema);

struct ExtractionResult {
  enum class Kind : std::uint8_t { Valid, Invalid, NoJson };
  Kind kind = Kind::NoJson;
  core::json::Json value;                      // Valid, Invalid
  std::vector<llm::SchemaViolation> errors;    // Invalid: never empty
  std::string raw;                             // NoJson: the reply as given

  bool valid() const { return kind == Kind::Valid; }
};

// The first try that yields a parsable value decides: the whole trimmed reply; the first
// fenced block found by the markers ```json\n, ```json\r\n, ```\n, ```\r\n in that order
// (a block that does not parse goes straight to the next try); the first balanced object
// or array, whichever opens first, scanned with strings and escapes respected.
ExtractionResult extract_json(std::string_view reply, const llm::OutputSchema& schema);

// The failure of a non-valid result as the error record whose text callers show: no JSON,
// or the violations as (path, message) pairs.
// REQUIRES: `result` is not Valid.
llm::StructuredOutputError parse_error(const ExtractionResult& result);

// "{path}: {message}" per violation of an Invalid result; none otherwise.
std::vector<std::string> errors_to_strings(const ExtractionResult& result);

struct RetryConfig {
  static constexpr std::string_view kDefaultTemplate =
      "Your response did not match the required JSON schema.\n\nErrors:\n{errors}\n\nExpected schema:\n{schema}\n\n"
      "Please respond with ONLY valid JSON matching the schema above. Do not include any other text.";

  std::uint32_t max_retries = 3;
  std::string correction_template = std::string(kDefaultTemplate);

  // Refuses a template without both "{errors}" and "{schema}", leaving the old one.
  Result<void, std::string> set_template(std::string text);
  // The template with, in one left-to-right pass, every "{errors}" replaced by the
  // bulleted errors (or the no-JSON note when there are none) and every "{schema}" by the
  // schema text; placeholders inside the inserted texts stay as written.
  std::string correction_prompt(const std::vector<std::string>& errors, std::string_view schema) const;
};

// Sends one prompt to the model; its reply text or its failure.
using ModelCall = std::function<async::Task<Result<std::string, llm::AgentError>>(std::string prompt)>;

class StructuredOutput {
 public:
  StructuredOutput(llm::OutputSchema schema, RetryConfig retry = {})
      : schema_(std::move(schema)), retry_(std::move(retry)) {}

  const llm::OutputSchema& schema() const { return schema_; }
  const RetryConfig& retry() const { return retry_; }

  ExtractionResult parse(std::string_view reply) const { return extract_json(reply, schema_); }

  // The final error's text for the last non-valid result: for no JSON, the reply's first
  // 200 bytes (cut back to a whole character, then "...") as a preview; for violations,
  // the errors joined with "; ".
  std::string failure_message(const ExtractionResult& last) const;

  // The retry protocol from a first reply: the value once a reply is valid; otherwise the
  // failure message as an error of the pass-through kind. A failing model call ends it
  // with that call's error.
  // REQUIRES: this object outlives the task.
  async::Task<Result<core::json::Json, llm::AgentError>> parse_with_retry(std::string first_reply, ModelCall ask) const;

 private:
  llm::OutputSchema schema_;
  RetryConfig retry_;
};

}  // namespace verided::pellix::output
