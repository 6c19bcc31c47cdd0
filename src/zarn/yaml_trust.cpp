#include "zarn/yaml_trust.hpp"

#include <fmt/format.h>

#include <vector>

#include "governance/enums.hpp"

namespace verided::zarn::yaml {

namespace {

std::string uuid_reason(std::string_view text) {
  const std::size_t n = text.size();
  if (n != 32 && n != 36 && n != 38 && n != 45) {
    return fmt::format("invalid length: expected 32, 36, 38 or 45 characters, found {}", n);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-' && c != '{' && c != '}' && c != ':' && !(c >= 'a' && c <= 'z')) {
      return fmt::format("invalid character `{}` at {}", c, i + 1);
    }
  }
  return "invalid group count or group length";
}

}  // namespace

bool read_uuid(Reader& r, core::Uuid& out) {
  AliasScope alias(r);
  const Node* n = r.current();
  if (n == nullptr) return false;
  if (n->kind != NodeKind::Scalar) return r.invalid_type(*n, "a formatted UUID string");
  auto parsed = core::Uuid::parse(n->text);
  if (!parsed) return r.fail(*n, "UUID parsing failed: " + uuid_reason(n->text));
  out = *parsed;
  r.skip();
  return true;
}

bool read_named_enum(Reader& r, std::span<const std::string_view> names, std::uint8_t& out) {
  std::vector<governance::EnumName> table;
  table.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) table.push_back({names[i], static_cast<std::uint8_t>(i)});
  return read_enum_name(r, table, out);
}

bool read_posture(Reader& r, vrix::Posture& out) {
  // The trust protocol's posture ceiling accepts the governance posture names.
  std::uint8_t value = 0;
  if (!read_enum_name(r, governance::kTrustPostureNames, value)) return false;
  out = static_cast<vrix::Posture>(value);
  return true;
}

bool read_confidentiality(Reader& r, vrix::ConfidentialityLevel& out) {
  std::uint8_t value = 0;
  if (!read_named_enum(r, vrix::kConfidentialityNames, value)) return false;
  out = static_cast<vrix::ConfidentialityLevel>(value);
  return true;
}

bool read_thresholds(Reader& r, vrix::GradientThresholds& out) {
  AliasScope alias(r);
  const Node* n = r.current();
  if (n == nullptr) return false;
  const Node& node = *n;
  vrix::GradientThresholdsUnchecked raw;
  if (!read_record(r, raw)) return false;
  auto made = vrix::GradientThresholds::make(raw);
  if (!made) {
    // The rule broken is the message itself; the trust protocol's error kind is not shown.
    const auto* violation = made.error().as<vrix::errors::DelegationConstraintViolation>();
    return r.fail(node, violation != nullptr ? violation->text : made.error().message());
  }
  out = *made;
  return true;
}

bool read_u64_map(Reader& r, std::map<std::string, std::uint64_t>& out) {
  AliasScope alias(r);
  const Node* n = r.current();
  if (n == nullptr) return false;
  out.clear();
  if (Reader::is_empty(*n)) {
    r.skip();
    return true;
  }
  if (n->kind != NodeKind::Mapping) return r.invalid_type(*n, "a map");
  const Node& mapping = *n;
  if (!r.enter(mapping)) return false;
  // Names are texts like any other, so a name that is not a scalar is refused as a text.
  const bool ok = r.for_each_entry(
      mapping,
      [&](std::string_view key) {
        r.push_key(key);
        std::uint64_t value = 0;
        const bool read = read_value(r, value);
        r.pop_path();
        if (read) out.insert_or_assign(std::string(key), value);
        return read;
      },
      "a string");
  r.leave();
  return ok;
}

}  // namespace verided::zarn::yaml
