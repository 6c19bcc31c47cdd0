#include "core/value_path.hpp"

#include <cstdint>
#include <optional>

namespace verided::core {

namespace {

const Value& null_value() {
  static const Value null;
  return null;
}

// An array index: one or more ASCII digits, optionally after a single "+", read as an
// unsigned 64-bit number. Anything else (empty, a lone "+", a sign "-", other characters,
// overflow) is not an index.
std::optional<std::uint64_t> parse_index(std::string_view segment) {
  if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
  if (segment.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : segment) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

const Value& get_path(const Value& root, std::string_view path) {
  if (path.empty()) return root;
  const Value* current = &root;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    const std::string_view segment =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (const ValueMap* object = current->if_object()) {
      const Value* found = object->find(segment);
      // A missing key makes the current value Null, which ends at Null below.
      if (found == nullptr) return null_value();
      current = found;
    } else if (const Array* array = current->if_array()) {
      const auto index = parse_index(segment);
      if (!index || *index >= array->size()) return null_value();
      current = &(*array)[*index];
    } else {
      return null_value();
    }
    if (dot == std::string_view::npos) return *current;
    start = dot + 1;
  }
}

}  // namespace verided::core
