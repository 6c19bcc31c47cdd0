/*
 * Keeps header fields in a flat list searched linearly, and checks the tokens used as methods and
 * header names.
 */
#include "http/headers.hpp"

#include <algorithm>

#include "core/ascii.hpp"

namespace verided::http {

bool iequals(std::string_view a, std::string_view b) { return core::ascii_iequals(a, b); }

void Headers::add(std::string name, std::string value) {
  fields_.push_back({std::move(name), std::move(value)});
}

void Headers::set(std::string name, std::string value) {
  // Runs before name is moved from; the replacement is then appended, so it lands after the fields
  // that remain.
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Header& h) { return iequals(h.name, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& h : fields_) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

bool is_token(std::string_view s) {
  // Without this an empty text would pass, since all_of is true for an empty range.
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f && std::string_view("\"(),/:;<=>?@[\\]{}").find(c) ==
                                       std::string_view::npos;
  });
}

}  // namespace verided::http
