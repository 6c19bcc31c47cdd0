// FieldType (static constructors and text form) and FieldDef (read-only attributes and
// representation).
#include "bindings/python/vantor/field_type.hpp"

#include <string>

#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "core/text_forms.hpp"

namespace verided::py::vantor {

namespace {

using Kind = verided::vantor::model::FieldType::Kind;
using core::text_forms::string_debug;

// The table is written by hand and nothing here derives it from the backends, so it has to be kept
// in step with the code that creates the columns. The short texts on the static methods below
// repeat parts of it.
constexpr const char kFieldTypeDoc[] =
    "SQL column type for model field definitions.\n"
    "\n"
    "Maps to the column type each database backend makes (PostgreSQL / MySQL and\n"
    "MariaDB / SQLite):\n"
    "\n"
    "- ``integer``: BIGINT / BIGINT / INTEGER\n"
    "- ``float``: DOUBLE PRECISION / DOUBLE / REAL\n"
    "- ``text``: TEXT / TEXT / TEXT\n"
    "- ``boolean``: BOOLEAN / TINYINT(1) / INTEGER\n"
    "- ``timestamp``: TEXT / DATETIME(6) / TEXT\n"
    "- ``json``: TEXT / JSON / TEXT\n"
    "- ``uuid``: TEXT / CHAR(36) / TEXT\n"
    "- ``bytes``: BYTEA / LONGBLOB / BLOB\n"
    "\n"
    "On PostgreSQL a model in ``pg_type_mode=\"native\"`` (``ModelDefinition.pg_type_mode``\n"
    "or ``VantorConfig(pg_type_mode=...)``) makes ``timestamp`` TIMESTAMPTZ, ``json`` JSONB\n"
    "and ``uuid`` UUID; the default, ``\"any_compat\"``, keeps the TEXT columns existing\n"
    "tables were made with.";

constexpr const char kFieldDefDoc[] = "Read-only metadata of one model field.";

// Kept as a constant of its own because it states what the flag does not promise: a True here is
// no statement that the field's values may be seen.
constexpr const char kAllowsQueryReferenceDoc[] =
    "Whether this field declared the analytics exemption (``allow_query_reference``\n"
    "of :meth:`ModelDefinition.field`); False on every field that did not declare it,\n"
    "which is the fail-closed state. It says nothing about whether the field's values\n"
    "are visible: that stays the answer of the read-classification functions.";

// Each kind gets its own function without parameters, since the class builder takes the address of
// a function as a template argument. The kind is thus fixed at compile time and no spelling has to
// be parsed.
template <Kind K>
PyFieldType type_of() {
  return PyFieldType{K};
}

// The name comes from the stored kind, not from the method that was called. FieldType.real() and
// FieldType.float() therefore print the same text.
std::string type_repr(const PyFieldType& self) {
  return "FieldType." + std::string(verided::vantor::model::kind_name(self.type.kind()));
}

std::string field_name(const PyFieldDef& self) { return self.field.name; }
// Wraps a copy of the type in a new object on each read, so two reads give distinct Python objects
// and the result does not depend on the FieldDef staying alive.
PyFieldType field_type(const PyFieldDef& self) { return PyFieldType{self.field.field_type}; }
// Takes a pointer to a bool member as template argument, so one body serves all the yes/no getters
// registered below. A new flag needs only another line in define().
template <bool verided::vantor::model::FieldDef::*Flag>
bool flag(const PyFieldDef& self) {
  return self.field.*Flag;
}

// {"table": ..., "column": ...}, a new dict on every read, or None.
PyRef references(const PyFieldDef& self) {
  // Borrowing adds a reference to None, which the returned PyRef then owns. This test must come
  // first, as the lines below read through the optional.
  if (!self.field.references) return PyRef::borrow(Py_None);
  return DictBuilder()
      .add("table", self.field.references->table)
      .add("column", self.field.references->column)
      .finish();
}

// The type is written as the quoted debug text of the C++ type, not as type_repr gives it. The
// primary key flag is spelled true or false in lower case, unlike Python's own bools.
std::string field_repr(const PyFieldDef& self) {
  return "FieldDef(name=" + string_debug(self.field.name) + ", type=" + string_debug(self.field.field_type.debug()) +
         ", pk=" + (self.field.primary_key ? "true" : "false") + ")";
}

}  // namespace

}  // namespace verided::py::vantor

namespace verided::py {

// The static methods take no arguments and are the ways to get a value registered here, as no
// constructor is. "real" is bound to the same function as "float". str() and repr() share
// type_repr, so a type reads the same in a message and in the console.
ClassDef<vantor::PyFieldType> PyClass<vantor::PyFieldType>::define() {
  using namespace vantor;
  return ClassDef<PyFieldType>("FieldType", kFieldTypeDoc)
      .static_method<&type_of<Kind::Integer>>("integer", "Integer column type (BIGINT / INTEGER).")
      .static_method<&type_of<Kind::Float>>("float", "Float column type (DOUBLE PRECISION / REAL).")
      .static_method<&type_of<Kind::Float>>("real", "Float column type (alias for `float()`).")
      .static_method<&type_of<Kind::Text>>("text", "Text column type (TEXT).")
      .static_method<&type_of<Kind::Boolean>>("boolean", "Boolean column type.")
      .static_method<&type_of<Kind::Timestamp>>("timestamp", "Timestamp column type (TEXT; DATETIME(6) on MySQL; TIMESTAMPTZ on PostgreSQL in native mode).")
      .static_method<&type_of<Kind::Json>>("json", "JSON column type (TEXT; JSON on MySQL; JSONB on PostgreSQL in native mode).")
      .static_method<&type_of<Kind::Uuid>>("uuid", "UUID column type (TEXT; CHAR(36) on MySQL; UUID on PostgreSQL in native mode).")
      .static_method<&type_of<Kind::Bytes>>("bytes", "Binary column type (BYTEA / BLOB): bytes in, bytes out.")
      .repr<&type_repr>()
      .str<&type_repr>();
}

// Registers getters and a repr but no constructor or setter, which is what makes the object
// read-only from Python. Some names differ from the C++ member they show: index is read as
// is_indexed, and allow_query_reference as allows_query_reference.
ClassDef<vantor::PyFieldDef> PyClass<vantor::PyFieldDef>::define() {
  using namespace vantor;
  using F = verided::vantor::model::FieldDef;
  return ClassDef<PyFieldDef>("FieldDef", kFieldDefDoc)
      .getter<&field_name>("name", "The field name.")
      .getter<&field_type>("field_type", "The field's SQL type.")
      .getter<&flag<&F::primary_key>>("is_primary_key", "Whether this field is the primary key.")
      .getter<&flag<&F::nullable>>("is_nullable", "Whether this field allows NULL values.")
      .getter<&flag<&F::required>>("is_required", "Whether this field is required on insert.")
      .getter<&flag<&F::soft_delete>>("is_soft_delete", "Whether this field is used for soft-delete.")
      .getter<&flag<&F::auto_managed>>("is_auto_managed", "Whether this field is auto-managed (e.g., timestamps).")
      .getter<&flag<&F::unique>>("is_unique", "Whether this field has a UNIQUE constraint.")
      .getter<&flag<&F::index>>("is_indexed", "Whether this field has a database index.")
      .getter<&flag<&F::allow_query_reference>>("allows_query_reference", kAllowsQueryReferenceDoc)
      .getter<&references>("references", "The foreign key reference for this field, if any.")
      .repr<&field_repr>();
}

}  // namespace verided::py
