/*
 * Turns YAML nodes into checked trust values: a reader takes the node the YAML reader stands on
 * and either fills `out` and returns true, or returns false. UUIDs and thresholds are checked
 * before they are stored, so a refused one leaves `out` as it was, while the map reader fills
 * `out` entry by entry. The UUID helpers at the top run only after parsing has failed, to word the
 * reason. Enumerations are matched by name, carried as a small number and cast at the end.
 */
#include "zarn/yaml_trust.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "governance/enums.hpp"

namespace verided::zarn::yaml {

namespace {

bool uuid_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The position shown counts from one, so a fault at index 0 reads "at 1". `at` must lie inside
// `text`.
std::string uuid_bad_character(std::string_view text, std::size_t at) {
  return fmt::format("invalid character: found `{}` at {}", text[at], at + 1);
}

// Why a text of one of the four lengths is no UUID: a stray character first, then the
// groups of the hyphenated form. `offset` is where the digits start inside the whole text.
std::string uuid_digits_reason(std::string_view whole, std::size_t offset, std::size_t length) {
  const std::string_view digits = whole.substr(offset, length);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Hyphens pass only in the 36-character form; among 32 digits a hyphen is itself the stray
    // character.
    const bool allowed = uuid_hex(digits[i]) || (length == 36 && digits[i] == '-');
    if (!allowed) return uuid_bad_character(whole, offset + i);
  }
  if (length == 32) return "invalid format";
  static constexpr std::array<std::size_t, 5> kGroups{8, 4, 4, 4, 12};
  std::vector<std::string_view> groups;
  // Cuts at each hyphen and keeps empty pieces, so n hyphens give n + 1 groups and "a--b" gives
  // three.
  for (std::size_t from = 0;;) {
    const std::size_t dash = digits.find('-', from);
    groups.push_back(digits.substr(from, dash == std::string_view::npos ? std::string_view::npos : dash - from));
    if (dash == std::string_view::npos) break;
    from = dash + 1;
  }
  // The count must be settled first, because the loop below indexes kGroups by group number and
  // would run past its five entries. Group numbers in the message count from zero, unlike
  // character positions.
  if (groups.size() != kGroups.size()) return fmt::format("invalid group count: expected 5, found {}", groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].size() != kGroups[g]) {
      return fmt::format("invalid group length in group {}: expected {}, found {}", g, kGroups[g], groups[g].size());
    }
  }
  return "invalid format";
}

// Expects a text that parsing has already refused, as it has no answer for a valid one. The
// 45-character form is the 9-character prefix plus 36, so its digits start at offset 9.
std::string uuid_reason(std::string_view text) {
  switch (text.size()) {
    case 32: return uuid_digits_reason(text, 0, 32);
    case 36: return uuid_digits_reason(text, 0, 36);
    case 38:
      if (text.front() != '{') return uuid_bad_character(text, 0);
      if (text.back() != '}') return uuid_bad_character(text, 37);
      return uuid_digits_reason(text, 1, 36);
    case 45: {
      constexpr std::string_view kUrn = "urn:uuid:";
      for (std::size_t i = 0; i < kUrn.size(); ++i) {
        if (text[i] != kUrn[i]) return uuid_bad_character(text, i);
      }
      return uuid_digits_reason(text, kUrn.size(), 36);
    }
    default: return fmt::format("invalid length: expected 32, 36, 38 or 45 characters, found {}", text.size());
  }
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
  // The position becomes the value and is narrowed to eight bits, so a list must not exceed 256
  // names.
  for (std::size_t i = 0; i < names.size(); ++i) table.push_back({names[i], static_cast<std::uint8_t>(i)});
  return read_enum_name(r, table, out);
}

bool read_posture(Reader& r, vrix::Posture& out) {
  // The trust protocol's posture ceiling accepts the governance posture names.
  std::uint8_t value = 0;
  if (!read_enum_name(r, governance::kTrustPostureNames, value)) return false;
  // The cast is direct, so the numbers in the governance table must agree with those of
  // vrix::Posture.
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
  // Kept from before the record is read, so that a broken rule is reported at the record itself.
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

// Clears `out` first, so an empty node gives an empty map. After a failure `out` still holds the
// entries read before it.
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
        // The key is on the path only while its value is read, so an error there can name it; it
        // comes off on failure too.
        r.push_key(key);
        std::uint64_t value = 0;
        const bool read = read_value(r, value);
        r.pop_path();
        if (read) out.insert_or_assign(std::string(key), value);
        return read;
      },
      "a string");
  // Balances the successful enter above, whether or not an entry failed.
  r.leave();
  return ok;
}

}  // namespace verided::zarn::yaml
