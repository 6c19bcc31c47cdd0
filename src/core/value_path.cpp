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

// The value at `path` in `root` (const or not), or nullptr where the path leads nowhere.
template <class V>
V* walk_path(V& root, std::string_view path) {
  if (path.empty()) return &root;
  V* current = &root;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    const std::string_view segment =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (auto* object = current->if_object()) {
      current = object->find(segment);
      // A missing key leads nowhere.
      if (current == nullptr) return nullptr;
    } else if (auto* array = current->if_array()) {
      const auto index = parse_index(segment);
      if (!index || *index >= array->size()) return nullptr;
      current = &(*array)[*index];
    } else {
      return nullptr;
    }
    if (dot == std::string_view::npos) return current;
    start = dot + 1;
  }
}

}  // namespace

const Value& get_path(const Value& root, std::string_view path) {
  const Value* found = walk_path(root, path);
  return found != nullptr ? *found : null_value();
}

Value* find_path(Value& root, std::string_view path) { return walk_path(root, path); }

}  // namespace verided::core
