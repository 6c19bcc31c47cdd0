// ModelDefinition and FieldDef: one table of the database framework with its typed fields,
// keys, soft delete, automatic timestamps, tenant and row-classification columns and
// PostgreSQL type mode; the checks a model must pass, the lookups every statement builder
// shares, the per-field SQL pieces that depend on the model (placeholders, select
// expressions, GROUP BY references) and the CREATE TABLE / CREATE INDEX statements.
//
// Names that reach messages about invalid identifiers appear only as
// `identifier_fingerprint`s; a name that is no field of the model is shown as given. A model is a plain value: build it on one thread, then share
// it read-only; every const member is pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "vantor/dialect.hpp"
#include "vantor/error.hpp"
#include "vantor/model/field_type.hpp"

namespace verided::vantor::model {

// How a value is shown to a caller below the field's classification.
enum class MaskingStrategy : std::uint8_t { None, Hash, Redact, LastFour, Encrypt };

// The model's PostgreSQL type mode; only an explicit Native makes typed columns.
enum class PgTypeMode : std::uint8_t { Unset, Native, AnyCompat };

inline constexpr std::string_view kDefaultTenantColumn = "tenant_id";
inline constexpr std::string_view kDefaultClassificationColumn = "classification_level";

struct ForeignKey {
  std::string table;
  std::string column;
  friend bool operator==(const ForeignKey&, const ForeignKey&) = default;
};

struct FieldDef {
  std::string name;
  FieldType field_type = FieldType::Kind::Text;
  std::optional<ForeignKey> references;
  std::optional<core::Value> default_value;  // applied by inserts, never written into DDL
  bool primary_key = false;
  bool nullable = false;
  bool required = false;
  bool soft_delete = false;
  bool auto_managed = false;
  bool unique = false;
  bool index = false;
  bool allow_query_reference = false;
  std::optional<MaskingStrategy> masking;
  std::optional<DataClassification> classification;
  std::optional<DataClassification> policy_classification;  // set when the model is registered
  bool migration_window = false;
  friend bool operator==(const FieldDef&, const FieldDef&) = default;

  static FieldDef make(std::string name, FieldType type) {
    FieldDef f;
    f.name = std::move(name);
    f.field_type = std::move(type);
    return f;
  }
};

// The level a filter guard compares with the clearance: the policy's level when set, else
// the declared one; none when the field has neither.
std::optional<std::uint8_t> declared_level(const FieldDef& field);

// The deployment classification policy: (model, field) -> level, in key order.
struct PolicyEntry {
  DataClassification level = DataClassification::Public;
  bool acknowledge_lowering = false;
};
using ClassificationPolicy = std::map<std::pair<std::string, std::string>, PolicyEntry>;

class ModelDefinition {
 public:
  // The table name is checked first (a valid identifier of at most 63 bytes), then the
  // model name (not empty).
  static Result<ModelDefinition, VantorError> create(std::string name, std::string table);

  std::string name;
  std::string table;
  std::vector<FieldDef> fields;
  std::vector<std::vector<std::string>> unique_constraints;
  std::optional<std::string> tenant_column;
  bool multi_tenant = false;
  std::optional<std::string> classification_column;
  bool row_classified = false;
  bool auto_timestamps_enabled = false;
  bool allow_unscoped_nodes = false;
  Dialect dialect = Dialect::Sqlite;
  PgTypeMode pg_type_mode = PgTypeMode::Unset;
  // Member by member (a default value by core::Value equality).
  friend bool operator==(const ModelDefinition&, const ModelDefinition&) = default;

  // ---- builders ----
  ModelDefinition& add_field(FieldDef field);
  ModelDefinition& soft_delete(bool enabled);
  ModelDefinition& auto_timestamps();
  ModelDefinition& multi_tenant_on(std::string column);
  ModelDefinition& row_classified_on(std::string column);

  // The first failing check, in the fixed order, as ModelDefinition.
  Result<void, VantorError> validate() const;

  // ---- lookups ----
  const FieldDef* find_field(std::string_view field_name) const;
  std::vector<std::string> field_names() const;
  // How a refusal names a field this model does not have: the name as given and the fields
  // the model has, "'titel'; model Post has the fields \"id\", \"title\"".
  std::string unknown_field_text(std::string_view name) const;
  // Neither primary key, nor auto-managed, nor soft-delete marker; in declaration order.
  std::vector<const FieldDef*> writable_fields() const;
  const FieldDef* primary_key_field() const;
  // The primary key's name, or "id" when no field is one.
  std::string_view primary_key_column() const;
  const FieldDef* soft_delete_field() const;
  std::string_view tenant_column_name() const {
    return tenant_column ? std::string_view(*tenant_column) : kDefaultTenantColumn;
  }
  std::string_view classification_column_name() const {
    return classification_column ? std::string_view(*classification_column) : kDefaultClassificationColumn;
  }
  // PostgreSQL with an explicit "native" type mode.
  bool native() const { return dialect == Dialect::Postgres && pg_type_mode == PgTypeMode::Native; }
  // Whether some field's declared level is above Public.
  bool has_classified_fields() const;

  // ---- SQL pieces ----
  Result<std::string, VantorError> quoted_table() const;
  Result<std::string, VantorError> quote(std::string_view identifier) const;
  // "?", or "?::TIMESTAMPTZ" / "?::JSONB" / "?::UUID" for typed columns of a native model.
  std::string_view bind_placeholder(const FieldType& type) const;
  // The placeholder of a column by name ("?" when it is no field).
  std::string_view column_placeholder(std::string_view column) const;
  Result<std::string, VantorError> select_expression(std::string_view column) const;
  Result<std::string, VantorError> select_list() const;
  Result<std::string, VantorError> group_by_reference(std::string_view column) const;
  // The column type a table of this model gives the field. On MySQL an unbounded TEXT
  // cannot be a key, so a text key, unique or indexed column is VARCHAR(255).
  std::string column_type(const FieldDef& field) const;
  // CREATE TABLE, then one CREATE INDEX per indexed field.
  Result<std::vector<std::string>, VantorError> create_table_sql() const;
  // The same statements as the engine class creates them: no companion column beside a
  // provenance field. Names are quoted alike, so both address the same table.
  Result<std::vector<std::string>, VantorError> engine_table_sql() const;

  // ---- scope and policy checks ----
  // A row-classified model refuses a write whose scope carries no classification.
  Result<void, VantorError> check_write_scope(std::optional<std::uint8_t> classification) const;
  Result<void, VantorError> check_deployment_policy(const ClassificationPolicy& policy) const;
  // The fields the classification migration window would disclose in plain text.
  std::vector<std::string> migration_window_fields() const;
  // For a multi-tenant model with a tenant: the tenant written into the record under the
  // tenant column, whose name is returned.
  std::optional<std::string> tenant_binding(core::ValueMap& record, const std::optional<std::string>& tenant) const;
};

// The five-step effective classification of a field (0 Public .. 5): the policy's level,
// else the declared one, else 0 inside the migration window or for a key or automatic
// timestamp, else 0 for the soft-delete marker and 5 for anything else.
std::uint8_t effective_classification(const FieldDef& field);

}  // namespace verided::vantor::model
