// Test helper: an IP literal that the test expects to parse.
#pragma once

#include <gtest/gtest.h>

#include "netguard/address.hpp"

namespace verided::netguard::testing {

inline IpAddress ip(const char* text) {
  auto parsed = parse_host_ip(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(IpAddress(url::Ipv4Address{}));
}

}  // namespace verided::netguard::testing
