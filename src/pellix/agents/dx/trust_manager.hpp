// DxTrustManager: a developer-facing, advisory trust dial. It keeps one posture and, per
// agent, a set of granted capability names, and evaluates an agent to a score and the
// posture; it never answers a permission verdict and nothing else in the system consults
// it (authorisation belongs to the governance engine).
//
// No lock of its own: mutating operations need exclusive access, which the owner provides.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "pellix/agents/dx/trust_posture.hpp"

namespace verided::pellix::agents::dx {

struct TrustEvaluation {
  DxTrustPosture posture;
  double score;  // in [0.3, 1.0]
  friend bool operator==(const TrustEvaluation&, const TrustEvaluation&) = default;
};

class DxTrustManager {
 public:
  // Starts at the most restrictive posture, cautious, with no grants.
  DxTrustManager() = default;

  DxTrustPosture posture() const { return posture_; }
  void set_posture(DxTrustPosture posture) { posture_ = posture; }
  // Sets the posture named by the text (read as dx_posture_from_str reads it); on a refusal
  // the posture stays as it was and the refusal's message is answered.
  Result<void, std::string> set_posture(std::string_view text);

  // The posture's base score plus 0.05 per granted capability, the bonus at most 0.1 and
  // the score at most 1.0.
  TrustEvaluation evaluate_trust(std::string_view agent) const;
  // Whether the agent holds exactly this capability name (case-sensitive).
  bool check_capability(std::string_view agent, std::string_view capability) const;
  // Adds the capability to the agent's set; granting a name twice changes nothing.
  void grant_capability(std::string_view agent, std::string_view capability);
  // Removes the capability when the agent holds it; the agent's entry stays, even empty.
  // An unknown agent or capability is no error.
  void revoke_capability(std::string_view agent, std::string_view capability);
  // The agent's capability names in ascending byte order; empty for an unknown agent.
  std::vector<std::string> agent_capabilities(std::string_view agent) const;

 private:
  // Ordered containers compare std::string by bytes as unsigned values, which gives the
  // listing order; std::less<> lets lookups take views.
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> grants_;
  DxTrustPosture posture_ = DxTrustPosture::Cautious;
};

}  // namespace verided::pellix::agents::dx
