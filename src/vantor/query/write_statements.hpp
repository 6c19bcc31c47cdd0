// The statements that write rows of a model: insert, insert-or-ignore, upsert with its
// per-dialect conflict clause, multi-row insert, delete by keys and delete by filter (each
// delete as an UPDATE of the soft-delete column when the model has one), and the pieces
// that keep a write inside its tenant: the tenant in the written record, the key record
// of a single-row write, the tenant conjunct, and the two checks that refuse a guard or a
// strip that disagrees with the tenant actually carried. Beside them, InsertPlan: the
// insert of a model fixed for one shape of record, for a run of inserts of that shape.
//
// Pure functions of their arguments and the clock (automatic timestamps); any thread. An
// InsertPlan is a plain value, read-only once built.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/result_try.hpp"
#include "core/value.hpp"
#include "vantor/error.hpp"
#include "vantor/model/model_definition.hpp"
#include "vantor/query/filter.hpp"
#include "vantor/query/statement.hpp"
#include "vantor/query/value_rules.hpp"

namespace verided::vantor::query {

using Record = core::ValueMap;

Result<BuiltStatement, VantorError> build_insert_sql(const ModelDefinition& model, const Record& record,
                                                     const std::optional<std::string>& caller_handled = {});
struct PlannedInsert;

// The INSERT of a model for one shape of record: the keys it has, in its order, and
// whether its primary key is there and not null. The text and hints are those of the
// record it was built from; per column it keeps where the value comes from (the record,
// the field's default, the zero of the field's type, the clock), so that a record of the
// same shape gets its values with the checks and conversions build_insert_sql applies,
// and the same text, values and hints as build_insert_sql gives it. A record of another
// shape is not this plan's: build_insert_sql or a new plan takes it.
class InsertPlan {
 public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  // Where a column takes its value: for Key and Record the record's entry at `entry`, for
  // Record, Default and Zero the model's field at `field` (for Key too, kNone when the
  // key is no field). `as_given`: a record's value that plainly fits the field (or a key
  // that is no field) is bound as it is (value_rules' plainly_fits); any other value of the
  // column is checked and converted. `hint`: the cast hint of its value.
  struct Column {
    enum class Source : std::uint8_t { Key, Record, Default, Zero, CreatedAt, UpdatedAt };
    Source source;
    std::uint32_t field = kNone;
    std::uint32_t entry = kNone;
    bool as_given = false;
    std::uint8_t hint = 0;
  };

  // The INSERT of the record exactly as build_insert_sql builds it (the same failures),
  // with the plan of the record's shape.
  static Result<PlannedInsert, VantorError> build(const ModelDefinition& model, const Record& record);

  // Whether the record has the shape the plan was built for.
  bool fits(const Record& record) const;
  // Each value of the record's INSERT in column order, as `sink(value, hint)`; the
  // failure build_insert_sql would give the record (a vector value's check) ends it.
  // REQUIRES: fits(record), and `model` equal to the model the plan was built from.
  template <class Sink>
  Result<void, VantorError> write_values(const ModelDefinition& model, const Record& record, Sink&& sink) const {
    core::Value made;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const Column& column = columns_[i];
      if (column.as_given) {
        const core::Value& given = record.entries()[column.entry].second;
        if (column.field == kNone || plainly_fits(model.fields[column.field].field_type.effective_kind(), given)) {
          sink(given, column.hint);
          continue;
        }
      }
      VERIDED_TRY(value, value_at(model, column, record, made));
      sink(**value, column.hint);
    }
    return {};
  }
  std::size_t size() const { return columns_.size(); }
  std::vector<std::uint8_t> hints() const;

 private:
  // The value of a column: in the record or the model, or `made` for one made for it.
  static Result<const core::Value*, VantorError> value_at(const ModelDefinition& model, const Column& column,
                                                          const Record& record, core::Value& made);

  std::vector<core::SharedText> keys_;
  std::uint32_t key_entry_ = kNone;  // the primary key's entry in the record
  std::vector<Column> columns_;
};

struct PlannedInsert {
  BuiltStatement statement;
  InsertPlan plan;
};

