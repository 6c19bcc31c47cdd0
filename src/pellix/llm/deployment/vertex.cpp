/*
 * Checks the project, region and endpoint id that go into a Vertex AI URL and works out the host
 * for a region. The checks come first: regional_host() formats whatever it is given and relies on
 * is_known_region() having accepted it.
 */
#include "pellix/llm/deployment/vertex.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "pellix/llm/fingerprint.hpp"
#include "pellix/llm/internal/identifier_patterns.hpp"

namespace verided::pellix::llm::vertex {

namespace {

constexpr std::string_view kStrategy = "gcp_oauth";

// The size must equal the number of entries. Too small does not compile; too large leaves empty
// entries at the end, and an empty region would then be accepted.
constexpr std::array<std::string_view, 32> kRegions = {
    "us-central1",     "us-east1",        "us-east4",          "us-east5",        "us-west1",
    "us-west4",        "northamerica-northeast1", "southamerica-east1", "europe-west1", "europe-west2",
    "europe-west3",    "europe-west4",    "europe-west6",      "europe-west8",    "europe-west9",
    "europe-west12",   "europe-central2", "europe-north1",     "europe-southwest1", "asia-east1",
    "asia-east2",      "asia-northeast1", "asia-northeast3",   "asia-south1",     "asia-southeast1",
    "asia-southeast2", "australia-southeast1", "me-central1",  "me-west1",
    // Multi-regions and the global endpoint.
    "us", "eu", "global",
};

constexpr std::string_view kGlobalHost = "aiplatform.googleapis.com";
constexpr std::string_view kEuHost = "aiplatform.eu.rep.googleapis.com";
constexpr std::string_view kRegionalSuffix = "aiplatform.googleapis.com";

// Only the fingerprint of the value enters the error, so a refused id does not show up in
// messages.
unexpected<CredentialError> refuse(std::string_view value) {
  return unexpected(CredentialError::rejected(std::string(kStrategy), value_fingerprint(value)));
}

}  // namespace

Result<void, CredentialError> is_known_region(std::string_view region) {
  // Exact match only: "US" and "us-central1-a" are both refused.
  if (std::find(kRegions.begin(), kRegions.end(), region) == kRegions.end()) {
    return unexpected(CredentialError::region_not_allowed(std::string(region)));
  }
  return {};
}

Result<void, CredentialError> check_project(std::string_view project) {
  if (!patterns::gcp_project(project)) return refuse(project);
  return {};
}

Result<void, CredentialError> check_endpoint_id(std::string_view endpoint_id) {
  if (!patterns::vertex_endpoint_id(endpoint_id)) return refuse(endpoint_id);
  return {};
}

RegionalHost regional_host(std::string_view region) {
  if (region == "global") return {std::string(kGlobalHost), "global", "global"};
  // Keeps "eu" for the path but names one real region. "us" has no such case: it falls through to
  // the general form, with "us" as its concrete region.
  if (region == "eu") return {std::string(kEuHost), "eu", "europe-west3"};
  return {fmt::format("{}-{}", region, kRegionalSuffix), std::string(region), std::string(region)};
}

}  // namespace verided::pellix::llm::vertex
