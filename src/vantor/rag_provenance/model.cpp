/*
 * Defines the tables of the provenance store as compact column lists, offers them to a migration,
 * an engine or an express instance, and reads typed text back out of rows. Each definition goes
 * through `build`, which checks names, adds the fields and sets the tenant column; a bad
 * definition ends the process, while database and row problems come back as errors. For a
 * migration the definitions are first resolved against the engine's classification binding, then
 * turned into a migration, then applied. The column readers share no state and differ mainly in
 * whether null is accepted and in how the error is worded.
 */
#include "vantor/rag_provenance/model.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "vantor/query/statement.hpp"
#include "vantor/classification/field_rules.hpp"
#include "vantor/migration/manager.hpp"
#include "vantor/model/sql_identifier.hpp"

namespace verided::vantor::rag_provenance {

namespace {

using model::FieldDef;
using model::FieldType;
using Kind = FieldType::Kind;

// A column has exactly one of these roles, so contradictory pairs such as nullable and required
// cannot be written in a column list. `field_of` turns the role into field flags.
enum class Flags { PrimaryKey, Required, RequiredIndexed, Nullable };

// The name is only a view, which suits the string literals used below; `field_of` copies it, so a
// finished definition does not depend on this struct.
struct Column {
  std::string_view name;
  FieldType type;
  Flags flags;
};

// Ends the process instead of returning an error. The definitions are constants in this code, so a
// refusal is a coding mistake, and the model functions can return a plain definition with no error
// path.
[[noreturn]] void abort_defect(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

void check_field_name(std::string_view name) {
  if (!model::is_valid_sql_identifier(name)) abort_defect(model::named_identifier_refusal("field name", name));
}

// Checks the form of the name only; that it is one of the model's own columns is up to whoever
// writes the list. The message carries the identifier's fingerprint and not the name itself.
void check_unique_column(std::string_view column) {
  if (model::is_valid_sql_identifier(column)) return;
  abort_defect(fmt::format("unique_constraint column must be a valid SQL identifier ({})",
                           model::identifier_fingerprint(column)));
}

FieldDef field_of(const Column& c) {
  check_field_name(c.name);
  FieldDef f = FieldDef::make(std::string(c.name), c.type);
  // Public is just the starting value set here; `generate_rag_migration` runs the classification
  // rules over the fields before it uses them.
  f.classification = DataClassification::Public;
  switch (c.flags) {
    // A primary key is also marked required, so lists do not have to say both.
    case Flags::PrimaryKey: f.primary_key = true; f.required = true; break;
    case Flags::Required: f.required = true; break;
    case Flags::RequiredIndexed: f.required = true; f.index = true; break;
    case Flags::Nullable: f.nullable = true; break;
  }
  return f;
}

// An empty `unique` list means no unique constraint. A refused model or table name aborts, as a
// refused column name does.
ModelDefinition build(std::string_view name, std::string_view table, std::initializer_list<Column> columns,
                      std::vector<std::string> unique = {}) {
  auto m = ModelDefinition::create(std::string(name), std::string(table));
  if (!m) abort_defect(m.error().to_string());
  for (const Column& c : columns) m->add_field(field_of(c));
  if (!unique.empty()) {
    for (const auto& column : unique) check_unique_column(column);
    // The list is pushed as one constraint, so the combination of its columns must be unique, not
    // each column alone. The names are checked first because the list is moved away here.
    m->unique_constraints.push_back(std::move(unique));
  }
  // This refers to the column by name, so each column list has to contain `kTenant`.
  m->multi_tenant_on("tenant_id");
  m->auto_timestamps();
  // `m` is a result holding the definition, so the explicit move avoids copying the whole
  // definition on return.
  return std::move(*m);
}

// Shared by all the lists so that the tenant column has the same type, is required and is indexed
// in each table.
const Column kTenant{"tenant_id", Kind::Text, Flags::RequiredIndexed};


}  // namespace

// `embedding_ref` and `framework_tag` are the nullable columns, which `index_entry_optional_text`
// can read as none; `index_entry_text` would refuse a null in them.
ModelDefinition index_entry_model() {
  return build(kIndexEntry, "rag_index_entries",
               {{"id", Kind::Text, Flags::PrimaryKey},
                {"description", Kind::Text, Flags::Required},
                {"chunk_refs", Kind::Json, Flags::Required},
                {"accountability_anchors", Kind::Json, Flags::Required},
                {"embedding_ref", Kind::Text, Flags::Nullable},
                {"coverage_status", Kind::Text, Flags::Required},
                {"classification", Kind::Text, Flags::Required},
                {"owning_level", Kind::Text, Flags::Required},
                {"cascade_scope", Kind::Text, Flags::Required},
                {"distill_session", Kind::Text, Flags::Required},
                {"framework_tag", Kind::Text, Flags::Nullable},
                kTenant});
}

ModelDefinition chunk_model() {
  return build(kChunk, "rag_chunks",
               {{"id", Kind::Text, Flags::PrimaryKey},
                {"content", Kind::Text, Flags::Required},
                {"source_ref", Kind::Json, Flags::Required},
                {"index_key", Kind::Text, Flags::RequiredIndexed},
                {"accountability_anchors", Kind::Json, Flags::Required},
                {"sensitivity", Kind::Text, Flags::Required},
                {"embedding_ref", Kind::Text, Flags::Nullable},
                kTenant});
}

// Only `target_id` and the tenant are indexed, so a lookup by `target_kind` alone gets no index
// from this definition.
ModelDefinition embedding_model() {
  return build(kEmbedding, "rag_embeddings",
               {{"id", Kind::Text, Flags::PrimaryKey},
                {"vector", FieldType::vector(0), Flags::Required},
                {"target_kind", Kind::Text, Flags::Required},
                {"target_id", Kind::Text, Flags::RequiredIndexed},
                {"model", Kind::Text, Flags::Required},
                {"space", Kind::Text, Flags::Required},
                kTenant});
}

// `anchor` is indexed but not unique, so the definition lets one tenant hold several rows with the
// same anchor under different ids.
ModelDefinition accountability_anchor_model() {
  return build(kAccountabilityAnchor, "rag_accountability_anchors",
               {{"id", Kind::Text, Flags::PrimaryKey},
                {"anchor", Kind::Text, Flags::RequiredIndexed},
                {"chunk_refs", Kind::Json, Flags::Required},
                {"origin", Kind::Text, Flags::Required},
                kTenant});
}

// `incorporated` has three states: true, false, and null when no value was recorded. Here
// `agent_id` is required, unlike in the artifact activation events.
ModelDefinition rag_index_activation_event_model() {
  return build(kRagIndexActivationEvent, "rag_index_activation_events",
               {{"id", Kind::Uuid, Flags::PrimaryKey},
                {"index_key", Kind::Text, Flags::RequiredIndexed},
                {"agent_id", Kind::Text, Flags::Required},
                {"session_id", Kind::Text, Flags::RequiredIndexed},
                {"timestamp", Kind::Timestamp, Flags::Required},
                {"incorporated", Kind::Boolean, Flags::Nullable},
                kTenant});
}

ModelDefinition artifact_activation_event_model() {
  return build(kArtifactActivationEvent, "rag_artifact_activation_events",
               {{"id", Kind::Uuid, Flags::PrimaryKey},
                {"artifact_type", Kind::Text, Flags::Required},
                {"artifact_id", Kind::Text, Flags::Required},
                {"agent_id", Kind::Text, Flags::Nullable},
                {"session_id", Kind::Text, Flags::RequiredIndexed},
                {"timestamp", Kind::Timestamp, Flags::Required},
                {"activation_schema_version", Kind::Integer, Flags::Required},
                {"event_type", Kind::Text, Flags::Required},
                {"lifecycle_moment", Kind::Text, Flags::Required},
                {"observation_tier", Kind::Text, Flags::Required},
                {"producer", Kind::Text, Flags::Required},
                {"source_file", Kind::Text, Flags::RequiredIndexed},
                {"source_line", Kind::Integer, Flags::Required},
                kTenant},
               {"tenant_id", "source_file", "source_line"});
}

// Both ends are indexed because edges are queried in either direction, by `artifact` or by
// `endpoint`. `emitted_by` is nullable to match the optional member of the edge struct.
ModelDefinition derives_from_edge_model() {
  return build(kDerivesFromEdge, "rag_derives_from_edges",
               {{"id", Kind::Text, Flags::PrimaryKey},
                {"artifact", Kind::Text, Flags::RequiredIndexed},
                {"endpoint", Kind::Text, Flags::RequiredIndexed},
                {"emitted_by", Kind::Text, Flags::Nullable},
                kTenant});
}

// Migration and both registration functions take their models from here, so a new model must be
// added to this list to reach them. The reserved size is only a capacity hint.
std::vector<ModelDefinition> rag_models() {
  std::vector<ModelDefinition> models;
  models.reserve(7);
  models.push_back(index_entry_model());
  models.push_back(chunk_model());
  models.push_back(embedding_model());
  models.push_back(accountability_anchor_model());
  models.push_back(rag_index_activation_event_model());
  models.push_back(artifact_activation_event_model());
  models.push_back(derives_from_edge_model());
  return models;
}

// The engine is taken as a shared pointer by value, so the coroutine frame keeps it alive across
// suspension.
async::Task<Result<migration::Migration, VantorError>> generate_rag_migration(std::shared_ptr<connection::Engine> engine) {
  const auto binding = engine->models().binding();
  std::vector<ModelDefinition> resolved = rag_models();
  // Resolution changes the definitions in place and must come before generation; otherwise the
  // migration would be built from the Public value that `field_of` gave each field.
  for (auto& m : resolved) classification::resolve_field_classifications(m, binding);
  auto generating = migration::generate_migration(engine->raw_target(), std::move(resolved));
  co_return co_await std::move(generating);
}

// No call here registers the models with the engine; that is the separate job of
// `register_rag_models`.
async::Task<Result<void, VantorError>> migrate_models(std::shared_ptr<connection::Engine> engine) {
  // The pointer is copied, not moved, because the engine is needed again for the apply step. If
  // generation fails, its error is returned and nothing is applied.
  auto generating = generate_rag_migration(engine);
  VERIDED_CO_TRY(generated, co_await std::move(generating));
  auto applying = migration::apply(engine->raw_target(), std::move(*generated));
  co_return co_await std::move(applying);
}

Result<void, VantorError> register_rag_models(connection::Engine& engine) {
  // The temporary vector lives until the loop ends, so its definitions can be moved out one by
  // one.
  for (auto& m : rag_models())
    if (auto ok = engine.models().register_model(std::move(m)); !ok) return ok;
  return {};
}

Result<void, VantorError> register_on_express(express::VantorExpress& express) {
  // Only the error of a refused model is passed on; whatever `add_model` returns on success is
  // dropped.
  for (auto& m : rag_models())
    if (auto added = express.add_model(std::move(m)); !added) return std::unexpected(std::move(added.error()));
  return {};
}

// ---- column readers ----

std::string cell_debug(const core::Value* cell) {
  // A stored null is still a present cell and prints inside "Some(...)", so an error message tells
  // a null value from a column that is missing from the row.
  return cell ? core::text_forms::some_debug(cell->debug()) : std::string("None");
}

Result<std::string, VantorError> activation_key_column(const Row& row, std::string_view column,
                                                       std::string_view model_name) {
  const core::Value* cell = row.find(column);
  // Missing, null and non-string cells are all refused, while an empty string passes. The text is
  // copied, so the result does not depend on the row staying alive.
  if (cell && cell->is_string()) return cell->as_string().str();
  return std::unexpected(query::build_error(fmt::format(
      "{}: activation-overlap key column `{}` expected a non-null string, got {}", model_name, column, cell_debug(cell))));
}

// A missing column and a null give the same empty result, so a row selected without `agent_id`
// looks like one from the main agent.
Result<std::optional<std::string>, VantorError> activation_agent_id(const Row& row, std::string_view context) {
  const core::Value* cell = row.find("agent_id");
  if (!cell || cell->is_null()) return std::optional<std::string>();
  if (cell->is_string()) return std::optional<std::string>(cell->as_string().str());
  // The message uses the type name instead of `cell_debug`, because the debug form would put an
  // agent's identity into the error text.
  return std::unexpected(query::build_error(fmt::format(
      "{}: agent_id expected a string or null (null = main agent / session-grain, not a distinct agent), got <{}> "
      "(value elided \u2014 agent identity)",
      context, cell->type_name())));
}

Result<std::optional<std::string>, VantorError> row_optional_text(const Row& row, std::string_view column,
                                                                  std::string_view model_name) {
  const core::Value* cell = row.find(column);
  if (!cell || cell->is_null()) return std::optional<std::string>();
  if (cell->is_string()) return std::optional<std::string>(cell->as_string().str());
  // The cell is known to be present here, so its debug form is printed directly, without the
  // "Some(...)" that `cell_debug` adds.
  return std::unexpected(query::build_error(
      fmt::format("{}: column `{}` expected a string or null, got {}", model_name, column, cell->debug())));
}

// Accepts the same cells as `activation_key_column` and `text_column`; only the wording of the
// refusal differs, so merging them would change error texts.
Result<std::string, VantorError> row_text(const Row& row, std::string_view column, std::string_view model_name) {
  const core::Value* cell = row.find(column);
  if (cell && cell->is_string()) return cell->as_string().str();
  return std::unexpected(query::build_error(
      fmt::format("{}: column `{}` expected a non-null string, got {}", model_name, column, cell_debug(cell))));
}

// The label is free text for the start of the message and need not be a model name.
Result<std::string, VantorError> text_column(const Row& row, std::string_view column, std::string_view label) {
  const core::Value* cell = row.find(column);
  if (cell && cell->is_string()) return cell->as_string().str();
  return std::unexpected(
      query::build_error(fmt::format("{}: column `{}` expected a string, got {}", label, column, cell_debug(cell))));
}

Result<std::optional<std::string>, VantorError> index_entry_optional_text(const Row& row, std::string_view column) {
  return row_optional_text(row, column, kIndexEntry);
}

// Goes through `text_column` and not `row_text`, so the refusal says "expected a string" without
// "non-null".
Result<std::string, VantorError> index_entry_text(const Row& row, std::string_view column) {
  return text_column(row, column, kIndexEntry);
}

}  // namespace verided::vantor::rag_provenance
