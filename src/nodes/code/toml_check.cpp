// The TOML check, on toml++ in its exception-free form: a fault comes back as a value.
#define TOML_EXCEPTIONS 0
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include <string>

#include "nodes/code/validation.hpp"

namespace verided::nodes::code::validation {

ValidationResult check_toml(std::string_view code) {
  toml::parse_result parsed = toml::parse(code);
  if (parsed) return {};
  const toml::parse_error& error = parsed.error();
  const std::uint64_t line = error.source().begin.line > 0 ? error.source().begin.line : 1;
  ValidationResult result;
  result.valid = false;
  result.errors.push_back(diagnostic(line, 1, std::string(error.description())));
  return result;
}

}  // namespace verided::nodes::code::validation
