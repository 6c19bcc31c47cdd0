/*
 * Decides whether a model id may go into a URL path, checking its length first, then each byte,
 * then the pieces between slashes. The order fixes the reported reason: an id that breaks both
 * rules, such as "../a b", is refused as Charset. Each refusal is built in one place, from the
 * size and fingerprint of the id.
 */
#include "pellix/llm/model_id.hpp"

#include <fmt/format.h>

#include "pellix/llm/fingerprint.hpp"

namespace verided::pellix::llm {

namespace {

constexpr std::size_t kMaxModelIdBytes = 256;

// The ranges are spelled out so that the locale plays no part and every byte outside ASCII fails.
bool is_splice_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == ':' || c == '@' || c == '_';
}

// Compares whole segments, so "a/../b" and a trailing "a/.." match while "a..b" does not.
bool has_dot_dot_segment(std::string_view id) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = id.find('/', start);
    const std::string_view segment = id.substr(start, slash == std::string_view::npos ? id.npos : slash - start);
    if (segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

std::string ModelIdRejection::to_string() const {
  if (reason == Reason::PathTraversal) {
    return fmt::format("value contains a '..' path-traversal segment (len={}, fp={})", length, fingerprint);
  }
  return fmt::format("value failed splice-safety charset check (len={}, fp={})", length, fingerprint);
}

Result<void, ModelIdRejection> validate_model_id(std::string_view model_id) {
  auto refuse = [&](ModelIdRejection::Reason reason) {
    return unexpected(ModelIdRejection{reason, model_id.size(), value_fingerprint(model_id)});
  };
  if (model_id.empty() || model_id.size() > kMaxModelIdBytes) return refuse(ModelIdRejection::Reason::Charset);
  for (char c : model_id) {
    if (!is_splice_safe(c)) return refuse(ModelIdRejection::Reason::Charset);
  }
  if (has_dot_dot_segment(model_id)) return refuse(ModelIdRejection::Reason::PathTraversal);
  return {};
}

}  // namespace verided::pellix::llm
