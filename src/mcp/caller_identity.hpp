// The verified caller that a transport hands to the server core with a message. It always
// overrides identity claims in a request body; the core never builds one from a message.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace verided::mcp {

struct CallerIdentity {
  std::string subject;
  std::optional<std::string> issuer;
  std::vector<std::string> scopes;
  std::optional<std::string> tenant;
  std::optional<std::string> clearance;
};

}  // namespace verided::mcp
