// A2APrincipal: an authenticated agent-to-agent caller as the service's authenticator
// returns it. Subject and tenant make up the owner of what the caller creates; the scopes
// are read by the authorization policy. A plain value.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace verided::a2a {

struct A2APrincipal {
  std::string subject;
  std::optional<std::string> tenant;
  std::set<std::string> scopes;
  friend bool operator==(const A2APrincipal&, const A2APrincipal&) = default;
};

}  // namespace verided::a2a
