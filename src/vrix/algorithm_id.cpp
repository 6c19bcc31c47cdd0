/*
 * Decides which signing-algorithm tokens a record may carry, using a fixed table that gives each
 * known token a status. Text from a caller goes through from_text, which accepts only tokens the
 * table marks Active. JSON input reaches the same check through the FieldReader, and deserialize
 * runs that reader too, so a refused token gives the same message on each path.
 */
#include "vrix/algorithm_id.hpp"

#include <array>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "core/text_forms.hpp"

namespace verided::vrix {

namespace {

// Listed separately from the registry: lookup decides by the table below, while active() and the
// error text use this list. A token made active has to be changed in both.
constexpr std::array<std::string_view, 1> kActive{"vrix-v1"};

constexpr std::array<AlgorithmEntry, 5> kRegistry{{
    {"vrix-v1", AlgorithmStatus::Active},
    {"vrix-v1.1", AlgorithmStatus::Reserved},
    {"vrix-v2.ml-dsa", AlgorithmStatus::Reserved},
    {"vrix-v2.slh-dsa", AlgorithmStatus::Reserved},
    {"vrix-v2", AlgorithmStatus::ReservedUnregistered},
}};

}  // namespace

std::string_view to_string(AlgorithmStatus status) {
  switch (status) {
    case AlgorithmStatus::Active: return "active";
    case AlgorithmStatus::Reserved: return "reserved";
    case AlgorithmStatus::ReservedUnregistered: return "reserved-unregistered";
    case AlgorithmStatus::Unregistered: return "unregistered";
  }
  // Reached only for a value outside the enumerators; the switch has no default, so compilers can
  // warn about an enumerator left out.
  return "unregistered";
}

std::string_view debug_name(AlgorithmStatus status) {
  switch (status) {
    case AlgorithmStatus::Active: return "Active";
    case AlgorithmStatus::Reserved: return "Reserved";
    case AlgorithmStatus::ReservedUnregistered: return "ReservedUnregistered";
    case AlgorithmStatus::Unregistered: return "Unregistered";
  }
  return "Unregistered";
}

std::span<const AlgorithmEntry> algorithm_registry() { return kRegistry; }

std::string AlgorithmIdError::message() const {
  if (kind == Kind::InvalidShape) {
    return fmt::format("alg_id must be a non-empty string, got {}", found);
  }
  // The token is written in quoted debug form, whereas the InvalidShape text above inserts its
  // description as it is.
  return fmt::format("unsupported-algorithm: {} is {}; active tokens are {} (VRIX-08 v1.1 §3.3)",
                     core::text_forms::string_debug(found), to_string(status),
                     core::text_forms::string_list_debug(kActive));
}

// Compares whole tokens, so "vrix-v1" does not match the "vrix-v1.1" row, and a differing case or
// a trailing space gives Unregistered.
AlgorithmStatus AlgorithmId::lookup(std::string_view text) {
  for (const AlgorithmEntry& entry : kRegistry) {
    if (entry.token == text) return entry.status;
  }
  return AlgorithmStatus::Unregistered;
}

// Skips from_text, so kDefaultAlgorithm must stay a token that the registry marks Active.
AlgorithmId AlgorithmId::default_id() { return AlgorithmId(std::string(kDefaultAlgorithm)); }

std::string AlgorithmId::canonical_bytes() const {
  // Registered tokens need no escaping, and only registered active tokens get here.
  return "{\"alg_id\":\"" + text_ + "\"}";
}

std::span<const std::string_view> AlgorithmId::active() { return kActive; }

// Empty text is reported as a shape error rather than as an unknown token; reserved and unknown
// tokens both fail as Unsupported, with the status telling them apart.
Result<AlgorithmId, AlgorithmIdError> AlgorithmId::from_text(std::string_view text) {
  if (text.empty()) {
    return unexpected(AlgorithmIdError{AlgorithmIdError::Kind::InvalidShape, "empty string"});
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
  // Both failures leave their error in the reader, so one take_error serves for either.
  if (!core::json::read_field(r, out) || !r.finish()) return unexpected(r.take_error());
  return out;
}

}  // namespace verided::vrix

namespace verided::core::json {

bool FieldReader<vrix::AlgorithmId>::read(Reader& r, vrix::AlgorithmId& out) {
  // Looks at the next character before consuming it, so a number or null gets the invalid-type
  // error; the opening quote is then skipped before parse_string runs. out is assigned only after
  // the token has passed the check.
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
