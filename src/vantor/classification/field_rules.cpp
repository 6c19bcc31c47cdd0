/*
 * Masking works in two stages. Binding first writes the policy level and the window flag onto the
 * model's fields; the record and row functions then compare each field's effective level with a
 * clearance and either pass the value on or replace it with its masked form. The record functions
 * are given the clearance or threshold by their caller, while the aggregate and explicit-map
 * functions read it from the calling thread. Results are returned as maps, and the caller's own
 * row is not edited.
 */
#include "vantor/classification/field_rules.hpp"

#include <algorithm>
#include <mutex>
#include <span>

#include <fmt/format.h>

#include "observability/diag.hpp"
#include "vantor/classification/clearance.hpp"
#include "vantor/model/sql_identifier.hpp"

namespace verided::vantor::classification {

using model::identifier_fingerprint;
using model::PgTypeMode;

namespace {

namespace obs = observability;

constexpr std::uint8_t rank(DataClassification level) { return static_cast<std::uint8_t>(level); }

// A process-wide set of "model.field" keys; true the first time a key is offered.
class WarnedOnce {
 public:
  // Lookup and insertion are one step under the lock, so of several threads offering the same key
  // at once exactly one gets true and logs.
  bool first(const std::string& model, const std::string& field) {
    std::lock_guard lock(mu_);
    return keys_.insert(model + "." + field).second;
  }

