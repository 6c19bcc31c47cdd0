// The statements of the express operations that the query layer does not build (update
// by key, restore, insert with its returned key) and the key rules
// every by-key operation shares: coercion of the key to the key column's type, the
// record-id text of write events and the record text of read-cache keys, and the scope
// proof each statement gives before it runs.
//
// Pure functions of their arguments and the clock (timestamps); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "vantor/error.hpp"
#include "vantor/model/model_definition.hpp"
#include "vantor/query/filter.hpp"
#include "vantor/query/statement.hpp"
#include "vantor/tenancy/tenant_scope.hpp"

namespace verided::vantor::express {

using model::ModelDefinition;
using query::BuiltStatement;

// The key as the key column's type: an integer for a Text key becomes its decimal text, a
// text for an Integer key is parsed as a signed 64-bit decimal; an integer for a Uuid key
// is refused.
Result<core::Value, VantorError> coerce_primary_key(const ModelDefinition& model, const core::Value& key);
// The same without a copy: `key` itself when it is of the column's type already, else `made`
// holding it converted.
Result<const core::Value*, VantorError> coerce_primary_key_in(const ModelDefinition& model, const core::Value& key,
                                                             core::Value& made);

// The record text of a cache key: an integer's digits, a Public key's text (any other kind
// in its JSON text), a classified key as its whole SHA-256 digest (two keys never share
// it, the key is never shown).
std::string cache_record_text(const ModelDefinition& model, const core::Value& key);

// The update of one row by key: the query layer's statement with the key (and tenant)
// as its identity, and on a soft-delete model "<marker> IS NULL" so that a deleted row is
// left alone.
Result<BuiltStatement, VantorError> build_update_by_key(const ModelDefinition& model, const core::Value& key,
                                                        const core::ValueMap& patch,
                                                        const std::optional<std::string>& tenant);

// "UPDATE t SET <marker> = NULL[, updated_at = ?] WHERE <key> = ? AND <marker> IS NOT NULL".
Result<BuiltStatement, VantorError> build_restore_sql(const ModelDefinition& model, const core::Value& key);

// The insert with " RETURNING <key>" on PostgreSQL and SQLite, which names the key of the
// row this statement wrote (never a sequence a trigger advanced, never a rowid).
Result<std::string, VantorError> returning_clause(const ModelDefinition& model);

// The tenant read scope of an express read: none without a tenant id, whatever the model;
// otherwise the model's tenant column ("tenant_id" when it names none) equal to the id as
// given, untrimmed. No tenant policy is applied here: the calling operation refuses a
// missing or blank tenant of a multi-tenant model before it asks.
Result<std::optional<tenant_scope::ReadScope>, VantorError> tenant_condition(
    const ModelDefinition& model, const std::optional<std::string>& tenant_id);

// Appends " AND <tenant> = ?" for a multi-tenant model and binds the tenant last.
Result<BuiltStatement, VantorError> with_tenant(const ModelDefinition& model, BuiltStatement statement,
                                                const std::optional<std::string>& tenant);

}  // namespace verided::vantor::express
