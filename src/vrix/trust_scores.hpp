// The trust score's four parts, each 0 to 100 (posture, delegation-chain depth, constraint
// coverage, track record), and the EU AI Act articles a set of constraints touches. The
// weights that combine the parts belong to the caller. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace verided::vrix {

// By the exact posture name: "pseudo" and "pseudo_agent" 0, "supervised" 25,
// "shared_planning" 50, "continuous_insight" 75, "delegated" 100; no other text.
std::optional<std::uint8_t> posture_score(std::string_view posture);
// 0 for no chain, 100 for a direct grant, then 20 less per hop down to 40.
std::uint8_t chain_depth_score(std::uint64_t depth);
// 20 per constraint dimension present, at most five.
std::uint8_t constraint_coverage_score(std::uint64_t dimensions_present);
// By anchor count (0, 1-9, 10-49, 50-99, 100+); from 100 anchors on, 5 more per whole 30
// days of chain age, at most 25 more.
std::uint8_t track_record_score(std::uint64_t anchor_count, std::uint64_t chain_age_days);

namespace compliance {

// Codes in this order (Article 11 after Article 52).
enum class EuAiActArticle : std::uint8_t {
  Article6,
  Article9,
  Article13,
  Article14,
  Article15,
  Article52,
  Article11,
  Article69,
};

// Articles 6 and 9 for financial powers, 13 and 52 for a transparency log, 14 for human
// oversight, 15 for data access, and always 69 last.
std::vector<EuAiActArticle> suggest_eu_ai_act_articles(bool has_financial, bool has_human_oversight,
                                                       bool has_data_access, bool has_transparency_log);

}  // namespace compliance

}  // namespace verided::vrix
