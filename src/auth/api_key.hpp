// ApiKeyConfig: the accepted API keys, kept only as SHA-256 digests, and where a server
// looks for a presented key. Immutable once built; validate may run from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace verided::auth {

struct ApiKeyConfig {
  std::vector<std::array<std::uint8_t, 32>> key_hashes;
  std::string header_name = "X-API-Key";
  std::optional<std::string> query_param;

  static ApiKeyConfig make(std::span<const std::string> valid_keys);

  // Whether the candidate is one of the keys. Every stored digest is compared in full,
  // without stopping at a match, so the time depends only on the number of keys.
  bool validate(std::string_view candidate) const;
};

}  // namespace verided::auth
