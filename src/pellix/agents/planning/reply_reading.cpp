#include "pellix/agents/planning/reply_reading.hpp"

#include "core/json/reader.hpp"

namespace verided::pellix::agents {

namespace json = core::json;

namespace detail {

std::string invalid_type_message(const json::Json& value, std::string_view expected) {
  const std::string text = value.dump();
  json::Reader r(text);
  (void)r.invalid_type(expected);
  return r.error().message;
}

std::string too_many_elements(std::size_t length) {
  return "invalid length " + std::to_string(length) + ", expected fewer elements in array";
}

}  // namespace detail

namespace {

std::size_t find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return names.size();
}

}  // namespace

bool read_usize_list(json::Reader& r, std::vector<std::size_t>& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(json::msg::kEofValue);
  if (c != '[') return r.invalid_type("a sequence");
  if (!r.enter_nested()) return false;
  r.bump();
  out.clear();
  bool first = true;
  bool more;
  while (true) {
    if (!r.seq_next(first, more)) return false;
    if (!more) break;
    out.emplace_back();
    if (!json::read_usize(r, out.back())) return false;
  }
  r.bump();  // ']'
  r.leave_nested();
  return true;
}

bool read_unit_name(json::Reader& r, std::span<const std::string_view> names, std::size_t& index) {
  const int c = r.peek();
  if (c == '"') {
    std::string_view name;
    if (!json::detail::read_text(r, name)) return false;
    index = find_name(names, name);
    if (index == names.size()) return r.fail_here(json::detail::unknown_variant(name, names));
    return true;
  }
  if (c != '{') return r.invalid_type("string or map");
  // The whole object first: its size is judged before its member.
  json::Json whole;
  if (!r.read_json(whole)) return false;
  const json::JsonObject& members = whole.as_object();
  if (members.size() != 1) return r.fail_here("invalid value: map, expected map with a single key");
  const auto& [name, body] = *members.begin();
  index = find_name(names, name);
  if (index == names.size()) return r.fail_here(json::detail::unknown_variant(name, names));
  if (!body.is_null()) return r.fail_here(detail::invalid_type_message(body, "unit"));
  return true;
}

}  // namespace verided::pellix::agents
