// The seven models of the retrieval provenance store (index entries, chunks, embeddings,
// accountability anchors, the two activation streams and the derives-from edges), their
// migration on an engine, and the typed column readers with which the store's reports read
// provenance rows back. Every reader fails closed: a value of the wrong kind is a
// QueryBuild error, never a default.
//
// Definitions are built fresh on every call; everything here is pure apart from
// `migrate_models`, which runs on the caller's runtime. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "vantor/connection/engine.hpp"
#include "vantor/error.hpp"
#include "vantor/express/express.hpp"
#include "vantor/migration/manager.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::vantor::rag_provenance {

using model::ModelDefinition;
using Row = core::ValueMap;

inline constexpr std::string_view kIndexEntry = "IndexEntry";
inline constexpr std::string_view kChunk = "Chunk";
inline constexpr std::string_view kEmbedding = "Embedding";
inline constexpr std::string_view kAccountabilityAnchor = "AccountabilityAnchor";
inline constexpr std::string_view kRagIndexActivationEvent = "RagIndexActivationEvent";
inline constexpr std::string_view kArtifactActivationEvent = "ArtifactActivationEvent";
inline constexpr std::string_view kDerivesFromEdge = "DerivesFromEdge";

ModelDefinition index_entry_model();
ModelDefinition chunk_model();
ModelDefinition embedding_model();
ModelDefinition accountability_anchor_model();
ModelDefinition rag_index_activation_event_model();
ModelDefinition artifact_activation_event_model();
ModelDefinition derives_from_edge_model();

// The seven definitions, IndexEntry first and DerivesFromEdge last: the order tables are
// created in.
std::vector<ModelDefinition> rag_models();

// The migration of the seven models, bound to the engine's classification settings, against
// the live database; a store whose tables exist already fails with the generator's error
// ("no schema differences found").
async::Task<Result<migration::Migration, VantorError>> generate_rag_migration(std::shared_ptr<connection::Engine> engine);
// Generates that migration and applies it, recording it in "_verided_migrations".
async::Task<Result<void, VantorError>> migrate_models(std::shared_ptr<connection::Engine> engine);

// Registers the seven models with the engine, in order; the first refusal stops the walk
// (the models before it stay registered).
Result<void, VantorError> register_rag_models(connection::Engine& engine);

// Adds the seven models to the express instance, in order; the first refusal stops the walk.
// Its create-tables operation then makes them with create-if-absent statements.
Result<void, VantorError> register_on_express(express::VantorExpress& express);

// ---- column readers ----

// "{model}: activation-overlap key column `{column}` expected a non-null string, got {cell}".
Result<std::string, VantorError> activation_key_column(const Row& row, std::string_view column,
                                                       std::string_view model_name);
// The agent of an activation row: none for a null or missing `agent_id` (the main agent at
// session grain). Any other kind is refused naming only its kind, never the value.
Result<std::optional<std::string>, VantorError> activation_agent_id(const Row& row, std::string_view context);
// "IndexEntry: column `{}` expected a string or null, got {}".
Result<std::optional<std::string>, VantorError> index_entry_optional_text(const Row& row, std::string_view column);
// "IndexEntry: column `{}` expected a string, got {}".
Result<std::string, VantorError> index_entry_text(const Row& row, std::string_view column);
// "{model}: column `{}` expected a non-null string, got {cell}".
Result<std::string, VantorError> row_text(const Row& row, std::string_view column, std::string_view model_name);
// "{model}: column `{}` expected a string or null, got {value}".
Result<std::optional<std::string>, VantorError> row_optional_text(const Row& row, std::string_view column,
                                                                  std::string_view model_name);
// "{label}: column `{}` expected a string, got {cell}".
Result<std::string, VantorError> text_column(const Row& row, std::string_view column, std::string_view label);

// The debug form of a looked-up cell: "None" when absent, else "Some(<debug>)".
std::string cell_debug(const core::Value* cell);

}  // namespace verided::vantor::rag_provenance
