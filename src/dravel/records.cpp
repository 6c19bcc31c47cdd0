/*
 * Builds decision and milestone records and derives their ids. Each create function fills a record
 * with an empty id, hashes its tree and then sets the id from that hash. The hash functions clear
 * the id on a copy first, so a finished record gives the same hash as it did during creation.
 */
#include "dravel/records.hpp"

#include <algorithm>

#include "dravel/record_json.hpp"

namespace verided::core::json {

// Fails only when the value is not a readable string; an unknown spelling is accepted and kept as
// it is.
bool FieldReader<dravel::DecisionType>::read(Reader& r, dravel::DecisionType& out) {
  std::string_view text;
  if (!detail::read_text(r, text)) return false;
  out = dravel::DecisionType::from_str(text);
  return true;
}

}  // namespace verided::core::json

namespace verided::dravel {

DecisionType DecisionType::from_str(std::string_view text) {
  DecisionType t;
  t.text_.assign(text);
  return t;
}

// Compares the exact text, so "Testing" with a capital letter is custom while "testing" is not.
bool DecisionType::is_custom() const {
  return std::find(kNames.begin(), kNames.end(), text_) == kNames.end();
}

// The enum value is the index into the name table, so both must keep the same order: Standard is 1
// and gives "standard". A value outside the enum would read past the table.
std::string_view review_requirement_name(ReviewRequirement r) {
  return core::json::EnumNames<ReviewRequirement>::kNames[static_cast<std::size_t>(r)];
}

std::string_view confidentiality_name(ConfidentialityLevel level) {
  return core::json::EnumNames<ConfidentialityLevel>::kNames[static_cast<std::size_t>(level)];
}

// A 64-digit hash with the prefix "dec-" gives a 16-character id. A hash shorter than 12
// characters is used whole.
std::string content_id(std::string_view prefix, const std::string& content_hash) {
  return std::string(prefix) + content_hash.substr(0, 12);
}

DecisionRecord DecisionRecord::create(std::string decision, std::string rationale, DecisionType type,
                                      std::optional<double> confidence, std::vector<std::string> alternatives,
                                      std::vector<std::string> risks, std::vector<std::string> related_decisions,
                                      std::vector<std::string> evidence, core::UtcNanos created_at,
                                      ReviewRequirement review, ConfidentialityLevel confidentiality) {
  // The values are matched to the fields by position, so this list must follow the declaration
  // order in the struct; the first, empty one is the id.
  DecisionRecord r{{},
                   std::move(decision),
                   std::move(rationale),
                   std::move(type),
                   confidence,
                   std::move(alternatives),
                   std::move(risks),
                   std::move(related_decisions),
                   std::move(evidence),
                   created_at,
                   review,
                   confidentiality};
  r.id = content_id("dec-", r.content_hash());
  return r;
}

// The order here is the key order of the stored text. Renaming, adding or dropping a key changes
// the content hash, and existing ids would then no longer match.
Json DecisionRecord::to_tree() const {
  return OrderedObject()
      .add_text("id", id)
      .add_text("decision", decision)
      .add_text("rationale", rationale)
      .add_text("decision_type", decision_type.as_str())
      .add_float("confidence", confidence)
      .add_texts("alternatives", alternatives)
      .add_texts("risks", risks)
      .add_texts("related_decisions", related_decisions)
      .add_texts("evidence", evidence)
      .add_time("created_at", created_at)
      .add_text("review_requirement", review_requirement_name(review_requirement))
      .add_text("confidentiality", confidentiality_name(confidentiality))
      .take();
}

// Empties the id instead of leaving it out, so the hashed tree still holds an "id" member with an
// empty string.
std::string DecisionRecord::content_hash() const {
  DecisionRecord unnamed = *this;
  unnamed.id.clear();
  return canonical_hash_hex(unnamed.to_tree());
}

std::string DecisionRecord::to_text() const { return pretty_text(to_tree()); }

MilestoneRecord MilestoneRecord::create(std::string version, std::string description,
                                        std::optional<std::string> file_path, std::optional<std::string> file_hash,
                                        core::UtcNanos created_at) {
  MilestoneRecord r{{}, std::move(version), std::move(description), std::move(file_path), std::move(file_hash),
                    created_at};
  // The id must be set last, since the hash covers the other fields as they stand at this moment.
  r.id = content_id("ms-", r.content_hash());
  return r;
}

// An absent file path or file hash appears as null and is part of the hash, so filling one in
// later changes the hash.
Json MilestoneRecord::to_tree() const {
  return OrderedObject()
      .add_text("id", id)
      .add_text("version", version)
      .add_text("description", description)
      .add_optional_text("file_path", file_path)
      .add_optional_text("file_hash", file_hash)
      .add_time("created_at", created_at)
      .take();
}

std::string MilestoneRecord::content_hash() const {
  MilestoneRecord unnamed = *this;
  unnamed.id.clear();
  return canonical_hash_hex(unnamed.to_tree());
}

std::string MilestoneRecord::to_text() const { return pretty_text(to_tree()); }

}  // namespace verided::dravel
