// An HTTP client for a test: built from the configuration, failing the test when the
// configuration is refused.
#pragma once

#include <utility>

#include <gtest/gtest.h>

#include "http/http_client.hpp"

namespace verided::testing {

inline http::HttpClient build_client(http::HttpClientConfig config = {}) {
  auto c = http::HttpClient::build(std::move(config));
  EXPECT_TRUE(c.has_value()) << c.error().to_string();
  return std::move(*c);
}

}  // namespace verided::testing
