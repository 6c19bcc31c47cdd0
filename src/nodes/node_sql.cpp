#include "nodes/node_sql.hpp"

namespace verided::nodes::node_sql {

std::shared_ptr<workflow::ResourceRegistry> resource_registry(const workflow::ExecutionContext& ctx) {
  if (ctx.resources) return ctx.resources;
  static const auto default_registry = std::make_shared<workflow::ResourceRegistry>(kDefaultRegistryCapacity);
  return default_registry;
}

std::vector<sql::Value>& value_to_sql_argument(std::vector<sql::Value>& arguments, const core::Value& value) {
  switch (value.kind()) {
    case core::Value::Kind::Null: arguments.emplace_back(sql::Null{}); break;
    case core::Value::Kind::Bool: arguments.emplace_back(value.as_bool()); break;
    case core::Value::Kind::Integer: arguments.emplace_back(value.as_integer()); break;
    case core::Value::Kind::Float: arguments.emplace_back(value.as_float()); break;
    case core::Value::Kind::String: arguments.emplace_back(value.as_string().str()); break;
    case core::Value::Kind::Bytes: {
      const std::string_view bytes = value.as_bytes().view();
      arguments.emplace_back(sql::Bytes(bytes.begin(), bytes.end()));
      break;
    }
    case core::Value::Kind::Array:
    case core::Value::Kind::Object: arguments.emplace_back(value.to_json_text()); break;
  }
  return arguments;
}

}  // namespace verided::nodes::node_sql
