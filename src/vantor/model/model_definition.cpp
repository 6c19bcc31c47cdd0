/*
 * Builds the definition of one table, checks it, and renders it as SQL fragments and CREATE
 * statements for the model's dialect. The builders edit the field list and flags in place and
 * return the model for chaining; problems such as a missing key or an absent tenant column surface
 * in validate(), so it belongs after the last builder call. Lookups scan the field list in
 * declaration order, and the SQL methods combine them with the quoting functions, passing a
 * quoting error up instead of returning partial text. Classification helpers turn a field's flags
 * and levels into one number, which the deployment policy check compares with the configured
 * level.
 */
#include "vantor/model/model_definition.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "vantor/model/sql_identifier.hpp"

namespace verided::vantor::model {

namespace {

using Kind = FieldType::Kind;

VantorError definition_error(std::string text) { return VantorError::ModelDefinition{std::move(text)}; }

// Levels are compared as plain numbers throughout, so the enumerators' numeric order is their
// order of sensitivity.
std::uint8_t rank(DataClassification level) { return static_cast<std::uint8_t>(level); }

// The field keeps the default nullable = false, so a timestamp added this way becomes NOT NULL
// unless the caller changes it, as soft_delete() does for its marker.
FieldDef timestamp_field(std::string name) {
  FieldDef f = FieldDef::make(std::move(name), Kind::Timestamp);
  return f;
}

// Membership counts as being indexed when column_type() picks a MySQL type, because a composite
// UNIQUE clause makes its columns part of a key.
bool in_unique_group(const ModelDefinition& m, std::string_view column) {
  for (const auto& group : m.unique_constraints)
    if (std::find(group.begin(), group.end(), column) != group.end()) return true;
  return false;
}

// "invalid <what> name (<fingerprint>) (must match ...)": the name itself never appears.
VantorError invalid_name(std::string_view what, std::string_view name) {
  return definition_error(fmt::format("invalid {} name ({}) (must match [a-zA-Z_][a-zA-Z0-9_]*)", what,
                                      identifier_fingerprint(name)));
}

// Runs first in validate(), so the later checks, which put model and field names into their
// messages as given, handle names that already passed the identifier rule.
Result<void, VantorError> check_identifier_names(const ModelDefinition& m) {
  if (!is_sql_identifier(m.name)) return std::unexpected(invalid_name("model", m.name));
  if (!is_sql_identifier(m.table)) return std::unexpected(invalid_name("table", m.table));
  if (m.fields.empty()) return std::unexpected(definition_error("model has no fields"));
  for (const auto& f : m.fields)
    if (!is_sql_identifier(f.name)) return std::unexpected(invalid_name("field", f.name));
  return {};
}

// Counting is needed because primary_key_field() and soft_delete_field() return the first match: a
// second flagged field would otherwise be ignored silently.
Result<void, VantorError> check_keys(const ModelDefinition& m) {
  const auto keys = std::count_if(m.fields.begin(), m.fields.end(), [](const FieldDef& f) { return f.primary_key; });
  if (keys == 0) return std::unexpected(definition_error("model must have a primary key field"));
  if (keys > 1) return std::unexpected(definition_error("model must have exactly one primary key"));
  const auto markers =
      std::count_if(m.fields.begin(), m.fields.end(), [](const FieldDef& f) { return f.soft_delete; });
  if (markers > 1) return std::unexpected(definition_error("model must have at most one soft-delete column"));
  return {};
}

// The comparison with the primary key relies on check_keys() having run: without a key,
// primary_key_column() falls back to "id" and an ordinary field of that name would be refused.
Result<void, VantorError> check_tenant_column(const ModelDefinition& m) {
  if (!m.multi_tenant) return {};
  const std::string_view c = m.tenant_column_name();
  if (!m.find_field(c))
    return std::unexpected(definition_error(
        fmt::format("model {0} declares tenant column {1} but has no such field; declare it with .field({1}, ...) "
                    "or correct the name passed to .multi_tenant_on()",
                    m.name, c)));
  if (c == m.primary_key_column())
    return std::unexpected(definition_error(
        fmt::format("model {} names its primary key {} as the tenant column; the tenant discriminator must be a "
                    "separate field, or every row is its own tenant",
                    m.name, c)));
  return {};
}

Result<void, VantorError> check_classification_column(const ModelDefinition& m) {
  if (!m.row_classified) return {};
  const std::string_view r = m.classification_column_name();
  const FieldDef* field = m.find_field(r);
  if (!field)
    return std::unexpected(definition_error(
        fmt::format("model {0} declares row classification column {1} but has no such field; declare it with "
                    "model.field({1}, FieldType.integer()) or correct the name passed to row_classified_on()",
                    m.name, r)));
  if (r == m.primary_key_column())
    return std::unexpected(definition_error(
        fmt::format("model {} names its primary key {} as the row classification column; the classification level "
                    "must be a separate field, or every row is its own classification",
                    m.name, r)));
  // Tests the declared kind, not effective_kind(), so a type that merely resolves to an integer in
  // another way is judged by what was declared.
  if (field->field_type.kind() != Kind::Integer)
    return std::unexpected(definition_error(fmt::format(
        "model {} declares row classification column {} as {}; it must be FieldType.integer() because it stores a "
        "sensitivity RANK (0..=5) compared with `<=`, and a non-integer column orders those levels wrongly",
        m.name, r, field->field_type.debug())));
  if (m.multi_tenant && m.tenant_column_name() == r)
    return std::unexpected(definition_error(
        fmt::format("model {} names {} as BOTH its tenant column and its row classification column; they must be "
                    "separate fields, or the classification merge overwrites the tenant id and the row escapes its "
                    "tenant scope",
                    m.name, r)));
  return {};
}

// Checks the form of the referenced names. Whether the table and column exist cannot be told from
// a single model, so that is left to the database.
Result<void, VantorError> check_foreign_keys(const ModelDefinition& m) {
  for (const auto& f : m.fields) {
    if (!f.references) continue;
    if (!is_sql_identifier(f.references->table))
      return std::unexpected(definition_error(
          fmt::format("invalid foreign key table name: {} in field {} (must match [a-zA-Z_][a-zA-Z0-9_]*)",
                      f.references->table, f.name)));
    if (!is_sql_identifier(f.references->column))
      return std::unexpected(definition_error(
          fmt::format("invalid foreign key column name: {} in field {} (must match [a-zA-Z_][a-zA-Z0-9_]*)",
                      f.references->column, f.name)));
  }
  return {};
}

// Companion columns are the express builder's own addition.
enum class TableExtras { None, ProvenanceCompanions };
// Declared ahead of its definition because create_table_sql() and engine_table_sql() call it
// first.
Result<std::vector<std::string>, VantorError> table_statements(const ModelDefinition& m, TableExtras extras);

}  // namespace

// The policy's level wins even when it is lower than the declared one; check_deployment_policy()
// is where a lowering needs acknowledgement.
std::optional<std::uint8_t> declared_level(const FieldDef& field) {
  if (field.policy_classification) return rank(*field.policy_classification);
  if (field.classification) return rank(*field.classification);
  return std::nullopt;
}

// An explicit level beats every flag: a field in the migration window with a policy level of 2
// yields 2, not 0. With no level and no flag the result is 5, so a forgotten declaration leads to
// the strictest treatment.
std::uint8_t effective_classification(const FieldDef& field) {
  if (auto level = declared_level(field)) return *level;
  if (field.migration_window || field.primary_key || field.auto_managed) return 0;
  return field.soft_delete ? 0 : 5;
}

// Sets just the two names. The model still has no fields, so validate() refuses it until a primary
// key is added.
Result<ModelDefinition, VantorError> ModelDefinition::create(std::string name, std::string table) {
  if (auto ok = check_named_identifier("table name", table); !ok) return std::unexpected(std::move(ok.error()));
  if (name.empty()) return std::unexpected(definition_error("model name must not be empty"));
  ModelDefinition m;
  m.name = std::move(name);
  m.table = std::move(table);
  return m;
}

ModelDefinition& ModelDefinition::add_field(FieldDef field) {
  fields.push_back(std::move(field));
  return *this;
}

// Passing false leaves an existing marker in place, and a model that already has a marker under
// another name is unchanged. A declared "deleted_at" is adopted and made nullable and not
// required, since a live row has no deletion time; otherwise the field is appended.
ModelDefinition& ModelDefinition::soft_delete(bool enabled) {
  if (!enabled || soft_delete_field()) return *this;
  for (auto& f : fields) {
    if (f.name == "deleted_at") {
      f.soft_delete = true;
      f.nullable = true;
      f.required = false;
      return *this;
    }
  }
  FieldDef marker = timestamp_field("deleted_at");
  marker.soft_delete = true;
  marker.nullable = true;
  fields.push_back(std::move(marker));
  return *this;
}

// Repeated calls add nothing, because existing columns are flagged rather than duplicated. Call it
// after the add_field() calls: add_field() does not look for an existing name, so a "created_at"
// declared later would be a second field.
ModelDefinition& ModelDefinition::auto_timestamps() {
  auto_timestamps_enabled = true;
  for (std::string_view column : {"created_at", "updated_at"}) {
    auto it = std::find_if(fields.begin(), fields.end(), [&](const FieldDef& f) { return f.name == column; });
    if (it != fields.end()) {
      it->auto_managed = true;
      continue;
    }
    FieldDef stamp = timestamp_field(std::string(column));
    stamp.auto_managed = true;
    fields.push_back(std::move(stamp));
  }
  return *this;
}

// Records the name without adding a field; validate() fails unless the caller also declares that
// column. The same holds for row_classified_on().
ModelDefinition& ModelDefinition::multi_tenant_on(std::string column) {
  multi_tenant = true;
  tenant_column = std::move(column);
  return *this;
}

ModelDefinition& ModelDefinition::row_classified_on(std::string column) {
  row_classified = true;
  classification_column = std::move(column);
  return *this;
}

// The order matters: names and keys are settled before the tenant and classification checks use
// primary_key_column(). The first failure ends the run.
Result<void, VantorError> ModelDefinition::validate() const {
  for (auto check : {check_identifier_names, check_keys, check_tenant_column, check_classification_column,
                     check_foreign_keys})
    if (auto r = check(*this); !r) return r;
  return {};
}

// The pointer refers into the fields vector, so adding a field or destroying the model can
// invalidate it. Null means no such field.
const FieldDef* ModelDefinition::find_field(std::string_view field_name) const {
  for (const auto& f : fields)
    if (f.name == field_name) return &f;
  return nullptr;
}

std::vector<std::string> ModelDefinition::field_names() const {
  std::vector<std::string> names;
  names.reserve(fields.size());
  for (const auto& f : fields) names.push_back(f.name);
  return names;
}

// The parameter hides the member of the same name, hence this->name for the model.
std::string ModelDefinition::unknown_field_text(std::string_view name) const {
  std::string out = fmt::format("{}; model {} has ", shown_name(name), this->name);
  if (fields.empty()) return out + "no fields";
  out += "the fields ";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ", ";
    core::text_forms::append_string_debug(out, fields[i].name);
  }
  return out;
}

