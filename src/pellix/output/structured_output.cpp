/*
 * Finds a JSON value in a model's reply, checks it against a schema and, when that fails, asks
 * again with the failures spelled out. extract_json sorts a reply into one of three outcomes, and
 * the rest builds on that result: errors_to_strings turns it into lines, correction_prompt puts
 * these into the template, and failure_message makes the final text. parse_with_retry drives the
 * loop, carrying just the latest result from one attempt to the next.
 */
#include "pellix/output/structured_output.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"

namespace verided::pellix::output {

namespace {

constexpr std::string_view kTraceTarget = "pellix::output::structured";
constexpr std::string_view kNoJsonNote = "Parse failed: could not extract valid JSON from the response.";
constexpr std::size_t kPreviewBytes = 200;

ExtractionResult judged(core::json::Json value, const llm::OutputSchema& schema) {
  ExtractionResult r;
  // Validation must come before the move below, which gives `value` away. An invalid value is kept
  // in the result too.
  r.errors = schema.validate(value);
  r.kind = r.errors.empty() ? ExtractionResult::Kind::Valid : ExtractionResult::Kind::Invalid;
  r.value = std::move(value);
  return r;
}

ExtractionResult no_json(std::string_view reply) {
  ExtractionResult r;
  r.kind = ExtractionResult::Kind::NoJson;
  r.raw = std::string(reply);
  return r;
}

// The first balanced value opening with `open` at `start`, or none.
std::optional<std::string_view> balanced(std::string_view text, std::size_t start) {
  // `text[start]` must be '{' or '['. Only that kind of bracket is counted; mismatches of the
  // other kind are left to the parser. In {"a":"}"} the inner brace lies in a string, so depth
  // goes from 1 to 0 at the last character.
  const char open = text[start];
  const char close = open == '{' ? '}' : ']';
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == open) {
      ++depth;
    } else if (c == close && --depth == 0) {
      return text.substr(start, i - start + 1);
    }
  }
  return std::nullopt;
}

void trace(std::string_view message) { observability::emit(observability::Level::Trace, kTraceTarget, message); }

}  // namespace

std::string schema_text(const core::json::Json& schema) { return core::json::to_pretty_text(schema); }

std::string system_prompt_hint(const llm::OutputSchema& schema) {
  return "You must respond with valid JSON matching this schema:\n```json\n" + schema_text(schema.schema()) + "\n```";
}

ExtractionResult extract_json(std::string_view reply, const llm::OutputSchema& schema) {
  const std::string_view trimmed = core::utf8::trim_white_space(reply);
  if (auto whole = core::json::parse(trimmed)) return judged(std::move(*whole), schema);

  // The line break is part of each marker, so an opening fence with another language tag is not
  // matched.
  static constexpr std::string_view kMarkers[] = {"```json\n", "```json\r\n", "```\n", "```\r\n"};
  for (std::string_view marker : kMarkers) {
    const std::size_t at = trimmed.find(marker);
    if (at == std::string_view::npos) continue;
    const std::size_t body = at + marker.size();
    const std::size_t end = trimmed.find("```", body);
    if (end == std::string_view::npos) continue;
    if (auto fenced = core::json::parse(core::utf8::trim_white_space(trimmed.substr(body, end - body)))) {
      return judged(std::move(*fenced), schema);
    }
    // At most one closed block is tried; when it does not parse, the bracket scan takes over. A
    // marker with no closing fence after it moves on to the next marker instead.
    break;
  }

  const std::size_t brace = trimmed.find('{');
  const std::size_t bracket = trimmed.find('[');
  if (brace == std::string_view::npos && bracket == std::string_view::npos) return no_json(reply);
  // `npos` is the largest size_t, so the minimum picks the bracket that is present: with no '{'
  // and a '[' at 5, it gives 5. No later start is tried if this one fails.
  const std::size_t start = std::min(brace, bracket);
  const auto candidate = balanced(trimmed, start);
  if (!candidate) return no_json(reply);
  auto embedded = core::json::parse(*candidate);
  if (!embedded) return no_json(reply);
  return judged(std::move(*embedded), schema);
}

