#include "vrix/algorithm_id.hpp"

#include <array>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "core/text_forms.hpp"

namespace verided::vrix {

namespace {

constexpr std::array<std::string_view, 1> kActive{"vrix-v1"};

}  // namespace

std::string_view to_string(AlgorithmStatus status) {
  switch (status) {
    case AlgorithmStatus::Active: return "active";
    case AlgorithmStatus::Reserved: return "reserved";
    case AlgorithmStatus::ReservedUnregistered: return "reserved-unregistered";
    case AlgorithmStatus::Unregistered: return "unregistered";
  }
  return "unregistered";
}

std::string AlgorithmIdError::message() const {
  if (kind == Kind::NotNonEmptyString) {
    return fmt::format("alg_id must be a non-empty string, got {}", found);
  }
  return fmt::format("unsupported-algorithm: {} is {}; active tokens are {} (VRIX-08 v1.1 §3.3)",
                     core::text_forms::string_debug(found), to_string(status),
                     core::text_forms::string_list_debug(kActive));
}

AlgorithmStatus AlgorithmId::lookup(std::string_view text) {
  if (text == "vrix-v1") return AlgorithmStatus::Active;
  if (text == "vrix-v1.1" || text == "vrix-v2.ml-dsa" || text == "vrix-v2.slh-dsa") {
    return AlgorithmStatus::Reserved;
  }
  if (text == "vrix-v2") return AlgorithmStatus::ReservedUnregistered;
  return AlgorithmStatus::Unregistered;
}

std::span<const std::string_view> AlgorithmId::active() { return kActive; }

Result<AlgorithmId, AlgorithmIdError> AlgorithmId::from_text(std::string_view text) {
  if (text.empty()) {
    return unexpected(AlgorithmIdError{AlgorithmIdError::Kind::NotNonEmptyString, "empty string"});
  }
  const auto status = lookup(text);
  if (status != AlgorithmStatus::Active) {
    return unexpected(
        AlgorithmIdError{AlgorithmIdError::Kind::Unsupported, std::string(text), status});
  }
  return AlgorithmId(std::string(text));
}

Result<AlgorithmId, core::json::Error> AlgorithmId::deserialize(const core::json::Json& value) {
  // One reading path for documents and record fields, so both fail with the same texts.
  const std::string text = core::json::to_text(value);
  core::json::Reader r(text);
  AlgorithmId out;
  if (!core::json::read_field(r, out) || !r.finish()) return unexpected(r.take_error());
  return out;
}

}  // namespace verided::vrix

namespace verided::core::json {

bool FieldReader<vrix::AlgorithmId>::read(Reader& r, vrix::AlgorithmId& out) {
  if (r.peek() != '"') return r.invalid_type("a string");
  r.bump();
  std::string_view text;
  if (!r.parse_string(text)) return false;
  auto checked = vrix::AlgorithmId::from_text(text);
  if (!checked) return r.fail_here(checked.error().message());
  out = std::move(*checked);
  return true;
}

}  // namespace verided::core::json