std::vector<const FieldDef*> ModelDefinition::writable_fields() const {
  std::vector<const FieldDef*> out;
  for (const auto& f : fields)
    if (!f.primary_key && !f.auto_managed && !f.soft_delete) out.push_back(&f);
  return out;
}

const FieldDef* ModelDefinition::primary_key_field() const {
  for (const auto& f : fields)
    if (f.primary_key) return &f;
  return nullptr;
}

// The view borrows the field's own string, so it must not outlive the model or a change to its
// fields.
std::string_view ModelDefinition::primary_key_column() const {
  const FieldDef* key = primary_key_field();
  return key ? std::string_view(key->name) : std::string_view("id");
}

const FieldDef* ModelDefinition::soft_delete_field() const {
  for (const auto& f : fields)
    if (f.soft_delete) return &f;
  return nullptr;
}

// Looks at explicit levels alone: a field with none is not counted here, although
// effective_classification() may give it 5.
bool ModelDefinition::has_classified_fields() const {
  return std::any_of(fields.begin(), fields.end(), [](const FieldDef& f) {
    auto level = declared_level(f);
    return level && *level > 0;
  });
}

Result<std::string, VantorError> ModelDefinition::quoted_table() const {
  // The member called dialect does not hide the namespace here, because a name before :: is looked
  // up only among namespaces and types.
  return dialect::quote_identifier(table, dialect);
}

