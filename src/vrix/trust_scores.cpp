/*
 * Computes the separate parts of a trust score from plain counts and names, and picks EU AI Act
 * articles from four flags. The functions are independent, and each score is capped before it is
 * narrowed to eight bits.
 */
#include "vrix/trust_scores.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace verided::vrix {

// Knows fewer names than match_posture: "tool" or "Supervised" gives nullopt here, not a score of
// 0.
std::optional<std::uint8_t> posture_score(std::string_view posture) {
  static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 6> kScores{{
      {"pseudo", 0},
      {"pseudo_agent", 0},
      {"supervised", 25},
      {"shared_planning", 50},
      {"continuous_insight", 75},
      {"delegated", 100},
  }};
  for (const auto& [name, score] : kScores) {
    if (name == posture) return score;
  }
  return std::nullopt;
}

std::uint8_t chain_depth_score(std::uint64_t depth) {
  if (depth == 0) return 0;
  // The cutoff also keeps the unsigned subtraction below from wrapping at large depths. Depth 3
  // gives 100 - 40 = 60.
  if (depth >= 4) return 40;
  return static_cast<std::uint8_t>(100 - 20 * (depth - 1));
}

std::uint8_t constraint_coverage_score(std::uint64_t dimensions_present) {
  // Capping before multiplying rules out overflow for huge counts.
  return static_cast<std::uint8_t>(20 * std::min<std::uint64_t>(dimensions_present, 5));
}

std::uint8_t track_record_score(std::uint64_t anchor_count, std::uint64_t chain_age_days) {
  if (anchor_count == 0) return 0;
  if (anchor_count < 10) return 25;
  if (anchor_count < 50) return 50;
  if (anchor_count < 100) return 75;
  // With 100 anchors and 95 days, 95 / 30 is 3, so the bonus is 15 and the score 90.
  const std::uint64_t bonus = std::min<std::uint64_t>(5 * std::min<std::uint64_t>(chain_age_days / 30, 5), 25);
  return static_cast<std::uint8_t>(75 + bonus);
}

namespace compliance {

std::vector<EuAiActArticle> suggest_eu_ai_act_articles(bool has_financial, bool has_human_oversight,
                                                       bool has_data_access, bool has_transparency_log) {
  std::vector<EuAiActArticle> out;
  if (has_financial) {
    out.push_back(EuAiActArticle::Article6);
    out.push_back(EuAiActArticle::Article9);
  }
  if (has_transparency_log) {
    out.push_back(EuAiActArticle::Article13);
    out.push_back(EuAiActArticle::Article52);
  }
  if (has_human_oversight) out.push_back(EuAiActArticle::Article14);
  if (has_data_access) out.push_back(EuAiActArticle::Article15);
  // Added unconditionally, so the result is never empty.
  out.push_back(EuAiActArticle::Article69);
  return out;
}

}  // namespace compliance

}  // namespace verided::vrix
