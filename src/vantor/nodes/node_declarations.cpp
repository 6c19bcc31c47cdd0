/*
 * Derives from a model definition the parameters that each generated node kind accepts and
 * returns. declare_node joins the kind's text and the model name into the type name, then
 * declare_inputs chooses the parameter lists in one switch over the kind, with key_param_type and
 * field_param_type mapping stored types to parameter types. The text tables are indexed by the
 * numeric value of GeneratedKind, so they must keep the enum's order. Nothing here keeps state
 * between calls.
 */
#include "vantor/nodes/node_declarations.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace verided::vantor::nodes {

namespace {

using workflow::ParamDef;
using workflow::ParamType;
using PK = ParamType::Kind;
using TK = model::FieldType::Kind;

// Parameters are optional unless the caller passes true, so an input that a node cannot run
// without has to say so.
ParamDef param(std::string_view name, ParamType type, bool required = false) {
  return ParamDef::make(core::SharedText(name), std::move(type), required);
}

ParamType objects() { return ParamType::array_of(PK::Object); }

// Exact name match over the inputs declared so far. Update uses it so that a writable field called
// "filter", "fields" or like the key does not declare a second input of that name.
bool has_input(const NodeDeclaration& d, std::string_view name) {
  return std::ranges::any_of(d.inputs, [&](const ParamDef& p) { return p.name.view() == name; });
}

// Fills the outputs as well as the inputs. The switch has no default, so a kind added to the enum
// without a case here would be declared with both lists empty.
void declare_inputs(const model::ModelDefinition& m, GeneratedKind kind, NodeDeclaration& d) {
  const std::string_view key = m.primary_key_column();
  switch (kind) {
    case GeneratedKind::Create:
      // The insert takes the key too when one is given (an application-chosen id).
      d.inputs = {param(key, key_param_type(m))};
      // Each field keeps its own required flag, while the key above stays optional.
      for (const model::FieldDef* f : m.writable_fields())
        d.inputs.push_back(param(f->name, field_param_type(f->field_type), f->required));
      d.outputs = {param("record", PK::Object), param("id", key_param_type(m))};
      break;
    case GeneratedKind::Read:
      d.inputs = {param(key, key_param_type(m), true), param("include_deleted", PK::Boolean)};
      d.outputs = {param("record", PK::Object), param("found", PK::Boolean)};
      break;
    case GeneratedKind::BulkCreate:
      // The records come as "items", or as "records" when "items" is absent: neither is
      // required alone, and the node refuses a run given neither.
      d.inputs = {param("items", objects()), param("records", objects())};
      d.outputs = {param("created_count", PK::Integer), param("records", objects())};
      break;
    case GeneratedKind::Update:
      // None of these can be marked required, because either the filter or the key may select the
      // rows; update_shape refuses a call that has neither. The field inputs added below are
      // optional too, since a patch may name only some fields.
      d.inputs = {param("filter", PK::Object), param("fields", PK::Object), param(key, PK::String)};
      // The patch may also come as the fields themselves, beside the key or the filter.
      for (const model::FieldDef* f : m.writable_fields())
        if (!has_input(d, f->name)) d.inputs.push_back(param(f->name, field_param_type(f->field_type)));
      d.outputs = {param("updated_count", PK::Integer)};
      break;
    case GeneratedKind::Delete:
      d.inputs = {param(key, key_param_type(m)), param("filter", PK::Object)};
      d.outputs = {param("deleted_count", PK::Integer), param("soft_deleted", PK::Boolean)};
      break;
    case GeneratedKind::Upsert:
      d.inputs = {param(key, key_param_type(m))};
      for (const model::FieldDef* f : m.writable_fields())
        d.inputs.push_back(param(f->name, field_param_type(f->field_type), f->required));
      d.outputs = {param("record", PK::Object), param("created", PK::Boolean)};
      break;
    case GeneratedKind::List:
      // All six may be left out: page_request then uses a limit of 100 and an offset of 0. It also
      // caps the limit, so 5000 becomes 1000.
      d.inputs = {param("filter", PK::Object),  param("order_by", PK::String), param("order_dir", PK::String),
                  param("limit", PK::Integer),  param("offset", PK::Integer),  param("include_deleted", PK::Boolean)};
      // "count" is the size of the returned page and "total" the number of rows the filter
      // matches: with 250 matching rows and the default limit, count is 100 and total 250.
      d.outputs = {param("records", objects()), param("count", PK::Integer), param("total", PK::Integer)};
      break;
    case GeneratedKind::Count:
      d.inputs = {param("filter", PK::Object), param("include_deleted", PK::Boolean)};
      d.outputs = {param("count", PK::Integer)};
      break;
    case GeneratedKind::BulkUpdate:
      d.inputs = {param("items", objects(), true)};
      d.outputs = {param("updated_count", PK::Integer)};
      break;
    case GeneratedKind::BulkDelete:
      d.inputs = {param("ids", ParamType::array_of(PK::Integer)), param("filter", PK::Object)};
      d.outputs = {param("deleted_count", PK::Integer)};
      break;
    case GeneratedKind::BulkUpsert:
      d.inputs = {param("items", objects(), true)};
      d.outputs = {param("created_count", PK::Integer), param("updated_count", PK::Integer),
                   param("records", objects())};
      break;
  }
}

}  // namespace

