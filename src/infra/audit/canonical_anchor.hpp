// The canonical audit anchor: the ten fields that pin one governance event, their pre-image
// (the fields joined by ":" unescaped, then the metadata object's canonical JSON) and its
// SHA-256. Other implementations that build or check the same anchors rely on this byte
// form, so it is kept exactly: canonical JSON here sorts keys, has no whitespace, writes
// every character above U+007F as UTF-16 escapes, and gives integral floats a ".0". Pure;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace verided::infra {

// The previous hash of the first anchor of a chain.
inline constexpr std::string_view kGenesisAnchorHash =
    "0000000000000000000000000000000000000000000000000000000000000000";

struct ConformanceVectorInput {
  std::string anchor_id;
  std::uint64_t sequence = 0;
  std::string previous_hash;
  std::string agent_id;
  std::string action;
  std::string verification_level;
  std::string envelope_id;
  std::string result;
  std::string timestamp;
  // Absent, null or an object; anything else has no canonical form.
  std::optional<core::json::Json> metadata;
};

struct CanonicalAnchorEntry {
  ConformanceVectorInput input;
  std::string hash;  // 64 lowercase hexadecimal characters
};

// The canonical JSON of any value.
std::string canonical_json(const core::json::Json& value);
// The pre-image, or "vector {label}: metadata must be null or a JSON object, found {type}".
Result<std::string, std::string> anchor_preimage(const ConformanceVectorInput& input, std::string_view label);
// SHA-256 of the pre-image as 64 lowercase hexadecimal characters.
Result<std::string, std::string> anchor_hash(const ConformanceVectorInput& input, std::string_view label);

}  // namespace verided::infra