Result<std::string, VantorError> ModelDefinition::quote(std::string_view identifier) const {
  return dialect::quote_identifier(identifier, dialect);
}

// The cast lets a value bound as text reach a typed PostgreSQL column. Other kinds and models
// outside native mode use the bare marker.
std::string_view ModelDefinition::bind_placeholder(const FieldType& type) const {
  if (!native()) return "?";
  switch (type.effective_kind()) {
    case Kind::Timestamp: return "?::TIMESTAMPTZ";
    case Kind::Json: return "?::JSONB";
    case Kind::Uuid: return "?::UUID";
    default: return "?";
  }
}

std::string_view ModelDefinition::column_placeholder(std::string_view column) const {
  const FieldDef* f = find_field(column);
  return f ? bind_placeholder(f->field_type) : std::string_view("?");
}

namespace {

// The select expression of a column (`field` is its field, if any) appended to `out`: the
// quoted name, read as text under its own name when a native model types the column.
Result<void, VantorError> append_select_expression(const ModelDefinition& m, std::string& out,
                                                   std::string_view column, const FieldDef* field) {
  // The buffer may already hold earlier columns, as in select_list(), so the start of this name is
  // remembered in order to copy just the new part.
  const std::size_t start = out.size();
  if (auto r = dialect::append_quoted(out, column, m.dialect); !r) return r;
  if (field && m.native() && is_native_typed(field->field_type.effective_kind())) {
    // A copy, not a view: the next append may reallocate the buffer. For created_at the result is
    // "created_at"::text AS "created_at", so the row keeps the original column name.
    const std::string quoted = out.substr(start);
    out += "::text AS ";
    out += quoted;
  }
  return {};
}

}  // namespace

