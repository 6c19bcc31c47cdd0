// Fuzzes the syntax checks of CodeValidationNode: the bracket scan (Rust, JavaScript), the
// Python check, and the JSON, YAML and TOML parses. Any code must get a verdict, never
// crash or abort, and a verdict:
//  - is valid exactly when it has no errors; the parses report one error at most, the
//    Python check one warning at most;
//  - names each fault as {line, column, message}: a line of the code (1 up to the count of
//    its lines), a column from 1 (from 0 for JSON, whose reader puts a fault met before a
//    line's first character, such as the end of the text, at column 0), a message that is
//    not empty and, for code that is UTF-8, is UTF-8 itself.
//
// Input: the first byte picks the language (0 brackets and Python, 1 JSON, 2 YAML, 3 TOML);
// the rest is the code.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/utf8.hpp"
#include "core/value.hpp"
#include "nodes/code/validation.hpp"

using namespace verided;
namespace validation = verided::nodes::code::validation;

namespace {

[[noreturn]] void fail() { std::abort(); }

void check_entries(const std::vector<core::Value>& entries, std::string_view code,
                   std::int64_t first_column = 1) {
  const auto lines = static_cast<std::int64_t>(std::count(code.begin(), code.end(), '\n')) + 1;
  const bool utf8 = core::utf8::is_valid(code);
  for (const core::Value& entry : entries) {
    const core::ValueMap* fields = entry.if_object();
    if (fields == nullptr || fields->size() != 3) fail();
    const core::Value* line = fields->find("line");
    const core::Value* column = fields->find("column");
    const core::Value* message = fields->find("message");
    if (line == nullptr || column == nullptr || message == nullptr) fail();
    if (line->if_integer() == nullptr || *line->if_integer() < 1 || *line->if_integer() > lines)
      fail();
    if (column->if_integer() == nullptr || *column->if_integer() < first_column) fail();
    const core::SharedText* text = message->if_string();
    if (text == nullptr || text->view().empty()) fail();
    if (utf8 && !core::utf8::is_valid(text->view())) fail();
  }
}

void check_verdict(const validation::ValidationResult& verdict, std::string_view code,
                   std::size_t max_errors, std::size_t max_warnings,
                   std::int64_t first_column = 1) {
  if (verdict.valid != verdict.errors.empty()) fail();
  if (verdict.errors.size() > max_errors || verdict.warnings.size() > max_warnings) fail();
  check_entries(verdict.errors, code, first_column);
  check_entries(verdict.warnings, code, first_column);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view code(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      const std::vector<core::Value> brackets = validation::check_brackets(code);
      check_entries(brackets, code);
      const validation::ValidationResult python = validation::check_python(code);
      check_verdict(python, code, SIZE_MAX, 1);
      if (python.errors != brackets) fail();
      break;
    }
    case 1: check_verdict(validation::check_json(code), code, 1, 0, 0); break;
    case 2: check_verdict(validation::check_yaml(code), code, 1, 0); break;
    default: check_verdict(validation::check_toml(code), code, 1, 0); break;
  }
  return 0;
}
