/*
 * Gives the provider layer its caller-model check, which delegates to validate_model_id and keeps
 * only length and fingerprint, and sorts OpenAI model names into reasoning families by their text
 * alone.
 */
#include "pellix/llm/provider_checks.hpp"

#include <fmt/format.h>

#include "pellix/llm/fingerprint.hpp"
#include "pellix/llm/model_id.hpp"

namespace verided::pellix::llm {

std::string CallerModelViolation::to_string() const {
  return fmt::format("caller_model failed validation (length {}, fingerprint {})", length,
                     fingerprint);
}

Result<void, CallerModelViolation> check_caller_model(std::string_view id) {
  // The splice check is the same pattern and the same ".." rule; only the report differs.
  if (validate_model_id(id)) return {};
  return unexpected(CallerModelViolation{id.size(), value_fingerprint(id)});
}

HexDigit is_hex_digit(char c) {
  const bool decimal = c >= '0' && c <= '9';
  return {decimal || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'), decimal};
}

namespace openai {

ReasoningModelFlags classify_reasoning_model(std::string_view model) {
  // Tested before the segments, so a name holding both, such as "gpt-5-o3", is not o-series.
  if (model.find("gpt-5") != std::string_view::npos ||
      model.find("gpt5") != std::string_view::npos) {
    return {false, true};
  }
  std::size_t start = 0;
  // A start equal to the size gives one last empty segment, which matches nothing; the next step
  // passes the end and stops the loop.
  while (start <= model.size()) {
    std::size_t end = model.find_first_of("-._", start);
    if (end == std::string_view::npos) end = model.size();
    const std::string_view segment = model.substr(start, end - start);
    if (segment.size() >= 2 && segment[0] == 'o' &&
        (segment[1] == '1' || segment[1] == '3' || segment[1] == '4')) {
      // "o3-mini" matches on its first segment; "o12" fails on its third character, and "gpt-4o"
      // has no segment starting with "o".
      if (segment.size() == 2 || !is_hex_digit(segment[2]).decimal) return {true, true};
    }
    start = end + 1;
  }
  return {false, false};
}

}  // namespace openai

}  // namespace verided::pellix::llm
