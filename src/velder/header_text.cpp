#include "velder/header_text.hpp"

#include "core/ascii.hpp"
#include "core/uuid.hpp"

namespace verided::velder {


std::optional<std::string> header_text(const http::Headers& headers, std::string_view name) {
  auto value = headers.get(name);
  if (!value || !readable_header_value(*value)) return std::nullopt;
  return std::string(*value);
}

std::optional<std::string_view> bearer_credentials(std::string_view value) {
  constexpr std::string_view kScheme = "bearer";
  if (value.size() <= kScheme.size() ||
      !core::ascii_iequals(value.substr(0, kScheme.size()), kScheme) ||
      value[kScheme.size()] != ' ')
    return std::nullopt;
  const std::size_t start = value.find_first_not_of(' ', kScheme.size());
  return start == std::string_view::npos ? std::string_view() : value.substr(start);
}

std::string request_id_from_headers(const http::Headers& headers) {
  if (auto id = header_text(headers, "x-correlation-id")) return *id;
  if (auto id = header_text(headers, "x-request-id")) return *id;
  return core::Uuid::new_v4().to_string();
}

}  // namespace verided::velder