 private:
  std::mutex mu_;
  std::set<std::string> keys_;
};

// The two warnings keep separate sets, so a field warned about for its missing classification can
// still be reported for a type change.
WarnedOnce& fail_closed_warned() {
  static WarnedOnce set;
  return set;
}
WarnedOnce& type_change_warned() {
  static WarnedOnce set;
  return set;
}

// True when the field falls through to the fail-closed default.
bool is_fail_closed_default(const FieldDef& f) {
  return !f.policy_classification && !f.classification && !f.migration_window && !f.primary_key &&
         !f.auto_managed && !f.soft_delete;
}

void warn_fail_closed(const std::string& model, const FieldDef& f) {
  if (!fail_closed_warned().first(model, f.name)) return;
  obs::emit(obs::Level::Warn, "vantor.classification.fail_closed_default",
            fmt::format("model {} field {} has no explicit classification; defaulting to HighlyConfidential. "
                        "Declare it with `classification=DataClassification.public()` to silence this warning if "
                        "the field truly has no PII.",
                        model, f.name),
            {{"model", model}, {"field", f.name}, {"default", "HighlyConfidential"}});
}

void warn_type_change(const std::string& model, const FieldDef& f, std::string_view stored,
                      std::string_view returned) {
  if (!type_change_warned().first(model, f.name)) return;
  obs::emit(obs::Level::Warn, "vantor.classification.masking_type_change",
            fmt::format("model {0} field {1} is masked on read and the redaction sentinel CHANGES ITS TYPE from {2} "
                        "to {3}. A consumer receives a string where a {2} is declared, so truth-tests, `is` "
                        "comparisons and isinstance checks on this field are silently wrong in both directions "
                        ". Install the caller clearance the reader is entitled to via "
                        "`with_caller_clearance`, or declare the field with `classification=DataClassification.public()` "
                        "if it carries no sensitive data.",
                        model, f.name, stored, returned),
            {{"model", model},
             {"field", f.name},
             {"stored_type", std::string(stored)},
             {"returned_type", std::string(returned)}});
}

// The level a policy entry gives the field, or none when the entry is refused.
std::optional<DataClassification> policy_level(const FieldDef& f, const PolicyEntry& entry) {
  // The floor is the level the field would have without the policy: 5 when nothing is declared.
  // For a field declared at 3, an entry of 4 is kept, while an entry of 2 is refused unless it
  // acknowledges the lowering. The declared level is tested first, so a primary key with one is
  // held to it like other fields.
  std::uint8_t floor = 5;
  if (f.classification)
    floor = rank(*f.classification);
  else if (f.primary_key || f.auto_managed)
    return entry.level;
  else if (f.soft_delete)
    floor = 0;
  if (rank(entry.level) >= floor || entry.acknowledge_lowering) return entry.level;
  return std::nullopt;
}

// The effective classification of a field leaving the migration window out, with or
// without the policy's level.
std::uint8_t level_outside_window(const FieldDef& f, bool with_policy) {
  // The first source that applies decides, even when a later one is higher: a policy level of 1
  // wins over a declared 4.
  if (with_policy && f.policy_classification) return rank(*f.policy_classification);
  if (f.classification) return rank(*f.classification);
  if (f.primary_key || f.auto_managed || f.soft_delete) return 0;
  return 5;
}

// After resolution. The migration window only discloses a field that has no
// classification; such a field still counts as classified here, so the window alone never
// reports enforcement as switched off.
bool any_above_public(const ModelDefinition& m) {
  return std::any_of(m.fields.begin(), m.fields.end(),
                     [](const FieldDef& f) { return level_outside_window(f, true) != 0; });
}

// As the model's author declared it: no policy level, no migration window.
bool declared_above_public(const ModelDefinition& m) {
  // Because policy levels are ignored here, binding a model a second time still compares against
  // its declaration and not against the result of the earlier binding.
  return std::any_of(m.fields.begin(), m.fields.end(),
                     [](const FieldDef& f) { return level_outside_window(f, false) != 0; });
}

// The policy's entry for one field of the model, from the model's run of entries.
const PolicyEntry* entry_for(std::span<const std::pair<const std::string*, const PolicyEntry*>> entries,
                             const std::string& field) {
  for (const auto& [name, entry] : entries)
    if (*name == field) return entry;
  return nullptr;
}

}  // namespace

void resolve_field_classifications(ModelDefinition& model, const ClassificationBinding& binding) {
  model.dialect = binding.dialect;
  // A mode the model already has is kept, including one taken from an earlier binding.
  if (model.pg_type_mode == PgTypeMode::Unset) model.pg_type_mode = binding.pg_type_mode;
  const bool was_classified = declared_above_public(model);
  const bool in_window = binding.migration_window.contains(model.name);
  // The policy is keyed by (model, field): the model's entries are one run of it.
  std::vector<std::pair<const std::string*, const PolicyEntry*>> entries;
  // The empty field name sorts before every real one, so the search lands on the model's first
  // entry. With keys (A, x), (B, a), (B, b), (C, a), model B starts at (B, a) and stops at (C, a).
  // The collected pointers refer into the binding's policy, which must stay unchanged until the
  // loop over the fields is done.
  if (!binding.policy.empty())
    for (auto it = binding.policy.lower_bound({model.name, std::string()});
         it != binding.policy.end() && it->first.first == model.name; ++it)
      entries.emplace_back(&it->first.second, &it->second);
  for (auto& f : model.fields) {
    // Cleared first so that a level from an earlier binding does not survive when the new policy
    // has no entry for the field. A refused entry also leaves it empty, and the declared level or
    // default applies.
    f.policy_classification.reset();
    if (const PolicyEntry* entry = entry_for(entries, f.name)) f.policy_classification = policy_level(f, *entry);
    f.migration_window = in_window;
  }
  // A model whose only field above Public is undeclared counts as 5 before; an acknowledged Public
  // entry makes that 0 and triggers the warning. A model that was all Public beforehand stays
  // quiet.
  if (was_classified && !any_above_public(model))
    obs::emit(obs::Level::Warn, "verided_vantor::connection",
              "vantor.classification.enforcement_disengaged: the deployment classification policy resolved every "
              "field of this model to Public, so classification enforcement is now OFF for it — reads apply no "
              "redaction and the column guard permits every reference. This is the net effect of the acknowledged "
              "lowerings in the policy; if it was not intended, remove the acknowledgment from the fields that are "
              "genuinely sensitive",
              {{"model", model.name}});
}

core::Value mask_field_value(const FieldDef& f, const core::Value& value) {
  // The decision to mask is already taken when this is called, so a field without a usable
  // strategy must not let the raw value through.
  MaskingStrategy s = f.masking.value_or(MaskingStrategy::Redact);
  if (s == MaskingStrategy::None) s = MaskingStrategy::Redact;
  return mask_value(s, value);
}

core::ValueMap mask_record_by_threshold(const ModelDefinition& model, const core::ValueMap& record,
                                        std::uint8_t threshold) {
  // The threshold is the lowest level that gets masked: at 3, a field of level 2 passes and one of
  // level 3 is masked. A threshold of 0 masks every column that names a field.
  core::ValueMap out;
  for (const auto& [key, value] : record) {
    const FieldDef* f = model.find_field(key.view());
    if (f == nullptr) {
      out.insert(key, value);
      continue;
    }
    // Checked before the threshold, so the missing classification is reported even when the value
    // itself is then passed on.
    if (is_fail_closed_default(*f)) warn_fail_closed(model.name, *f);
    if (model::effective_classification(*f) < threshold) {
      out.insert(key, value);
      continue;
    }
    // A null is left out of the type comparison, so it neither warns nor uses up the field's
    // single warning.
    core::Value masked = mask_field_value(*f, value);
    if (!value.is_null() && masked.type_name() != value.type_name())
      warn_type_change(model.name, *f, value.type_name(), masked.type_name());
    out.insert(key, std::move(masked));
  }
  return out;
}

core::ValueMap mask_record_fields(const ModelDefinition& model, const core::ValueMap& record,
                                  std::uint8_t clearance) {
  return mask_record_for_clearance(model, record, clearance);
}

core::ValueMap mask_record_for_clearance(const ModelDefinition& model, core::ValueMap record,
                                         std::uint8_t clearance) {
  // Returning early also keeps the addition below in range: a clearance of 255 plus one would wrap
  // to a threshold of 0 and mask everything.
  if (clearance >= rank(DataClassification::HighlyConfidential)) return record;
  return mask_record_by_threshold(model, record, static_cast<std::uint8_t>(clearance + 1));
}

core::ValueMap mask_aggregate_rows(const core::ValueMap& row, const ModelDefinition& model,
                                   const AggregateAliases& aliases) {
  // Read once per row, so all its columns are judged by the same clearance.
  const std::uint8_t clearance = current_clearance_level();
  auto by_clearance = [&](const FieldDef& f, const core::Value& v) {
    return clearance < model::effective_classification(f) ? mask_field_value(f, v) : v;
  };
  core::ValueMap out;
  for (const auto& [key, value] : row) {
    // A column bearing a field's name is settled here, before the aliases are searched.
    if (const FieldDef* f = model.find_field(key.view())) {
      out.insert(key, f->allow_query_reference ? value : by_clearance(*f, value));
      continue;
    }
    // Stays null for an output tied to no field, which then passes as it is. With the alias
    // (top_pay, salary), salary at level 4 and clearance 3, top_pay is masked even if salary
    // allows query reference.
    const FieldDef* source = nullptr;
    for (const auto& [output, field] : aliases)
      if (output == key.view()) {
        source = model.find_field(field);
        break;
      }
    out.insert(key, source ? by_clearance(*source, value) : value);
  }
  return out;
}

core::ValueMap apply_field_classifications(const core::ValueMap& record, const FieldClassificationMap& fields) {
  const std::uint8_t clearance = current_clearance_level();
  core::ValueMap out;
  for (const auto& [key, value] : record) {
    auto it = fields.find(key.view());
    // A level equal to the clearance is visible. The map's strategy is handed on unchanged,
    // without the fallback to Redact that a field's own masking gets.
    if (it != fields.end() && clearance < rank(it->second.first))
      out.insert(key, mask_value(it->second.second, value));
    else
      out.insert(key, value);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> inert_policy_entries(const ClassificationPolicy& policy,
                                                                      const std::set<std::string>& models) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, entry] : policy)
    if (!models.contains(key.first)) out.push_back(key);
  return out;
}

Result<void, VantorError> check_required_fields(const ModelDefinition& model, const std::vector<std::string>& names) {
  // Stops at the first unknown name: for id, foo, bar on a model with only id, the error carries
  // position 1. It holds a fingerprint in place of the name, and an empty list succeeds.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (model.find_field(names[i]) == nullptr)
      return unexpected(VantorError::RequiredFieldUnavailable{model.name, i, identifier_fingerprint(names[i]),
                                                              RequiredFieldUnavailableReason::UnknownField});
  return {};
}

}  // namespace verided::vantor::classification