llm::StructuredOutputError parse_error(const ExtractionResult& result) {
  llm::StructuredOutputError error;
  if (result.kind == ExtractionResult::Kind::NoJson) {
    error.kind = llm::StructuredOutputError::NoJson{};
    return error;
  }
  llm::StructuredOutputError::Violations violations;
  violations.reserve(result.errors.size());
  for (const auto& v : result.errors) violations.emplace_back(v.path, v.message);
  error.kind = std::move(violations);
  return error;
}

std::vector<std::string> errors_to_strings(const ExtractionResult& result) {
  std::vector<std::string> out;
  // For NoJson the list stays empty, which correction_prompt turns into its no-JSON note.
  if (result.kind != ExtractionResult::Kind::Invalid) return out;
  for (const auto& e : result.errors) out.push_back(e.path + ": " + e.message);
  return out;
}

Result<void, std::string> RetryConfig::set_template(std::string text) {
  if (text.find("{errors}") == std::string::npos || text.find("{schema}") == std::string::npos) {
    return unexpected(std::string("correction prompt template must contain both {errors} and {schema} placeholders"));
  }
  correction_template = std::move(text);
  return {};
}

std::string RetryConfig::correction_prompt(const std::vector<std::string>& errors, std::string_view schema) const {
  // The leading dash serves the first error and the separator the others: a and b become "- a\n-
  // b".
  const std::string listed = errors.empty() ? std::string(kNoJsonNote) : "- " + fmt::format("{}", fmt::join(errors, "\n- "));
  // One pass over the template: a placeholder inside an inserted text (a violation may
  // quote "{schema}") is left as written, never expanded again.
  constexpr std::string_view kErrors = "{errors}";
  constexpr std::string_view kSchema = "{schema}";
  const std::string_view text = correction_template;
  std::string prompt;
  prompt.reserve(text.size() + listed.size() + schema.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with(kErrors)) {
      prompt += listed;
      i += kErrors.size();
    } else if (rest.starts_with(kSchema)) {
      prompt += schema;
      i += kSchema.size();
    } else {
      // Copying byte by byte keeps multi-byte characters intact, since both placeholders are ASCII
      // and cannot match inside one.
      prompt += text[i++];
    }
  }
  return prompt;
}

std::string StructuredOutput::failure_message(const ExtractionResult& last) const {
  if (last.kind == ExtractionResult::Kind::Invalid) {
    return fmt::format("structured output validation failed after {} retries: {}", retry_.max_retries,
                       fmt::join(errors_to_strings(last), "; "));
  }
  std::string preview = last.raw;
  if (preview.size() > kPreviewBytes) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut steps back to a first
    // byte. With a three-byte character at 199 to 201, byte 200 is a continuation, and the cut
    // moves to 199, leaving that character out.
    std::size_t cut = kPreviewBytes;
    while (cut > 0 && (static_cast<unsigned char>(preview[cut]) & 0xC0) == 0x80) --cut;
    preview = preview.substr(0, cut) + "...";
  }
  return "structured output extraction failed: no JSON found in LLM response. Preview: " + preview;
}

async::Task<Result<core::json::Json, llm::AgentError>> StructuredOutput::parse_with_retry(std::string first_reply,
                                                                                         ModelCall ask) const {
  // Rendered once, as the schema does not change between attempts.
  const std::string schema = schema_text(schema_.schema());
  ExtractionResult last = parse(first_reply);
  if (last.valid()) {
    trace("structured output parsed successfully on first attempt");
    co_return std::move(last.value);
  }
  trace("structured output parse failed on first attempt: " + failure_message(last));
  // With max_retries at 3, up to four replies are judged: the first one and three more. At 0 the
  // loop is skipped and the first failure is returned.
  for (std::uint32_t attempt = 0; attempt < retry_.max_retries; ++attempt) {
    // Built from the latest reply's errors alone; those of earlier replies are not repeated to the
    // model.
    std::string prompt = retry_.correction_prompt(errors_to_strings(last), schema);
    trace("retrying structured output with correction prompt");
    auto asking = ask(std::move(prompt));
    auto reply = co_await std::move(asking);
    if (!reply) co_return unexpected(std::move(reply.error()));
    last = parse(*reply);
    if (last.valid()) {
      trace("structured output parsed successfully on retry");
      co_return std::move(last.value);
    }
    trace("structured output retry failed: " + failure_message(last));
  }
  co_return unexpected(llm::AgentError::serialization(failure_message(last)));
}

}  // namespace verided::pellix::output
