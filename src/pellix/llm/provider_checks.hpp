// Small shared checks of the provider layer: whether a caller's model identifier may be
// spliced into a provider URL, which OpenAI reasoning family a model name belongs to, and
// a hexadecimal-digit test. A refused identifier is named by length and fingerprint only.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace verided::pellix::llm {

struct CallerModelViolation {
  std::size_t length = 0;   // bytes of the refused identifier
  std::string fingerprint;  // its value_fingerprint

  // "caller_model failed validation (length {}, fingerprint {})"
  std::string to_string() const;
  friend bool operator==(const CallerModelViolation&, const CallerModelViolation&) = default;
};

// 1 to 256 characters of ASCII letters, digits and "._:/@-", and no "/"-separated piece
// that is exactly "..".
Result<void, CallerModelViolation> check_caller_model(std::string_view id);

struct HexDigit {
  bool hex = false;      // 0-9, a-f, A-F
  bool decimal = false;  // 0-9
  friend bool operator==(const HexDigit&, const HexDigit&) = default;
};
HexDigit is_hex_digit(char c);

namespace openai {

// The families whose requests take other parameters: `o_series` for a name with an o1, o3
// or o4 segment, `reasoning` for any reasoning family (gpt-5 or the o-series).
struct ReasoningModelFlags {
  bool o_series = false;
  bool reasoning = false;
  friend bool operator==(const ReasoningModelFlags&, const ReasoningModelFlags&) = default;
};
// Case-sensitive: "gpt-5" or "gpt5" anywhere is reasoning but not o-series; otherwise the
// first segment (split at "-", "." and "_", two characters or more) that is o1/o3/o4 alone
// or followed by a non-digit is o-series.
ReasoningModelFlags classify_reasoning_model(std::string_view model);

}  // namespace openai

}  // namespace verided::pellix::llm
