// Field classification: the one rule that gives a field its effective classification, the
// binding of a model's fields to the deployment classification policy, and every way the
// framework masks values a caller may not see (records, grouped aggregate rows, explicit
// field maps). Transactions, aggregates, the express API and the generated nodes all mask
// through these functions.
//
// Levels are DataClassification ranks, 0 (Public) to 5 (HighlyConfidential). Pure
// functions apart from two once-per-field warnings, whose process-wide sets of warned
// keys are locked only while a key is looked up and added; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "vantor/classification/masking.hpp"
#include "vantor/error.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::vantor::classification {

using model::ClassificationPolicy;
using model::FieldDef;
using model::ModelDefinition;
using model::PolicyEntry;

// What binding a model to an engine takes from the engine.
struct ClassificationBinding {
  Dialect dialect = Dialect::Sqlite;
  model::PgTypeMode pg_type_mode = model::PgTypeMode::Unset;
  ClassificationPolicy policy;
  std::set<std::string> migration_window;  // model names
};

// Binds the model to the engine: its dialect, its PostgreSQL type mode when it has none of
// its own, and for each field its policy level (kept only at or above its floor,
// unless the entry acknowledges lowering; the primary key and auto-managed fields without
// a declared level take it unchanged) and the migration-window flag. Warns once per call
// when a model that had a field above Public has none after binding.
void resolve_field_classifications(ModelDefinition& model, const ClassificationBinding& binding);

// A field's effective level is model::effective_classification, the one rule: the policy
// level, the declared level, Public in the migration window, Public for the primary key,
// auto-managed fields and the soft-delete marker, else HighlyConfidential (fail-closed).

// The field's masking of a value: its strategy, where none and an absent strategy both
// count as Redact.
core::Value mask_field_value(const FieldDef& field, const core::Value& value);

// Every entry whose field's effective level is at or above the threshold is masked by its
// field; keys naming no field pass. Warns once per model and field for a fail-closed
// default and for a masked value whose type changed.
core::ValueMap mask_record_by_threshold(const ModelDefinition& model, const core::ValueMap& record,
                                        std::uint8_t threshold);
// Clearance HighlyConfidential returns the record unchanged; otherwise masks by threshold
// clearance + 1.
core::ValueMap mask_record_fields(const ModelDefinition& model, const core::ValueMap& record,
                                  std::uint8_t clearance);
// The read paths' adapter: the same columns, masked for the clearance.
core::ValueMap mask_record_for_clearance(const ModelDefinition& model, core::ValueMap record,
                                         std::uint8_t clearance);

// (output column, source field) of an aggregate expression whose output is not a field.
using AggregateAliases = std::vector<std::pair<std::string, std::string>>;
// A grouped row masked for the calling thread's clearance: a field column unless it
// allows query reference, an alias of a field always by the clearance.
core::ValueMap mask_aggregate_rows(const core::ValueMap& row, const ModelDefinition& model,
                                   const AggregateAliases& aliases);

// Masks by an explicit map of field name to (level, strategy) for the calling thread's
// clearance; a None strategy leaves the value. No warnings.
using FieldClassificationMap = std::map<std::string, std::pair<DataClassification, MaskingStrategy>, std::less<>>;
core::ValueMap apply_field_classifications(const core::ValueMap& record, const FieldClassificationMap& fields);

// The policy keys whose model is none of the registered models, in key order.
std::vector<std::pair<std::string, std::string>> inert_policy_entries(const ClassificationPolicy& policy,
                                                                      const std::set<std::string>& models);

// The first required name that is no field of the model fails with
// RequiredFieldUnavailable (its position and fingerprint, reason UnknownField).
Result<void, VantorError> check_required_fields(const ModelDefinition& model, const std::vector<std::string>& names);

}  // namespace verided::vantor::classification