std::string_view kind_text(GeneratedKind kind) {
  static constexpr std::string_view kNames[] = {"Create", "Read",       "Update",     "Delete",
                                                "List",   "Upsert",     "Count",      "BulkCreate",
                                                "BulkUpdate", "BulkDelete", "BulkUpsert"};
  // The index is not range-checked. Upsert, the sixth enumerator, has the value 5 and so reads
  // kNames[5].
  return kNames[static_cast<int>(kind)];
}

std::string node_description(GeneratedKind kind, std::string_view model_name) {
  static constexpr std::string_view kFormats[] = {
      "Insert a single {} row",   "Read a single {} by primary key", "Update {} rows matching a filter",
      "Delete a {} by primary key", "List {} with filters, ordering, pagination", "Insert or update a {}",
      "Count {} rows matching a filter", "Bulk insert {} rows", "Bulk update {} rows", "Bulk delete {} rows by ID",
      "Bulk upsert {} rows"};
  // The format is picked at run time, so fmt::runtime is needed and a malformed entry would throw
  // here instead of failing to compile.
  return fmt::format(fmt::runtime(kFormats[static_cast<int>(kind)]), model_name);
}

// Json and Bytes have no case here and become String, whereas field_param_type gives them Object
// and Bytes.
ParamType key_param_type(const model::ModelDefinition& m) {
  const model::FieldDef* key = m.find_field(m.primary_key_column());
  if (!key) return PK::Integer;
  switch (key->field_type.kind()) {
    case TK::Integer: return PK::Integer;
    case TK::Float: return PK::Float;
    case TK::Text: return PK::String;
    case TK::Boolean: return PK::Boolean;
    default: return PK::String;
  }
}

// Text has no case of its own and reaches String through the default, together with any kind not
// listed.
ParamType field_param_type(const model::FieldType& type) {
  switch (type.effective_kind()) {
    case TK::Integer: return PK::Integer;
    case TK::Float: return PK::Float;
    case TK::Boolean: return PK::Boolean;
    case TK::Json: return PK::Object;
    case TK::Bytes: return PK::Bytes;
    default: return PK::String;
  }
}

NodeDeclaration declare_node(const model::ModelDefinition& m, GeneratedKind kind) {
  NodeDeclaration d;
  d.type_name = std::string(kind_text(kind)) + m.name;
  declare_inputs(m, kind, d);
  return d;
}

}  // namespace verided::vantor::nodes
