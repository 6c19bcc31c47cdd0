/*
 * Turns Python texts into enumeration values: closed enumerations go through the JSON record
 * reader inside quotes, while decision types take the text as it stands.
 */
#include "bindings/python/dravel/enum_text.hpp"

#include <array>
#include <utility>

namespace verided::py::dravel {

namespace native = ::verided::dravel;

// The two extra bytes hold the quotes: public, six characters, becomes eight.
std::string quoted_unchanged(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  quoted.append(text);
  quoted.push_back('"');
  return quoted;
}

native::DecisionType decision_type_from_python_text(std::string_view text) {
  return native::DecisionType::from_str(text);
}

Result<native::ConfidentialityLevel, core::json::Error> confidentiality_from_python_text(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, native::ConfidentialityLevel>, 5> kLowerNames = {{
      {"public", native::ConfidentialityLevel::Public},
      {"restricted", native::ConfidentialityLevel::Restricted},
      {"confidential", native::ConfidentialityLevel::Confidential},
      {"secret", native::ConfidentialityLevel::Secret},
      {"top_secret", native::ConfidentialityLevel::TopSecret},
  }};
  // The text is compared raw and exactly, so top_secret matches here, while Secret misses every
  // entry and falls through to the JSON reader.
  for (const auto& [name, level] : kLowerNames) {
    if (text == name) return level;
  }
  return enum_from_python_text<native::ConfidentialityLevel>(text);
}

}  // namespace verided::py::dravel
