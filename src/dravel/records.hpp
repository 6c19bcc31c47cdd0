// Decision and milestone records of a trust project: what was decided (with rationale,
// alternatives, risks, evidence, review and confidentiality) and which version was
// reached. A record's id is its kind prefix and the first 12 hex digits of its content
// hash, which is taken with the id left empty, so an edited record no longer matches its
// id. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/time.hpp"

namespace verided::dravel {

// Thirteen named kinds and a custom one carrying any other text.
class DecisionType {
 public:
  static constexpr std::array<std::string_view, 13> kNames = {
      "architecture", "implementation", "testing",    "security",   "performance", "compliance", "process_change",
      "tooling_change", "dependency",   "api_design", "data_model", "deployment",  "rollback"};

  DecisionType() = default;
  // A named kind for its exact spelling; any other text is custom.
  static DecisionType from_str(std::string_view text);
  const std::string& as_str() const { return text_; }
  bool is_custom() const;

  friend bool operator==(const DecisionType&, const DecisionType&) = default;

 private:
  std::string text_ = "architecture";
};

enum class ReviewRequirement : std::uint8_t { Quick, Standard, Full };
// Ordered: Public lowest, TopSecret highest.
enum class ConfidentialityLevel : std::uint8_t { Public, Restricted, Confidential, Secret, TopSecret };

std::string_view review_requirement_name(ReviewRequirement r);
std::string_view confidentiality_name(ConfidentialityLevel level);

std::string content_id(std::string_view prefix, const std::string& content_hash);

struct DecisionRecord {
  std::string id;
  std::string decision;
  std::string rationale;
  DecisionType decision_type;
  std::optional<double> confidence;
  std::vector<std::string> alternatives;
  std::vector<std::string> risks;
  std::vector<std::string> related_decisions;
  std::vector<std::string> evidence;
  core::UtcNanos created_at{};
  ReviewRequirement review_requirement = ReviewRequirement::Standard;
  ConfidentialityLevel confidentiality = ConfidentialityLevel::Public;

  static DecisionRecord create(std::string decision, std::string rationale, DecisionType type,
                               std::optional<double> confidence, std::vector<std::string> alternatives,
                               std::vector<std::string> risks, std::vector<std::string> related_decisions,
                               std::vector<std::string> evidence, core::UtcNanos created_at,
                               ReviewRequirement review, ConfidentialityLevel confidentiality);

  std::string content_hash() const;
  core::json::Json to_tree() const;
  std::string to_text() const;

  static constexpr auto json_record();
};

struct MilestoneRecord {
  std::string id;
  std::string version;
  std::string description;
  std::optional<std::string> file_path;
  std::optional<std::string> file_hash;
  core::UtcNanos created_at{};

  static MilestoneRecord create(std::string version, std::string description, std::optional<std::string> file_path,
                                std::optional<std::string> file_hash, core::UtcNanos created_at);

  std::string content_hash() const;
  core::json::Json to_tree() const;
  std::string to_text() const;

  static constexpr auto json_record() {
    using R = MilestoneRecord;
    namespace j = core::json;
    return j::record<R>("MilestoneRecord", j::required("id", &R::id), j::required("version", &R::version),
                        j::required("description", &R::description),
                        j::optional_member("file_path", &R::file_path),
                        j::optional_member("file_hash", &R::file_hash), j::with_reader(j::required("created_at", &R::created_at), &core::json::read_relaxed_time));
  }
};

}  // namespace verided::dravel

namespace verided::core::json {

template <>
struct EnumNames<dravel::ReviewRequirement> {
  static constexpr std::array<std::string_view, 3> kNames = {"quick", "standard", "full"};
};
template <>
struct EnumNames<dravel::ConfidentialityLevel> {
  static constexpr std::array<std::string_view, 5> kNames = {"Public", "Restricted", "Confidential", "Secret",
                                                             "TopSecret"};
};
// Any JSON string; a named spelling gives the named kind.
template <>
struct FieldReader<dravel::DecisionType> {
  static bool read(Reader& r, dravel::DecisionType& out);
};

}  // namespace verided::core::json

namespace verided::dravel {

constexpr auto DecisionRecord::json_record() {
  using R = DecisionRecord;
  namespace j = core::json;
  return j::record<R>("DecisionRecord", j::required("id", &R::id), j::required("decision", &R::decision),
                      j::required("rationale", &R::rationale), j::required("decision_type", &R::decision_type),
                      j::optional_member("confidence", &R::confidence),
                      j::required("alternatives", &R::alternatives), j::required("risks", &R::risks),
                      j::required("related_decisions", &R::related_decisions),
                      j::required("evidence", &R::evidence), j::with_reader(j::required("created_at", &R::created_at), &core::json::read_relaxed_time),
                      j::required("review_requirement", &R::review_requirement),
                      j::required("confidentiality", &R::confidentiality));
}

}  // namespace verided::dravel
