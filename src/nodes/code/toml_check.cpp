// The TOML check, on the node library's TOML reader: every text gives a verdict.
#include <string>

#include "nodes/code/validation.hpp"
#include "formats/toml/toml_text.hpp"

namespace verided::nodes::code::validation {

ValidationResult check_toml(std::string_view code) {
  auto read = formats::toml::read_toml(code);
  if (read) return {};
  const formats::toml::TomlFault& fault = read.error();
  ValidationResult result;
  result.valid = false;
  result.errors.push_back(diagnostic(fault.line > 0 ? fault.line : 1, 1, fault.description));
  return result;
}

}  // namespace verided::nodes::code::validation
