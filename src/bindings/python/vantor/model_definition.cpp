// ModelDefinition: constructor, the builder methods with their identifier checks, the
// properties, `validate` and the representation.
#include "bindings/python/vantor/model_definition.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/converted_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor/data_classification.hpp"
#include "bindings/python/vantor/field_type.hpp"
#include "bindings/python/vantor/masking_retention.hpp"
#include "bindings/python/vantor/vantor_errors.hpp"
#include "core/text_forms.hpp"
#include "vantor/model/sql_identifier.hpp"

namespace verided::py::vantor {

namespace {

namespace model = verided::vantor::model;
using core::text_forms::string_debug;

// Builds a table schema from Python: a PyModelDefinition owns one framework model, which the
// constructor creates and the builder methods change in place. Text from the caller that names a
// column or a mode is checked before the model is touched, so a refused call leaves it as it was.
// Refusals travel as error values in std::expected and are raised in Python. Rules that concern
// the model as a whole wait for `validate`, which no builder method here calls. The properties
// read the held model and return values of their own, not references into it.
constexpr const char kModelDefinitionDoc[] =
    "Runtime model definition (schema) for a database table.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If ``table`` is not a valid SQL identifier of at most\n"
    "        63 bytes, or if ``name`` is empty.\n"
    "\n"
    "Maintainers: the constructor raises ValueError, not RuntimeError, because both\n"
    "arguments are caller input checked before any model exists (the table name is\n"
    "interpolated into generated SQL as an identifier). Keep this Raises section in\n"
    "step with the constructor's checks.";

constexpr const char kFieldDoc[] =
    "Add a field to the model definition.\n"
    "\n"
    "Args:\n"
    "    name: The field/column name.\n"
    "    field_type: The SQL column type.\n"
    "    primary_key: Whether this is the primary key (default: False).\n"
    "    nullable: Whether the field allows NULL (default: False).\n"
    "    required: Whether the field is required on insert (default: False).\n"
    "    soft_delete: Whether this field is the soft-delete marker (default: False).\n"
    "    default_value: Optional default value for inserts when the field is missing.\n"
    "    unique: Whether this field has a UNIQUE constraint (default: False).\n"
    "    index: Whether this field should have a database index (default: False).\n"
    "    references: Optional (table, column) tuple for foreign key reference.\n"
    "    classification: Optional :class:`DataClassification` \u2014 marks the\n"
    "        field's sensitivity level so :func:`apply_read_classification`\n"
    "        can redact it based on caller clearance.\n"
    "    masking: Optional :class:`MaskingStrategy` \u2014 how to mask the\n"
    "        field's value when the caller's clearance is below the\n"
    "        field's classification. Defaults to ``Redact`` when a\n"
    "        classification is set but no explicit strategy is given.\n"
    "    allow_query_reference: Per-field analytics exemption (default: False,\n"
    "        the fail-closed state). When True the column may be named in a\n"
    "        GROUP BY, WHERE, ORDER BY or aggregate-operand position even though\n"
    "        its effective classification is above the caller's clearance. It\n"
    "        does NOT declassify the field: reads still redact its values.\n"
    "        Granting the reference discloses the column's distinct value set and\n"
    "        frequency histogram, a strictly wider exposure than a single read,\n"
    "        so declare it only on columns whose value set any caller who can\n"
    "        query the model may see. It is the remedy named by the error that\n"
    "        refuses a classified column.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If ``name`` is not a valid SQL identifier of at most\n"
    "        63 bytes. Checked BEFORE the model is swapped out, so a\n"
    "        refused call leaves this object untouched.";

constexpr const char kAutoTimestampsDoc[] = "Add automatic `created_at` and `updated_at` timestamp fields.";

constexpr const char kSoftDeleteDoc[] =
    "Enable model-level soft-delete.\n"
    "\n"
    "When ``enabled`` is True and the model does not already declare a\n"
    "soft-delete column, a nullable ``deleted_at`` timestamp field is\n"
    "auto-created and marked as the soft-delete marker, so a user who forgets\n"
    "the field-level ``soft_delete=True`` marker still gets soft-delete\n"
    "semantics instead of silent hard deletes.\n"
    "\n"
    "No-op if a soft-delete column is already declared. The field-level\n"
    "``soft_delete=True`` parameter on :meth:`field` remains the low-level\n"
    "primitive.\n"
    "\n"
    "Args:\n"
    "    enabled: Whether to enable model-level soft-delete (default: True).";

// The two mode names are the exact strings parse_pg_type_mode compares with; a new mode needs this
// text, that function and its error message changed together.
constexpr const char kPgTypeModeDoc[] =
    "Choose how ``timestamp`` / ``json`` / ``uuid`` columns render on\n"
    "PostgreSQL for THIS model.\n"
    "\n"
    "Args:\n"
    "    mode: ``\"native\"`` emits TIMESTAMPTZ, JSONB and UUID columns, so\n"
    "        ordinary temporal SQL works (for example\n"
    "        ``WHERE created_at > now() - interval '1 hour'``);\n"
    "        ``\"any_compat\"`` (the default) keeps the historical TEXT columns.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If ``mode`` is not one of the two accepted values.\n"
    "\n"
    "An explicit per-model mode is not overwritten by the connection-level\n"
    "``VantorConfig(pg_type_mode=...)``, so a large schema can be widened one\n"
    "table at a time. On an existing table, widen the live column before\n"
    "switching to ``\"native\"``:\n"
    "\n"
    "    ALTER TABLE widgets ALTER COLUMN created_at\n"
    "        TYPE timestamptz USING created_at::timestamptz;";

constexpr const char kMultiTenantDoc[] =
    "Mark this model as tenant-isolated on the canonical ``tenant_id``\n"
    "column.\n"
    "\n"
    "Without this declaration the tenant merge that\n"
    "``VantorExpress.create_with_tenant`` advertises never takes effect for a\n"
    "model built from Python.\n"
    "\n"
    "Use :meth:`multi_tenant_on` when the table carries tenant identity in a\n"
    "differently-named column.";

constexpr const char kMultiTenantOnDoc[] =
    "Mark this model as tenant-isolated on an explicitly named column\n"
    ".\n"
    "\n"
    "Args:\n"
    "    column: The column carrying tenant identity (e.g. ``org_id``).\n"
    "        It MUST also be declared via :meth:`field`; :meth:`validate`\n"
    "        refuses a model whose tenant column is not a declared field or\n"
    "        is the primary key.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If ``column`` is not a valid SQL identifier of at most\n"
    "        63 bytes. The name is interpolated into generated predicates as\n"
    "        an IDENTIFIER, so it is rejected here rather than downstream.\n"
    "        Checked BEFORE the model is swapped out, so a refused call\n"
    "        leaves this object untouched.";

constexpr const char kRowClassifiedDoc[] =
    "Mark this model's rows as carrying their own classification level, on\n"
    "the canonical ``classification_level`` column.\n"
    "\n"
    "Use :meth:`row_classified_on` to name a different column. The column\n"
    "must be declared via :meth:`field` as ``FieldType.INTEGER``, which\n"
    ":meth:`validate` enforces: it stores a sensitivity rank compared with\n"
    "``<=``, and a non-integer column orders those levels wrongly.\n"
    "\n"
    "This is a declaration only: :meth:`validate` checks the column's shape,\n"
    "and declaring it changes no read or write behaviour of the framework.";

constexpr const char kRowClassifiedOnDoc[] =
    "Mark this model's rows as carrying their own classification level, on\n"
    "an explicitly named column.\n"
    "\n"
    "Args:\n"
    "    column: The column carrying the per-row sensitivity rank. MUST be\n"
    "        declared via :meth:`field` as :attr:`FieldType.INTEGER`.\n"
    "\n"
    "DECLARATION ONLY at this shard -- see :meth:`row_classified`. No read\n"
    "or write path consumes the flag yet.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If ``column`` is not a valid SQL identifier of at most\n"
    "        63 bytes -- same reason and same timing as\n"
    "        :meth:`multi_tenant_on`.";

constexpr const char kValidateDoc[] =
    "Validate the model definition.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If the model is invalid (e.g., no fields, no PK, multiple PKs).";

// ---- checks on caller input, run before the model changes

std::expected<PyModelDefinition, ErrorValue> make_model(std::string name, std::string table) {
  // The framework checks both arguments while creating the model, so an object with a refused name
  // or table never comes into being. The framework's error is turned into a ValueError here
  // because it concerns caller input.
  auto created = model::ModelDefinition::create(std::move(name), std::move(table));
  if (!created) return std::unexpected(value_error(created.error().to_string()));
  return PyModelDefinition{std::move(*created)};
}

// Takes a view, so the caller keeps its string and can still move it into the field once the check
// has passed.
std::expected<void, ErrorValue> check_field_name(std::string_view name) {
  auto ok = model::check_named_identifier("field name", name);
  if (!ok) return std::unexpected(value_error(ok.error().to_string()));
  return {};
}

// The column of multi_tenant_on and row_classified_on, refused with its label.
std::expected<void, ErrorValue> check_column(std::string_view label, std::string_view column) {
  // The inner check runs with the label "field name" because these columns are also declared as
  // fields. The caller's label leads the outer message, which for a tenant column starts "tenant
  // column must be a valid SQL identifier of at most 63 bytes" and gives the inner reason in
  // brackets.
  auto ok = model::check_named_identifier("field name", column);
  if (!ok)
    return std::unexpected(value_error(std::string(label) + " must be a valid SQL identifier of at most 63 bytes (" +
                                       ok.error().to_string() + ")"));
  return {};
}

// `references`: None, or a tuple of exactly two str (table, column).
std::expected<std::optional<model::ForeignKey>, ErrorValue> foreign_key_of(PyRef references) {
  PyObject* o = references.get();
  // None means no foreign key, which is a successful result holding an empty optional, distinct
  // from the error results below.
  if (o == Py_None) return std::nullopt;
  // Only a tuple or a subclass of it passes; a list such as ["users", "id"] is refused with a
  // TypeError value even though it has two items.
  if (!PyTuple_Check(o)) return std::unexpected(type_error(type_mismatch_message(o, "tuple")));
  // The length is checked before the items are fetched, since PyTuple_GetItem on a missing index
  // returns null and sets an IndexError. A tuple of three gives "expected tuple of length 2, but
  // got tuple of length 3".
  if (PyTuple_Size(o) != 2)
    return std::unexpected(
        value_error("expected tuple of length 2, but got tuple of length " + std::to_string(PyTuple_Size(o))));
  Loader<std::string> table, column;
  // PyTuple_GetItem returns borrowed references, so nothing is released here; the tuple keeps both
  // items alive. If the first load fails, the second is skipped and the Python error already set
  // is the one reported, instead of a second conversion running with an exception pending.
  if (!table.load(PyTuple_GetItem(o, 0)) || !column.load(PyTuple_GetItem(o, 1))) return std::unexpected(pending_error());
  return model::ForeignKey{table.get(), column.get()};
}
using References = Converted<PyRef, &foreign_key_of>;

// The stored flags: `required` wins over `nullable`; a key that is not nullable is required.
model::FieldDef field_definition(std::string name, const model::FieldType& type, bool primary_key, bool nullable,
                                 bool required) {
  // Starts from the framework's own field defaults; the three flags below are then overwritten,
  // and add_field fills in the rest.
  model::FieldDef field = model::FieldDef::make(std::move(name), type);
  field.primary_key = primary_key;
  // A field cannot be both: with nullable and required both True, it is stored as required and not
  // nullable.
  field.nullable = nullable && !required;
  // With primary_key True and the other two False, the field is stored as required. A plain field
  // with all three False is stored as neither nullable nor required, so required is not simply the
  // opposite of nullable.
  field.required = required || (!nullable && primary_key);
  return field;
}

// A default the value conversion refuses is dropped: the field then has none.
std::optional<core::Value> default_of(PyObject* value) {
  // None is the argument's default, so None passed on purpose cannot be told apart from an omitted
  // default; both leave the field without one.
  if (value == Py_None) return std::nullopt;
  auto converted = py_to_value(value);
  // A failed conversion leaves a Python exception set. It has to be cleared because add_field goes
  // on to succeed, and a call that returns normally with an exception pending is reported by
  // Python as a SystemError.
  if (!converted) PyErr_Clear();
  return converted;
}

// ---- builder methods

std::expected<void, ErrorValue> add_field(PyModelDefinition& self, std::string name, const PyFieldType& field_type,
                                          bool primary_key, bool nullable, bool required, bool soft_delete,
                                          PyRef default_value, bool unique, bool index, References references,
                                          std::optional<PyDataClassification> classification,
                                          std::optional<PyMaskingStrategy> masking, bool allow_query_reference) {
  // The check must come before the next statement, which moves the name away.
  if (auto ok = check_field_name(name); !ok) return ok;
  model::FieldDef field = field_definition(std::move(name), field_type.type, primary_key, nullable, required);
  field.soft_delete = soft_delete;
  // The default is converted while the field is being built, so the model stores a framework value
  // and holds no reference to the Python object.
  field.default_value = default_of(default_value.get());
  field.unique = unique;
  field.index = index;
  // The tuple has already been checked and converted by foreign_key_of through the References
  // parameter type, so only the finished optional is moved here.
  field.references = std::move(references.value);
  // Classification and masking are written only when given; otherwise the field keeps what
  // FieldDef::make set. A classification without a masking strategy is therefore stored as such,
  // and no substitute strategy is chosen here.
  if (classification) field.classification = classification->level;
  if (masking) field.masking = masking->strategy;
  // Stored apart from the classification, which it does not alter, so a field may carry both.
  field.allow_query_reference = allow_query_reference;
  // This is the first write to the model, made with a complete field. A step added above that can
  // fail should stay above, so that a refusal still leaves the model unchanged.
  self.model.add_field(std::move(field));
  return {};
}

void auto_timestamps(PyModelDefinition& self) { self.model.auto_timestamps(); }
// Both outcomes of the switch are decided by the framework's soft_delete, which receives the flag
// as given. This model-level call is separate from the soft_delete argument of add_field, which
// marks one declared field.
void soft_delete(PyModelDefinition& self, bool enabled) { self.model.soft_delete(enabled); }

// The text is parsed completely before the assignment, so a refused mode leaves the earlier one in
// place. Calling again with the other mode replaces it.
std::expected<void, ErrorValue> set_pg_type_mode(PyModelDefinition& self, std::string_view mode) {
  auto parsed = parse_pg_type_mode(mode);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  self.model.pg_type_mode = *parsed;
  return {};
}

// Sets only the flag and does not touch the column name. After multi_tenant_on("org_id"), a later
// call to this method leaves "org_id" as the tenant column.
void multi_tenant(PyModelDefinition& self) { self.model.multi_tenant = true; }
// Like multi_tenant, this sets the flag alone; a column named earlier through row_classified_on is
// kept.
void row_classified(PyModelDefinition& self) { self.model.row_classified = true; }

// The check covers only the form of the name. Whether the column has been declared as a field is
// left to `validate`, so this may be called before or after the matching `field` call.
std::expected<void, ErrorValue> multi_tenant_on(PyModelDefinition& self, std::string column) {
  if (auto ok = check_column("tenant column", column); !ok) return ok;
  self.model.multi_tenant_on(std::move(column));
  return {};
}

// Follows the same order as multi_tenant_on: check first, then move the name into the model. The
// column's type is not looked at here, so a wrong one comes to light in `validate`.
std::expected<void, ErrorValue> row_classified_on(PyModelDefinition& self, std::string column) {
  if (auto ok = check_column("row classification column", column); !ok) return ok;
  self.model.row_classified_on(std::move(column));
  return {};
}

// Reads the model without changing it, so it can be run repeatedly, for example after each
// correction. It reflects the model at the time of the call; fields added later need another run.
std::expected<void, ErrorValue> validate(const PyModelDefinition& self) {
  auto ok = self.model.validate();
  // Both the prefixed text and the original error are passed on: the text is for the reader, and
  // the error object gives the conversion more to go on than the message. The constructor and the
  // name checks use value_error directly instead.
  if (!ok) return std::unexpected(vantor_error_to_pyerr("model validation failed: " + ok.error().to_string(), ok.error()));
  return {};
}

// ---- properties

bool is_multi_tenant(const PyModelDefinition& self) { return self.model.multi_tenant; }
// Returns a column name without consulting the multi_tenant flag, so a name alone does not show
// that the model is tenant-isolated; is_multi_tenant answers that.
std::string tenant_column(const PyModelDefinition& self) { return std::string(self.model.tenant_column_name()); }
bool is_row_classified(const PyModelDefinition& self) { return self.model.row_classified; }
// As with tenant_column, the name is reported whether or not the rows are classified, so check
// is_row_classified first.
std::string row_classification_column(const PyModelDefinition& self) {
  return std::string(self.model.classification_column_name());
}
std::string name(const PyModelDefinition& self) { return self.model.name; }
std::string table_name(const PyModelDefinition& self) { return self.model.table; }
// Builds a new vector on each read. Changing the list Python receives does not add or remove
// fields of the model; that takes a call to `field`.
std::vector<PyFieldDef> fields(const PyModelDefinition& self) {
  std::vector<PyFieldDef> out;
  out.reserve(self.model.fields.size());
  for (const auto& f : self.model.fields) out.push_back(PyFieldDef{f});
  return out;
}
std::string primary_key(const PyModelDefinition& self) { return std::string(self.model.primary_key_column()); }
// Asks for the marker field instead of a stored switch, so a field declared with soft_delete=True
// counts even when the model-level method was never called.
bool has_soft_delete(const PyModelDefinition& self) { return self.model.soft_delete_field() != nullptr; }
// Reads the stored switch and does not search for columns, unlike has_soft_delete.
bool has_auto_timestamps(const PyModelDefinition& self) { return self.model.auto_timestamps_enabled; }

// Gives the number of fields, not their names, which keeps the text short for wide tables.
std::string model_repr(const PyModelDefinition& self) {
  return "ModelDefinition(name=" + string_debug(self.model.name) + ", table=" + string_debug(self.model.table) +
         ", fields=" + std::to_string(self.model.fields.size()) + ")";
}

}  // namespace

// Defined outside the unnamed namespace, so other source files can use the same parsing and
// refusal text. The comparison is exact and case-sensitive: "Native" is refused.
std::expected<model::PgTypeMode, ErrorValue> parse_pg_type_mode(std::string_view mode) {
  if (mode == "any_compat") return model::PgTypeMode::AnyCompat;
  if (mode == "native") return model::PgTypeMode::Native;
  return std::unexpected(
      value_error("invalid pg_type_mode: " + string_debug(mode) + " (expected \"any_compat\" or \"native\")"));
}

}  // namespace verided::py::vantor

