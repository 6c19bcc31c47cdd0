/*
 * Decides whether a token's parsed header may pass as far as its "crit" member goes. A first pass
 * collects the names while it checks the form of the list, and a second judges each name against
 * the reserved parameters and the header itself. Both report through one lambda that builds the
 * text. A header without the member is the sole success, since a list that survives both passes is
 * still refused at the end.
 */
#include "crypto/jws_header.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace verided::crypto::jws {

namespace {

// The header parameters RFC 7515 defines; "crit" may not name them.
constexpr std::array<std::string_view, 11> kJwsHeaderParameters{
    "alg", "jku", "jwk", "kid", "x5u", "x5c", "x5t", "x5t#S256", "typ", "cty", "crit"};

}  // namespace

Result<void, std::string> check_critical_header(const core::json::Json& header) {
  const core::json::Json* crit = header.find("crit");
  if (crit == nullptr) return {};
  auto refuse = [](std::string_view why) { return std::unexpected("the crit header " + std::string(why)); };
  const core::json::Json::Array* entries = crit->if_array();
  if (entries == nullptr) return refuse("is not an array of names");
  if (entries->empty()) return refuse("is empty");
  std::vector<std::string_view> names;
  for (const core::json::Json& entry : *entries) {
    const std::string* name = entry.if_string();
    if (name == nullptr) return refuse("is not an array of names");
    if (std::find(names.begin(), names.end(), *name) != names.end()) return refuse("names a parameter twice");
    names.push_back(*name);
  }
  // Starts once the whole list has the right form, so ["alg", 5] is refused as not an array of
  // names and not for naming "alg".
  for (std::string_view name : names) {
    if (std::find(kJwsHeaderParameters.begin(), kJwsHeaderParameters.end(), name) != kJwsHeaderParameters.end())
      return refuse("names a parameter that JWS defines itself");
    if (header.find(name) == nullptr) return refuse("names a parameter the header does not carry");
  }
  // Every name is an extension, and no verifier here implements one.
  return refuse("names an extension this verifier does not understand");
}

}  // namespace verided::crypto::jws