// The insert made conflict-tolerant: INSERT IGNORE on MySQL, ON CONFLICT DO NOTHING elsewhere.
Result<BuiltStatement, VantorError> build_insert_ignore_sql(const ModelDefinition& model, const Record& record);
// With `clearance` on a row-classified model, a conflicting row classified above the
// clearance (or unclassified) is left as it is: the conflict clause changes only rows the
// caller may see.
Result<BuiltStatement, VantorError> build_upsert_sql(const ModelDefinition& model, const Record& record,
                                                     const std::optional<std::string>& guard_column = {},
                                                     const std::optional<std::string>& caller_handled = {},
                                                     std::optional<std::uint8_t> clearance = {});
Result<BuiltStatement, VantorError> build_bulk_insert_sql(const ModelDefinition& model,
                                                          const std::vector<core::Value>& items,
                                                          const std::optional<std::string>& caller_handled = {});
Result<BuiltStatement, VantorError> build_bulk_delete_sql(const ModelDefinition& model,
                                                          const std::vector<core::Value>& keys);
Result<BuiltStatement, VantorError> build_delete_by_filter_sql(const ModelDefinition& model,
                                                               const core::Value& filter);
// "UPDATE t SET <soft-delete marker> = now[, updated_at = now]" and its bound times: the
// head of every soft delete, before its WHERE.
Result<BuiltStatement, VantorError> soft_delete_head(const ModelDefinition& model, const model::FieldDef& marker);

// The row-classification column of a conflicting row and the caller's clearance: the
// conflict clause changes the row only when its level is at most the clearance.
struct ClearanceBound {
  std::string column;
  std::uint8_t clearance = 0;
};

// The conflict clause of an upsert. On MySQL, where ON DUPLICATE KEY fires for any unique
// key, a guarded clause changes a row only when both its guard column and its key equal
// the inserted ones. A bound leaves a row above the clearance unchanged.
Result<std::string, VantorError> upsert_conflict_clause(Dialect dialect, std::string_view table,
                                                        std::string_view primary_key,
                                                        const std::vector<std::string>& update_columns,
                                                        const std::optional<std::string>& guard_column,
                                                        const std::optional<ClearanceBound>& bound = {});
std::string insert_ignore_rewrite(Dialect dialect, std::string_view insert_sql);
void strip_tenant_columns(std::vector<std::string>& update_columns, const ModelDefinition& model,
                          const std::optional<std::string>& guard_column);
void strip_classification_column(std::vector<std::string>& update_columns, const ModelDefinition& model);

// A new record of the key column (and, multi-tenant with a tenant, the tenant column) and
// the tenant column's name when it was added.
std::pair<Record, std::optional<std::string>> inject_tenant_into_record(const ModelDefinition& model,
                                                                        std::string_view key_column,
                                                                        const core::Value& key,
                                                                        const std::optional<std::string>& tenant);
// "<clause> AND <tenant column> = ?" with the tenant bound last, for a multi-tenant model.
Result<WhereClause, VantorError> append_tenant_conjunct(const ModelDefinition& model, WhereClause clause,
                                                        const std::optional<std::string>& tenant);
// A guard column, written into the statement as an identifier, is refused unless it is a
// valid identifier of at most 63 bytes; no guard passes.
Result<void, VantorError> check_tenant_guard(const ModelDefinition& model, const std::optional<std::string>& guard);
Result<std::optional<std::string>, VantorError> check_upsert_guard_merge(
    const ModelDefinition& model, const std::optional<std::string>& merged_column);
Result<std::optional<std::string>, VantorError> check_update_predicate_strip(
    const ModelDefinition& model, const std::optional<std::string>& predicate_column);

// The Public fields a patch names, and the number of its other entries.
std::pair<std::vector<std::string>, std::size_t> classified_fields_in_patch(const ModelDefinition& model,
                                                                            const Record& patch);

// The bind hint of a value written to the field (none for a key that is no field).
std::uint8_t field_hint(const model::FieldDef* field);

}  // namespace verided::vantor::query
