// Shared pieces of the security family's tests: hex texts to bytes, and nodes made
// through the family's own factories.
#pragma once

#include <string>
#include <string_view>

#include "nodes/security/security_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::security::testing {

using nodes::testing::error_of;
using nodes::testing::make_node;
using nodes::testing::run;

// Turns hex text into bytes and reads node outputs back as plain strings, so tests can compare
// both with ordinary equality. unhex expects pairs of hex digits in either case and leaves out a
// last digit that has no partner. bytes_of and text_of put a marker in angle brackets in place of
// a failed, absent or wrongly typed output.
inline std::string unhex(std::string_view hex) {
  std::string out;
  // Setting bit 0x20 folds upper case to lower: 'A' becomes 'a' and gives 10.
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return out;
}

inline core::Value bytes(std::string_view raw) { return core::Value::bytes(raw); }
inline core::Value hex_bytes(std::string_view hex) { return core::Value::bytes(unhex(hex)); }

// The output's bytes, or "<not bytes>".
inline std::string bytes_of(const workflow::NodeResult& result, std::string_view key) {
  if (!result) return "<failed: " + result.error().message() + ">";
  const core::Value* v = result->find(key);
  if (v == nullptr || !v->is_bytes()) return "<not bytes>";
  return std::string(v->as_bytes().view());
}

// The node's own error message is part of the marker, so a failed EXPECT_EQ prints the cause.
inline std::string text_of(const workflow::NodeResult& result, std::string_view key) {
  if (!result) return "<failed: " + result.error().message() + ">";
  const core::Value* v = result->find(key);
  if (v == nullptr || !v->is_string()) return "<not a string>";
  return v->as_string().str();
}

}  // namespace verided::nodes::security::testing
