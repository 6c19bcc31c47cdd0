/*
 * Builds execution, escalation and intervention records, stores them as JSON files below a trust
 * directory, and condenses them into a competency summary. The create functions fill a record
 * first and then derive its id from a hash of the other members; the record_* methods check that
 * id and use it as the file name. load_records reads the three directories back, and
 * CompetencyMap::from_records counts the result for to_markdown. Nothing is cached between calls,
 * so a load reflects what is on disk at that moment.
 */
#include "dravel/mirror.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "dravel/identifier.hpp"
#include "dravel/record_json.hpp"
#include "dravel/records.hpp"

namespace verided::dravel {

namespace mirror_ops {

namespace fs = std::filesystem;

// Indexed by the numeric value of CompetencyCategory, so the order here must follow the
// enumerators; a swapped pair would mislabel the table without a compile error.
constexpr std::array<std::string_view, 6> kDisplay = {"EthicalJudgment",       "RelationshipCapital",
                                                      "ContextualWisdom",      "CreativeSynthesis",
                                                      "EmotionalIntelligence", "CulturalNavigation"};

// Shared by the three record_* methods: checks the id, makes sure the directory exists, writes
// <id>.json and returns the id. The first failing step ends the call with its error, so nothing is
// written under an id that was refused.
template <class R>
DravelResult<std::string> store(const fs::path& trust_dir, std::string_view sub, std::string_view prefix, const R& record) {
  // The id becomes part of a file path below, so it is checked before any path is built from it.
  if (auto valid = validate_identifier(record.id, prefix); !valid) return unexpected(std::move(valid.error()));
  const fs::path dir = trust_dir / sub;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return unexpected(DravelError::io(ec));
  if (auto w = write_json_record(dir / (record.id + ".json"), record); !w) return unexpected(std::move(w.error()));
  return record.id;
}

// Reads the records of one directory in the order list_json_files gives. A listing that fails
// yields an empty vector, so the caller cannot tell it from a directory without records.
template <class R>
std::vector<R> load_kind(const fs::path& dir) {
  std::vector<R> out;
  auto files = list_json_files(dir, true);
  if (!files) return out;
  for (const fs::path& file : *files) {
    auto record = read_json_record<R>(file);
    // One unreadable file costs only its own record; the loop goes on with the next file.
    if (!record) {
      std::fprintf(stderr, "warning: skipping corrupt mirror record %s: %s\n", file.string().c_str(),
                   record.error().to_string().c_str());
      continue;
    }
    out.push_back(std::move(*record));
  }
  return out;
}

// Takes the record by value because it clears the id of its copy before hashing. The id therefore
// depends on the other members and the prefix alone, and two records with equal contents, creation
// time included, get the same id and the same file name.
template <class R>
std::string id_for(std::string_view prefix, R record) {
  record.id.clear();
  return content_id(prefix, canonical_hash_hex(record.to_tree()));
}

// Rounds half to even at one decimal, as the percentages are shown.
std::string one_decimal(double value) { return fmt::format("{:.1f}", value); }

}  // namespace mirror_ops

// The value is used as an index without a range check, so c must be one of the six enumerators.
std::string_view competency_json_name(CompetencyCategory c) {
  return core::json::EnumNames<CompetencyCategory>::kNames[static_cast<std::size_t>(c)];
}

std::string_view competency_display_name(CompetencyCategory c) {
  return mirror_ops::kDisplay[static_cast<std::size_t>(c)];
}

// Gives an order unlike that of the enumerators: ContextualWisdom comes first and
// RelationshipCapital last, although EthicalJudgment has the value 0.
bool competency_before(CompetencyCategory a, CompetencyCategory b) {
  return competency_display_name(a) < competency_display_name(b);
}

ExecutionRecord ExecutionRecord::create(std::string action, std::string outcome, CompetencyCategory category,
                                        std::optional<std::string> notes, core::UtcNanos created_at) {
  // The initialisers are positional and must stay in the member order of the struct; the id starts
  // out empty and is set once the rest is in place.
  ExecutionRecord r{{}, std::move(action), std::move(outcome), category, std::move(notes), created_at};
  r.id = mirror_ops::id_for("exec-", r);
  return r;
}

// id_for hashes this tree, so renaming, adding or dropping a member changes the ids that create
// derives for the same input.
Json ExecutionRecord::to_tree() const {
  return OrderedObject()
      .add_text("id", id)
      .add_text("action", action)
      .add_text("outcome", outcome)
      .add_text("competency_category", competency_json_name(competency_category))
      .add_optional_text("notes", notes)
      .add_time("created_at", created_at)
      .take();
}

// Differs from the hash behind the id, which is taken while the id is empty.
std::string ExecutionRecord::content_hash() const { return canonical_hash_hex(to_tree()); }

EscalationRecord EscalationRecord::create(std::string reason, std::optional<std::string> resolution,
                                          std::string escalated_to, core::UtcNanos created_at) {
  EscalationRecord r{{}, std::move(reason), std::move(resolution), std::move(escalated_to), created_at};
  r.id = mirror_ops::id_for("esc-", r);
  return r;
}

// Carries no competency category, which is why from_records can count escalations only in the
// total.
Json EscalationRecord::to_tree() const {
  return OrderedObject()
      .add_text("id", id)
      .add_text("reason", reason)
      .add_optional_text("resolution", resolution)
      .add_text("escalated_to", escalated_to)
      .add_time("created_at", created_at)
      .take();
}

std::string EscalationRecord::content_hash() const { return canonical_hash_hex(to_tree()); }

InterventionRecord InterventionRecord::create(std::string action_taken, std::string context,
                                              std::optional<std::string> outcome, CompetencyCategory category,
                                              core::UtcNanos created_at) {
  InterventionRecord r{{}, std::move(action_taken), std::move(context), std::move(outcome), category, created_at};
  r.id = mirror_ops::id_for("int-", r);
  return r;
}

Json InterventionRecord::to_tree() const {
  return OrderedObject()
      .add_text("id", id)
      .add_text("action_taken", action_taken)
      .add_text("context", context)
      .add_optional_text("outcome", outcome)
      .add_text("competency_category", competency_json_name(competency_category))
      .add_time("created_at", created_at)
      .take();
}

std::string InterventionRecord::content_hash() const { return canonical_hash_hex(to_tree()); }

// The prefix has to match the one create uses for this kind, and the subdirectory the one
// load_records reads.
DravelResult<std::string> MirrorManager::record_execution(ExecutionRecord record) const {
  return mirror_ops::store(trust_dir_, "mirror/execution", "exec-", record);
}

DravelResult<std::string> MirrorManager::record_escalation(EscalationRecord record) const {
  return mirror_ops::store(trust_dir_, "mirror/escalation", "esc-", record);
}

DravelResult<std::string> MirrorManager::record_intervention(InterventionRecord record) const {
  return mirror_ops::store(trust_dir_, "mirror/intervention", "int-", record);
}

MirrorRecords MirrorManager::load_records() const {
  using namespace mirror_ops;
  MirrorRecords records;
  records.executions = load_kind<ExecutionRecord>(trust_dir_ / "mirror" / "execution");
  records.escalations = load_kind<EscalationRecord>(trust_dir_ / "mirror" / "escalation");
  records.interventions = load_kind<InterventionRecord>(trust_dir_ / "mirror" / "intervention");
  return records;
}

// Executions and interventions are counted by category, while escalations add to the total alone.
// With 3 executions, 1 escalation and 1 intervention the total is 5 and the autonomy rate 3 / 5 =
// 0.6.
CompetencyMap CompetencyMap::from_records(const MirrorRecords& records) {
  CompetencyMap map;
  for (const ExecutionRecord& r : records.executions) ++map.distribution[r.competency_category];
  for (const InterventionRecord& r : records.interventions) ++map.distribution[r.competency_category];
  map.total_records = records.executions.size() + records.escalations.size() + records.interventions.size();
  // Without records the rate is set to 0.0 instead of dividing by zero.
  map.ai_autonomy_rate =
      map.total_records == 0 ? 0.0 : static_cast<double>(records.executions.size()) / static_cast<double>(map.total_records);
  // One pass finds the highest count and how many categories share it. Counts 2, 3, 3 end with
  // best 3 and at_best 2, a tie; counts 3, 3, 4 end with at_best back at 1, so the last category
  // wins.
  std::uint64_t best = 0;
  std::size_t at_best = 0;
  for (const auto& [category, count] : map.distribution) {
    if (count > best) {
      best = count;
      at_best = 1;
      map.dominant_category = category;
    } else if (count == best) {
      ++at_best;
    }
  }
  // Clears the candidate left over from a tie. An empty distribution leaves at_best at 0 and also
  // ends without a dominant category.
  if (at_best != 1) map.dominant_category.reset();
  return map;
}

std::string CompetencyMap::to_markdown() const {
  using namespace mirror_ops;
  std::string out = "### Competency Distribution\n\n";
  // Returning here also keeps the divisions by total_records below away from zero.
  if (total_records == 0) return out + "No records to analyze.\n";
  out += "| Category | Count | Percentage |\n";
  out += "|----------|------:|----------:|\n";
  // The map iterates in enumerator order, so the rows are copied out and sorted by display name.
  std::vector<std::pair<CompetencyCategory, std::uint64_t>> rows(distribution.begin(), distribution.end());
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return competency_before(a.first, b.first); });
  for (const auto& [category, count] : rows) {
    // The share is of all records, escalations included, so the column can add up to less than
    // 100. Counts of 3 and 1 with one escalation show 60.0% and 20.0%.
    const double share = static_cast<double>(count) / static_cast<double>(total_records) * 100.0;
    out += fmt::format("| {} | {} | {}% |\n", competency_display_name(category), count, one_decimal(share));
  }
  out += "\n";
  // Records that are all escalations pass the check for an empty total but have no categories, so
  // they reach the else branch too.
  if (dominant_category) {
    out += fmt::format("**Dominant category**: {}\n\n", competency_display_name(*dominant_category));
  } else {
    out += "**Dominant category**: none (tied or empty)\n\n";
  }
  out += fmt::format("**AI autonomy rate**: {}%\n", one_decimal(ai_autonomy_rate * 100.0));
  return out;
}

}  // namespace verided::dravel
