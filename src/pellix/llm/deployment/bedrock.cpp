/*
 * Accepts a region by linear search through a fixed table, and returns a refused name in the
 * error.
 */
#include "pellix/llm/deployment/bedrock.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace verided::pellix::llm::bedrock {

namespace {

// Keep the written size equal to the number of names: an extra name fails to compile, but a
// missing one leaves an empty entry at the end, which would make an empty region match.
constexpr std::array<std::string_view, 27> kRegions = {
    "us-east-1",      "us-east-2",      "us-west-2",      "sa-east-1",      "eu-west-1",      "eu-west-2",
    "eu-west-3",      "ap-east-1",      "eu-north-1",     "eu-south-1",     "eu-south-2",     "ap-south-1",
    "me-south-1",     "af-south-1",     "ca-central-1",   "eu-central-1",   "me-central-1",   "us-gov-east-1",
    "us-gov-west-1",  "ap-southeast-1", "ap-southeast-2", "ap-southeast-3", "ap-southeast-4", "ap-southeast-5",
    "ap-northeast-1", "ap-northeast-2", "ap-northeast-3",
};

}  // namespace

Result<void, CredentialError> is_supported_region(std::string_view region) {
  if (std::find(kRegions.begin(), kRegions.end(), region) == kRegions.end()) {
    return unexpected(CredentialError::region_not_allowed(std::string(region)));
  }
  return {};
}

}  // namespace verided::pellix::llm::bedrock
