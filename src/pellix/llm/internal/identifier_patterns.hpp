// The fixed grammars of identifiers that end up in provider URLs, each over the whole
// value. Written as direct character tests: every one is a single character class with a
// length range, so no expression engine is needed and nothing is compiled at run time.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace verided::pellix::llm::patterns {

constexpr bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
constexpr bool is_alnum(char c) { return is_lower_or_digit(c) || (c >= 'A' && c <= 'Z'); }

template <typename Allowed>
constexpr bool all_of(std::string_view text, Allowed allowed) {
  for (char c : text) {
    if (!allowed(c)) return false;
  }
  return true;
}

// ^[a-zA-Z0-9._:/@-]{1,256}$
constexpr bool caller_model(std::string_view id) {
  return !id.empty() && id.size() <= 256 && all_of(id, [](char c) {
    return is_alnum(c) || c == '.' || c == '_' || c == ':' || c == '/' || c == '@' || c == '-';
  });
}

// ^[a-z0-9][a-z0-9-]{2,23}$
constexpr bool azure_resource(std::string_view name) {
  return name.size() >= 3 && name.size() <= 24 && is_lower_or_digit(name.front()) &&
         all_of(name, [](char c) { return is_lower_or_digit(c) || c == '-'; });
}

// ^[a-zA-Z0-9._-]{1,64}$
constexpr bool azure_deployment_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 &&
         all_of(id, [](char c) { return is_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

// ^[a-z][a-z0-9-]{5,29}$
constexpr bool gcp_project(std::string_view project) {
  return project.size() >= 6 && project.size() <= 30 && project.front() >= 'a' && project.front() <= 'z' &&
         all_of(project, [](char c) { return is_lower_or_digit(c) || c == '-'; });
}

// ^[0-9]{1,20}$
constexpr bool vertex_endpoint_id(std::string_view id) {
  return !id.empty() && id.size() <= 20 && all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

// True when some "/"-separated piece of the text is exactly "..".
constexpr bool has_dot_dot_segment(std::string_view text) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    const std::string_view piece = text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
    if (piece == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace verided::pellix::llm::patterns
