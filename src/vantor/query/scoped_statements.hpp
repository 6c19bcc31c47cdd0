// The statements of the row operations that address rows by key or count them: the
// UPDATE of a patch over an identity record (never re-assigning the tenant or the row
// classification), the delete of one row by key (an UPDATE of the soft-delete marker when
// the model has one) and the COUNT over a filter document. Callers add the tenant
// conjunct and the row-classification predicate afterwards.
//
// Pure functions of their arguments and the clock (timestamps); the filter guard reads
// the calling thread's caller clearance. Any thread.
#pragma once

#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/value.hpp"
#include "vantor/error.hpp"
#include "vantor/model/model_definition.hpp"
#include "vantor/query/statement.hpp"

namespace verided::vantor::query {

// What an update does with a patch entry for the row-classification column: a write to
// one row refuses it (the caller asked for something the row will not get); a write to
// every row matching a filter leaves the column out, so no matching row moves.
enum class ClassificationInPatch { Refuse, Strip };

// "UPDATE t SET ... WHERE ..." from the identity record's equalities and the patch: the
// patch's tenant column (and `guard_column`) is stripped; the classification column of a
// row-classified model is refused or stripped as `classification` says; an unknown or
// unwritable key is refused; "updated_at" is set on a model with automatic timestamps.
// Hints: the fields' for the SET values, none for the conditions.
Result<BuiltStatement, VantorError> build_update_sql(const model::ModelDefinition& model, const core::Value& identity,
                                                     const core::Value& patch,
                                                     const std::optional<std::string>& guard_column = {},
                                                     ClassificationInPatch classification = ClassificationInPatch::Refuse);

// "DELETE FROM t WHERE pk = ?", or with a soft-delete column
// "UPDATE t SET marker = ?[, updated_at = ?] WHERE pk = ? AND marker IS NULL".
struct DeleteStatement {
  BuiltStatement statement;
  bool soft = false;
};
Result<DeleteStatement, VantorError> build_delete_by_pk_sql(const model::ModelDefinition& model,
                                                            const core::Value& key);

// "SELECT COUNT(*) as count FROM t [WHERE ...]" over the filter document, soft-deleted
// rows left out unless asked for.
Result<BuiltStatement, VantorError> build_count_sql(const model::ModelDefinition& model,
                                                    const std::optional<core::Value>& filter, bool include_deleted);

}  // namespace verided::vantor::query