Result<std::string, VantorError> ModelDefinition::select_expression(std::string_view column) const {
  std::string out;
  if (auto r = append_select_expression(*this, out, column, find_field(column)); !r) return std::unexpected(r.error());
  return out;
}

Result<std::string, VantorError> ModelDefinition::select_list() const {
  std::string out;
  out.reserve(fields.size() * 16);
  for (const auto& f : fields) {
    if (!out.empty()) out += ", ";
    if (auto r = append_select_expression(*this, out, f.name, find_field(f.name)); !r)
      return std::unexpected(r.error());
  }
  return out;
}

// For a typed column the name is qualified with the table, so it means the stored column and
// cannot be taken for the text alias of the same name that select_expression() produces.
Result<std::string, VantorError> ModelDefinition::group_by_reference(std::string_view column) const {
  VERIDED_TRY(q, quote(column));
  const FieldDef* f = find_field(column);
  if (!f || !native() || !is_native_typed(f->field_type.effective_kind())) return q;
  VERIDED_TRY(t, quoted_table());
  return *t + "." + *q;
}

// Uses the effective kind, so a type that resolves to text gets the bounded form too. Text columns
// outside keys and indexes keep the type given by sql_type().
std::string ModelDefinition::column_type(const FieldDef& f) const {
  if (dialect == Dialect::MySql && f.field_type.effective_kind() == Kind::Text &&
      (f.primary_key || f.unique || f.index || in_unique_group(*this, f.name)))
    return "VARCHAR(255)";
  return std::string(f.field_type.sql_type(dialect, native()));
}

Result<std::vector<std::string>, VantorError> ModelDefinition::create_table_sql() const {
  return table_statements(*this, TableExtras::ProvenanceCompanions);
}

Result<std::vector<std::string>, VantorError> ModelDefinition::engine_table_sql() const {
  return table_statements(*this, TableExtras::None);
}

