// What a Vertex AI deployment splices into its URL: the Google Cloud project id, the
// region (from a fixed allow-list) and the endpoint id; and the host that serves a region.
// Refused project and endpoint ids are named by fingerprint; a refused region is shown, as
// it is configuration, not a secret. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "pellix/llm/credential_error.hpp"

namespace verided::pellix::llm::vertex {

// One of the 29 Vertex AI regions, or the multi-regions "us" and "eu", or "global"
// (compared byte for byte). Refused: CredentialError::region_not_allowed(region).
Result<void, CredentialError> is_known_region(std::string_view region);

// 6 to 30 of lower-case letters, digits and "-", a letter first.
// Refused: CredentialError::rejected("gcp_oauth", fingerprint of the project).
Result<void, CredentialError> check_project(std::string_view project);

// 1 to 20 decimal digits. Refused: CredentialError::rejected("gcp_oauth", fingerprint).
Result<void, CredentialError> check_endpoint_id(std::string_view endpoint_id);

struct RegionalHost {
  std::string host;             // the host name to call
  std::string location;         // the "locations/{}" segment of request paths
  std::string concrete_region;  // the single region behind a multi-region
  friend bool operator==(const RegionalHost&, const RegionalHost&) = default;
};

// "global" and "eu" have hosts of their own ("eu" is served from europe-west3); every other
// region, "us" included, is "{region}-" followed by the regional host suffix.
// REQUIRES: is_known_region(region) succeeded; the region is not checked here.
RegionalHost regional_host(std::string_view region);

}  // namespace verided::pellix::llm::vertex
