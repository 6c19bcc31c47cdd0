// The persisted bandit policy (NativeBanditPolicyState) and PolicyArtifactRef, the record
// that describes a policy file, with its byte-stable canonical JSON form and the SHA-256
// fingerprint over that form. The fingerprint covers the reference's own fields, not the
// file's bytes, and is unkeyed: verify() proves self-consistency only. Plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "rl/rl_error.hpp"

namespace verided::rl {

inline constexpr std::string_view kBanditAlgorithm = "epsilon-greedy-bandit";
inline constexpr std::string_view kBanditPolicyClass = "verided_rl::EpsilonGreedyBandit";
inline constexpr std::string_view kBanditFramework = "verided-rl-native";
inline constexpr std::string_view kArtifactVersion = "1";

struct NativeBanditPolicyState {
  std::string algorithm{kBanditAlgorithm};
  std::uint64_t n_arms = 0;
  std::vector<double> values;
  std::vector<std::uint64_t> counts;
  double epsilon = 0.0;
  std::optional<std::uint64_t> seed;

  static constexpr auto json_record();
};

// The policy file's JSON: members in their fixed order, no white space, non-finite as null.
std::string policy_state_json(const NativeBanditPolicyState& state);
// A policy file's text: members in any order, unknown members skipped, `seed` optional, a
// repeated member refused; or the six values as an array in file order.
Result<NativeBanditPolicyState, core::json::Error> read_policy_state(std::string_view text);

struct PolicyArtifactRef {
  std::filesystem::path path;
  std::string sha;
  std::string algorithm{kBanditAlgorithm};
  std::string policy_class{kBanditPolicyClass};
  std::string version{kArtifactVersion};
  std::string framework{kBanditFramework};
  std::optional<std::string> tenant_id;
  std::chrono::system_clock::time_point created_at;
  // n_arms, epsilon and, when present, seed; written with keys in byte order.
  core::json::JsonObject metadata;

  // The nine members in byte order of their keys, with the stored sha.
  std::string to_canonical_json() const;
  // Recomputes the fingerprint over the form with the placeholder sha.
  Result<void, RlError> verify() const;
};

// The SHA-256 of the canonical form with a placeholder of 64 "0" as sha.
std::string policy_fingerprint(const PolicyArtifactRef& ref);
PolicyArtifactRef build_policy_artifact_ref(std::optional<std::string> tenant_id, std::filesystem::path path,
                                            const NativeBanditPolicyState& state);
// Creates missing parent directories, then writes the file atomically (never in place).
Result<void, RlError> write_policy_state(const std::filesystem::path& path, const NativeBanditPolicyState& state);

}  // namespace verided::rl
