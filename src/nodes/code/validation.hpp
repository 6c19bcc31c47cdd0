// The syntax checks of the code validation node. JSON, YAML and TOML are parsed whole;
// Rust, JavaScript and Python get a light scan of brackets and quoted strings (and, for
// Python, of indentation mixing tabs and spaces). A fault in the code is a diagnostic entry,
// never an error. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace verided::nodes::code::validation {

// One check's verdict: valid exactly when there are no errors.
struct ValidationResult {
  bool valid = true;
  std::vector<core::Value> errors;
  std::vector<core::Value> warnings;
};

// An entry {line, column, message}.
core::Value diagnostic(std::uint64_t line, std::uint64_t column, std::string_view message);

// Unbalanced brackets and unclosed quoted strings, one entry each at column 1. Comments are
// not recognised: a quote inside one opens a string like any other.
std::vector<core::Value> check_brackets(std::string_view code);

// The bracket errors, plus at most one warning for indentation mixing tabs and spaces.
ValidationResult check_python(std::string_view code);

// A full TOML parse: one error at the line where the reported fault begins.
ValidationResult check_toml(std::string_view code);

// A full JSON parse (nesting to 127 levels): one error at the reader's position.
ValidationResult check_json(std::string_view code);

// Exactly one YAML document, read with bounded nesting and alias expansion: one error at
// line 1, column 1 whose message states the position in words.
ValidationResult check_yaml(std::string_view code);

}  // namespace verided::nodes::code::validation