namespace {

// Collects column definitions, companion columns and indexes separately in one pass over the
// fields, then joins them in the order SQL needs. A name that cannot be quoted abandons the whole
// result.
Result<std::vector<std::string>, VantorError> table_statements(const ModelDefinition& m, TableExtras extras) {
  VERIDED_TRY(table_q, m.quoted_table());
  std::vector<std::string> definitions;
  std::vector<std::string> companions;
  std::vector<std::string> indexes;
  for (const auto& f : m.fields) {
    VERIDED_TRY(name_q, m.quote(f.name));
    std::string def = *name_q;
    // A database-generated integer key: BIGSERIAL on PostgreSQL, AUTO_INCREMENT on MySQL
    // (without it an insert that omits the key fails); SQLite's INTEGER PRIMARY KEY is one.
    const bool generated_key = f.primary_key && f.field_type.kind() == Kind::Integer;
    if (generated_key && m.dialect == Dialect::Postgres) {
      // BIGSERIAL stands in for the column type, so column_type() is not consulted on this branch.
      def += " BIGSERIAL PRIMARY KEY";
    } else {
      def += " " + m.column_type(f);
      if (f.primary_key) def += " PRIMARY KEY";
      if (generated_key && m.dialect == Dialect::MySql) def += " AUTO_INCREMENT";
    }
    if (!f.nullable && !f.primary_key) def += " NOT NULL";
    if (f.unique) def += " UNIQUE";
    if (f.references) {
      VERIDED_TRY(ref_table, m.quote(f.references->table));
      VERIDED_TRY(ref_column, m.quote(f.references->column));
      def += fmt::format(" REFERENCES {}({})", *ref_table, *ref_column);
    }
    definitions.push_back(std::move(def));
    if (f.index) {
      // Table posts with field title gives idx_posts_title; including the table keeps equal field
      // names in different tables from sharing an index name.
      VERIDED_TRY(index_q, m.quote(fmt::format("idx_{}_{}", m.table, f.name)));
      indexes.push_back(fmt::format("CREATE INDEX IF NOT EXISTS {} ON {} ({})", *index_q, *table_q, *name_q));
    }
    if (extras == TableExtras::ProvenanceCompanions && f.field_type.is_provenance()) {
      VERIDED_TRY(companion, m.quote(f.name + "_provenance"));
      // Has no NOT NULL, so a row can be written without provenance: a field body gains a nullable
      // body_provenance.
      companions.push_back(*companion + " TEXT");
    }
  }
  // Companions follow the declared columns and precede the UNIQUE clauses, since SQLite accepts
  // table constraints only after the last column.
  for (auto& c : companions) definitions.push_back(std::move(c));
  // Composite unique groups belong to the table itself: writers that rely on them for
  // idempotency must find them whether the table came from here or from a migration.
  for (const auto& group : m.unique_constraints) {
    VERIDED_TRY(columns, dialect::quote_identifier_list(group, m.dialect));
    definitions.push_back(fmt::format("UNIQUE ({})", fmt::join(*columns, ", ")));
  }
  std::vector<std::string> statements;
  statements.reserve(1 + indexes.size());
  // The table comes first because the index statements refer to it; run them in the returned
  // order.
  statements.push_back(fmt::format("CREATE TABLE IF NOT EXISTS {} ({})", *table_q, fmt::join(definitions, ", ")));
  for (auto& i : indexes) statements.push_back(std::move(i));
  return statements;
}

}  // namespace

// Tests presence, not range: a classification of any value passes, and a model without row
// classification accepts a missing one.
Result<void, VantorError> ModelDefinition::check_write_scope(std::optional<std::uint8_t> classification) const {
  if (!classification && row_classified) return std::unexpected(VantorError::RowClassificationRequired{name});
  return {};
}

Result<void, VantorError> ModelDefinition::check_deployment_policy(const ClassificationPolicy& policy) const {
  // The map sorts by model, then field, and the empty string sorts before any field name, so
  // lower_bound lands on this model's first entry and the loop stops at the next model.
  for (auto it = policy.lower_bound({name, std::string()}); it != policy.end() && it->first.first == name; ++it) {
    const std::string& field_name = it->first.second;
    const FieldDef* f = find_field(field_name);
    if (!f) return std::unexpected(VantorError::DeploymentClassificationUnknownField{name, identifier_fingerprint(field_name)});
    // The baseline comes from the declaration, not from policy_classification, which could already
    // hold the policy's own level. The migration window is not considered either.
    std::uint8_t declared = 0;
    if (f->classification) {
      declared = rank(*f->classification);
    } else if (f->primary_key || f->auto_managed) {
      // An undeclared key or automatic timestamp starts at 0, and no level is below that, so
      // nothing can be lowered.
      continue;
    } else {
      declared = f->soft_delete ? 0 : 5;
    }
    // Equal or higher levels pass. An undeclared ordinary field counts as 5, so a policy level of
    // 3 is refused unless the entry acknowledges the lowering.
    if (rank(it->second.level) >= declared || it->second.acknowledge_lowering) continue;
    return std::unexpected(VantorError::DeploymentClassificationLowered{
        name, f->name, static_cast<DataClassification>(declared), it->second.level});
  }
  return {};
}

// Picks the fields whose effective level is 0 solely because of the window; once it closes,
// effective_classification() gives them 5.
std::vector<std::string> ModelDefinition::migration_window_fields() const {
  std::vector<std::string> out;
  for (const auto& f : fields)
    if (f.migration_window && !f.classification && !f.policy_classification && !f.primary_key && !f.auto_managed &&
        !f.soft_delete)
      out.push_back(f.name);
  return out;
}

// Replaces a tenant value already in the record, so the scope's tenant prevails over the caller's.
// An empty result means the record was not touched.
std::optional<std::string> ModelDefinition::tenant_binding(core::ValueMap& record,
                                                           const std::optional<std::string>& tenant) const {
  if (!multi_tenant || !tenant) return std::nullopt;
  std::string column(tenant_column_name());
  record[column] = core::Value(*tenant);
  return column;
}

}  // namespace verided::vantor::model