namespace verided::py {

// Python defaults are given here, as the C++ functions have none. The entries for `field` follow
// the parameter order of add_field; several neighbouring parameters are bool, so two swapped
// entries would compile and silently exchange their meaning. The builder methods return no model,
// so calls are written one after another, not chained.
ClassDef<vantor::PyModelDefinition> PyClass<vantor::PyModelDefinition>::define() {
  using namespace vantor;
  return ClassDef<PyModelDefinition>("ModelDefinition", kModelDefinitionDoc)
      .constructor<&make_model>({"name", "table"})
      .method<&add_field>("field", kFieldDoc,
                          {"name", "field_type", arg("primary_key", false), arg("nullable", false),
                           arg("required", false), arg("soft_delete", false), arg("default_value", none),
                           arg("unique", false), arg("index", false), arg("references", none),
                           arg("classification", none), arg("masking", none), arg("allow_query_reference", false)})
      .method<&auto_timestamps>("auto_timestamps", kAutoTimestampsDoc)
      .method<&soft_delete>("soft_delete", kSoftDeleteDoc, {arg("enabled", true)})
      .method<&set_pg_type_mode>("pg_type_mode", kPgTypeModeDoc, {"mode"})
      .method<&multi_tenant>("multi_tenant", kMultiTenantDoc)
      .method<&multi_tenant_on>("multi_tenant_on", kMultiTenantOnDoc, {"column"})
      .method<&row_classified>("row_classified", kRowClassifiedDoc)
      .method<&row_classified_on>("row_classified_on", kRowClassifiedOnDoc, {"column"})
      .getter<&is_multi_tenant>("is_multi_tenant", "Whether this model requires tenant isolation.")
      .getter<&tenant_column>("tenant_column",
                              "The column carrying tenant identity (the canonical default unless\n"
                              ":meth:`multi_tenant_on` named another).")
      .getter<&is_row_classified>("is_row_classified",
                                  "Whether this model's rows carry their own classification level.\n"
                                  "Fail-closed: False unless explicitly declared.")
      .getter<&row_classification_column>("row_classification_column",
                                          "The column carrying the per-row sensitivity rank (the canonical\n"
                                          "default unless :meth:`row_classified_on` named another).")
      .getter<&name>("name", "The model name.")
      .getter<&table_name>("table_name", "The database table name.")
      .getter<&fields>("fields", "The list of field definitions.")
      .getter<&primary_key>("primary_key", "The primary key column name.")
      .getter<&has_soft_delete>("has_soft_delete", "Whether this model uses soft-delete.")
      .getter<&has_auto_timestamps>("has_auto_timestamps", "Whether this model has auto-managed timestamps.")
      .method<&validate>("validate", kValidateDoc)
      .repr<&model_repr>();
}

}  // namespace verided::py
