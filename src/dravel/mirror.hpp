// The mirror of a trust project: execution records (work carried out), escalation records
// (matters handed up to a person) and intervention records (a person stepped in), each one
// JSON file under mirror/, with the competency map that counts them by the six human
// competency categories. The manager holds only the directory path: no cache, no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/time.hpp"
#include "dravel/error.hpp"

namespace verided::dravel {

// The enumerators start at 0 and serve as indexes into kNames and kDisplay. Adding or moving one
// means changing both arrays in the same way.
enum class CompetencyCategory : std::uint8_t {
  EthicalJudgment,
  RelationshipCapital,
  ContextualWisdom,
  CreativeSynthesis,
  EmotionalIntelligence,
  CulturalNavigation,
};
std::string_view competency_json_name(CompetencyCategory c);     // "ethical_judgment"
std::string_view competency_display_name(CompetencyCategory c);  // "EthicalJudgment"
// Categories are ordered by their display names, byte by byte.
bool competency_before(CompetencyCategory a, CompetencyCategory b);

// One piece of work carried out. The id is derived from the other members by create, so a member
// changed afterwards leaves an id that no longer matches the contents; nothing recomputes it.
struct ExecutionRecord {
  std::string id;
  std::string action;
  std::string outcome;
  CompetencyCategory competency_category = CompetencyCategory::EthicalJudgment;
  std::optional<std::string> notes;
  // Part of the hashed contents, so the same action recorded at two different times gets two ids.
  core::UtcNanos created_at{};

  // The time is passed in rather than read from a clock, which makes the resulting id repeatable
  // for the same arguments.
  static ExecutionRecord create(std::string action, std::string outcome, CompetencyCategory category,
                                std::optional<std::string> notes, core::UtcNanos created_at);
  // Over every member, the id as it stands.
  std::string content_hash() const;
  core::json::Json to_tree() const;
  // Describes how the members map to JSON for read_json_record. The names must stay the same as
  // those in to_tree, and the members marked required here are the ones a file has to contain.
  static constexpr auto json_record() {
    using R = ExecutionRecord;
    namespace j = core::json;
    return j::record<R>("ExecutionRecord", j::required("id", &R::id), j::required("action", &R::action),
                        j::required("outcome", &R::outcome), j::required("competency_category", &R::competency_category),
                        j::optional_member("notes", &R::notes), j::with_reader(j::required("created_at", &R::created_at), &core::json::read_relaxed_time));
  }
};

// A matter handed up, with the recipient in escalated_to. It has no category and so never
// influences the distribution or the dominant category.
struct EscalationRecord {
  std::string id;
  std::string reason;
  // May be absent, for a matter with no resolution recorded yet. The id covers this member too, so
  // filling it in and calling create again gives a different id.
  std::optional<std::string> resolution;
  std::string escalated_to;
  core::UtcNanos created_at{};

  static EscalationRecord create(std::string reason, std::optional<std::string> resolution, std::string escalated_to,
                                 core::UtcNanos created_at);
  std::string content_hash() const;
  core::json::Json to_tree() const;
  static constexpr auto json_record() {
    using R = EscalationRecord;
    namespace j = core::json;
    return j::record<R>("EscalationRecord", j::required("id", &R::id), j::required("reason", &R::reason),
                        j::optional_member("resolution", &R::resolution), j::required("escalated_to", &R::escalated_to),
                        j::with_reader(j::required("created_at", &R::created_at), &core::json::read_relaxed_time));
  }
};

// A step taken by a person. Unlike an escalation it has a category and counts towards the
// distribution, yet it lowers the autonomy rate because it adds to the total and not to the
// executions.
struct InterventionRecord {
  std::string id;
  std::string action_taken;
  std::string context;
  std::optional<std::string> outcome;
  CompetencyCategory competency_category = CompetencyCategory::EthicalJudgment;
  core::UtcNanos created_at{};

  static InterventionRecord create(std::string action_taken, std::string context, std::optional<std::string> outcome,
                                   CompetencyCategory category, core::UtcNanos created_at);
  std::string content_hash() const;
  core::json::Json to_tree() const;
  static constexpr auto json_record() {
    using R = InterventionRecord;
    namespace j = core::json;
    return j::record<R>("InterventionRecord", j::required("id", &R::id), j::required("action_taken", &R::action_taken),
                        j::required("context", &R::context), j::optional_member("outcome", &R::outcome),
                        j::required("competency_category", &R::competency_category),
                        j::with_reader(j::required("created_at", &R::created_at), &core::json::read_relaxed_time));
  }
};

// The kinds stay in separate lists because from_records treats them differently: the size of
// executions alone is the numerator of the autonomy rate.
struct MirrorRecords {
  std::vector<ExecutionRecord> executions;
  std::vector<EscalationRecord> escalations;
  std::vector<InterventionRecord> interventions;
};

class MirrorManager {
 public:
  // Stores the path without touching the disk; the directories below it are created when a record
  // is first stored.
  explicit MirrorManager(std::filesystem::path trust_dir) : trust_dir_(std::move(trust_dir)) {}

  // Returns the record's id on success, which is also its file name without the .json ending.
  DravelResult<std::string> record_execution(ExecutionRecord record) const;
  DravelResult<std::string> record_escalation(EscalationRecord record) const;
  DravelResult<std::string> record_intervention(InterventionRecord record) const;
  // Never fails: unreadable record files are skipped with one warning line on stderr each.
  MirrorRecords load_records() const;

 private:
  std::filesystem::path trust_dir_;
};

// A summary computed once by from_records. It does not follow later changes to the records it was
// made from.
struct CompetencyMap {
  std::map<CompetencyCategory, std::uint64_t> distribution;  // present categories only
  // Includes escalations, so it can be larger than the sum of the counts in distribution.
  std::uint64_t total_records = 0;
  // A fraction from 0.0 to 1.0, not a percentage; to_markdown multiplies it by 100.
  double ai_autonomy_rate = 0.0;
  // Empty when two or more categories share the highest count, or when no record has a category.
  std::optional<CompetencyCategory> dominant_category;

  static CompetencyMap from_records(const MirrorRecords& records);
  std::string to_markdown() const;
};

}  // namespace verided::dravel

namespace verided::core::json {
// Supplies the JSON spelling that competency_json_name looks up by enumerator value.
template <>
struct EnumNames<dravel::CompetencyCategory> {
  // These texts go into the hashed tree, so changing one changes the ids derived for records of
  // that category and the spelling expected in stored files.
  static constexpr std::array<std::string_view, 6> kNames = {"ethical_judgment",   "relationship_capital",
                                                             "contextual_wisdom",  "creative_synthesis",
                                                             "emotional_intelligence", "cultural_navigation"};
};
}  // namespace verided::core::json
