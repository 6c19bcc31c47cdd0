// OutputSchema: the JSON schema that a structured model reply must satisfy, and the check
// of a parsed reply against it. It understands a small part of JSON Schema: "type" given
// as one string, "required", "properties" and "items"; everything else in the schema is
// ignored. The check reports every violation it finds, each with the path of the offending
// value, so a caller can ask the model for a correction or refuse the reply. Immutable once
// built; any thread.
#pragma once

#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace verided::pellix::llm {

struct SchemaViolation {
  // ".items[2].name" style; "(root)" for the value itself.
  std::string path;
  std::string message;
  friend bool operator==(const SchemaViolation&, const SchemaViolation&) = default;
};

class OutputSchema {
 public:
  explicit OutputSchema(core::json::Json schema) : schema_(std::move(schema)) {}

  const core::json::Json& schema() const { return schema_; }

  // The violations of `value`, empty when it satisfies the schema. Order: a value's own
  // type violation (after which nothing inside it is examined), then its missing required
  // members in the order "required" lists them, then the violations inside its members
  // (in ascending order of the member names) and its elements (in index order), depth first.
  std::vector<SchemaViolation> validate(const core::json::Json& value) const { return validate(value, schema_); }
  static std::vector<SchemaViolation> validate(const core::json::Json& value, const core::json::Json& schema);

 private:
  core::json::Json schema_;
};

// "null", "boolean", "integer" (also a float without fraction, as 3.0), "number", "string",
// "array" or "object".
std::string_view json_type_name(const core::json::Json& value);

}  // namespace verided::pellix::llm
