// The declared inputs and outputs of the eleven node types generated for a model, through
// the node contract's ParamDef, and their descriptions. The key input is named after the
// model's primary-key column. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/model/model_definition.hpp"
#include "workflow/node.hpp"

namespace verided::vantor::nodes {

// In registration order.
enum class GeneratedKind { Create, Read, Update, Delete, List, Upsert, Count, BulkCreate, BulkUpdate, BulkDelete, BulkUpsert };
inline constexpr GeneratedKind kGeneratedKinds[] = {
    GeneratedKind::Create,     GeneratedKind::Read,       GeneratedKind::Update, GeneratedKind::Delete,
    GeneratedKind::List,       GeneratedKind::Upsert,     GeneratedKind::Count,  GeneratedKind::BulkCreate,
    GeneratedKind::BulkUpdate, GeneratedKind::BulkDelete, GeneratedKind::BulkUpsert};

// "Create", "Read", ..., "BulkUpsert": the operation name of the kind.
std::string_view kind_text(GeneratedKind kind);
// "Insert a single Order row", "Read a single Order by primary key", ...
std::string node_description(GeneratedKind kind, std::string_view model_name);

struct NodeDeclaration {
  std::string type_name;  // the kind followed by the model name, e.g. "UpdateOrder"
  std::vector<workflow::ParamDef> inputs;
  std::vector<workflow::ParamDef> outputs;
};

NodeDeclaration declare_node(const model::ModelDefinition& model, GeneratedKind kind);

// The parameter type of the key: Integer, Float, Text and Boolean keys by their type, any
// other key type String; Integer when the model has no field of the key's name.
workflow::ParamType key_param_type(const model::ModelDefinition& model);
// The parameter type of a field input: the innermost type decides.
workflow::ParamType field_param_type(const model::FieldType& type);

}  // namespace verided::vantor::nodes
