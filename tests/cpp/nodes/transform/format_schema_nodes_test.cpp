#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "nodes/transform/schema_validator.hpp"
#include "support/transform_driver.hpp"

using namespace transform_test;

namespace {

std::string convert(const char* op, Value data) {
  ValueMap in;
  in.insert("operation", Value(op));
  in.insert("data", std::move(data));
  return result_of("FormatConverterNode", std::move(in));
}

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string validate(const char* data, const char* schema) {
  ValueMap in;
  in.insert("data", j(data));
  in.insert("schema", j(schema));
  return outputs_of("SchemaValidatorNode", std::move(in));
}

}  // namespace

TEST(FormatConverterNode, SerializeWritesCompactJson) {
  EXPECT_EQ(convert("serialize", j(R"({"b": 1, "a": [true, null, 2.5]})")),
            R"(String("{\"a\":[true,null,2.5],\"b\":1}"))");
  EXPECT_EQ(convert("serialize", Value(3.0)), R"(String("3.0"))");
  EXPECT_EQ(convert("serialize", Value(std::numeric_limits<double>::quiet_NaN())), R"(String("null"))");
  EXPECT_EQ(convert("serialize", Value("hi")), R"(String("\"hi\""))");
  EXPECT_EQ(convert("serialize", Value::bytes("\x01\x02\x03")), R"(String("\"AQID\""))");
}

TEST(FormatConverterNode, DeserializeReadsOneDocument) {
  EXPECT_EQ(convert("deserialize", Value(" \n[1, 2.0, true]\t ")), "Array([Integer(1), Float(2.0), Bool(true)])");
  EXPECT_EQ(convert("deserialize", Value(nested_arrays(127))).substr(0, 12), "Array([Array");
  EXPECT_EQ(convert("deserialize", Value(nested_arrays(128))),
            "error: node execution failed: deserialization failed: recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(convert("deserialize", Value("1 2")),
            "error: node execution failed: deserialization failed: trailing characters at line 1 column 3");
  EXPECT_EQ(convert("deserialize", Value("")),
            "error: node execution failed: deserialization failed: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(convert("deserialize", Value(42)),
            "error: invalid input 'data': expected string (JSON), got integer");
}

TEST(FormatConverterNode, RoundTripKeepsValuesButNotBytesOrNaN) {
  const Value original = j(R"({"n": null, "i": -7, "f": 0.1, "s": "\u00e9\"", "a": [[], {}], "o": {"k": [1.0]}})");
  ValueMap in;
  in.insert("operation", Value("serialize"));
  in.insert("data", original);
  auto text = run_node("FormatConverterNode", std::move(in));
  ASSERT_TRUE(text.has_value());
  ValueMap back;
  back.insert("operation", Value("deserialize"));
  back.insert("data", *text->find("result"));
  auto value = run_node("FormatConverterNode", std::move(back));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value->find("result"), original);

  EXPECT_EQ(convert("deserialize", Value(R"("AQID")")), R"(String("AQID"))");
}

TEST(FormatConverterNode, InputErrorsInOrder) {
  // The settings are read in their declared order, each by its kind.
  EXPECT_EQ(result_of("FormatConverterNode", inputs(R"({"operation": "serialize"})")),
            "error: missing required input: data");
  EXPECT_EQ(result_of("FormatConverterNode", inputs(R"({"data": 1})")), "error: missing required input: operation");
  EXPECT_EQ(result_of("FormatConverterNode", inputs(R"({"data": 1, "operation": "yaml"})")),
            "error: invalid input 'operation': expected one of \"serialize\", \"deserialize\", got \"yaml\"");
  EXPECT_EQ(result_of("FormatConverterNode", inputs(R"({"data": 1, "operation": "Serialize"})")), R"(String("1"))");
}

TEST(SchemaValidatorNode, ReportsEveryViolationInOrder) {
  EXPECT_EQ(validate(R"({"name": "Ada", "age": "x"})",
                     R"({"type": "object", "required": ["name", "email"],
                         "properties": {"age": {"type": "integer"}, "nick": {"type": "string"}}})"),
            R"({"errors": Array([String("missing required field: 'email'"), )"
            R"(String("field 'age': expected type 'integer', got 'string'")]), "valid": Bool(false)})");
  EXPECT_EQ(validate("[1]", R"({"type": "object", "required": ["a"], "properties": {"a": {"type": "null"}}})"),
            R"({"errors": Array([String("expected type 'object', got 'array'")]), "valid": Bool(false)})");
  EXPECT_EQ(validate("{}", R"({"required": ["a", "a"]})"),
            R"({"errors": Array([String("missing required field: 'a'"), String("missing required field: 'a'")]), )"
            R"("valid": Bool(false)})");
  EXPECT_EQ(validate(R"({"a": null})", R"({"properties": {"a": {"type": "string"}}})"),
            R"({"errors": Array([String("field 'a': expected type 'string', got 'null'")]), "valid": Bool(false)})");
}

TEST(SchemaValidatorNode, WhatImposesNothing) {
  const char* valid = R"({"errors": Array([]), "valid": Bool(true)})";
  EXPECT_EQ(validate("7", R"({"type": "integer", "required": ["x"]})"), valid);
  EXPECT_EQ(validate(R"({"a": {}})", R"({"properties": {"a": {"type": "object"}}, "title": "t", "x-custom": 1})"),
            valid);
  EXPECT_EQ(validate("null", "{}"), valid);
}

// A schema the validator cannot read, or one using a keyword it does not check, fails the
// node instead of answering valid for data the schema rejects.
TEST(SchemaValidatorNode, RefusesASchemaItCannotRead) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type": 5})",
       "error: invalid input 'schema.type': expected a type name or a non-empty array of type names, got an integer"},
      {R"({"type": []})",
       "error: invalid input 'schema.type': expected a type name or a non-empty array of type names, got an array"},
      {R"({"required": "name"})", "error: invalid input 'schema.required': expected an array of strings, got a string"},
      {R"({"required": ["a", 1]})", "error: invalid input 'schema.required[1]': expected a string, got an integer"},
      {R"({"properties": {"a": "integer"}})",
       "error: invalid input 'schema.properties.a': expected a schema (an object or a boolean), got a string"},
      {R"({"properties": {"a": {"type": 1}}})",
       "error: invalid input 'schema.properties.a.type': expected a type name or a non-empty array of type names, "
       "got an integer"},
      {R"({"minimum": 3})",
       "error: invalid input 'schema.minimum': expected a schema of 'type', 'required' and 'properties' only, got the "
       "keyword 'minimum', which SchemaValidatorNode does not check"},
  };
  for (const auto& [schema, error] : cases) EXPECT_EQ(validate(R"({"a": 1})", schema), error) << schema;
}

TEST(SchemaValidatorNode, ReadsNestedSchemasAndListsOfTypes) {
  EXPECT_EQ(validate(R"({"a": {}})", R"({"properties": {"a": {"type": "object", "required": ["z"]}}})"),
            R"({"errors": Array([String("field 'a': missing required field: 'z'")]), "valid": Bool(false)})");
  EXPECT_EQ(validate("5", R"({"type": ["object", "string"]})"),
            R"({"errors": Array([String("expected type 'object' or 'string', got 'integer'")]), "valid": Bool(false)})");
  EXPECT_EQ(validate("5", R"({"type": ["object", "integer"]})"), R"({"errors": Array([]), "valid": Bool(true)})");
}

TEST(SchemaValidatorNode, TypeNames) {
  using verided::nodes::schema_type_matches;
  struct Case {
    const char* value;
    const char* type;
    bool matches;
  };
  const Case cases[] = {
      {"1", "number", true},      {"1.5", "number", true},   {"1", "float", true},     {"1.5", "integer", false},
      {"true", "boolean", true},  {"true", "bool", true},    {"null", "null", true},   {"1", "Integer", true},
      {"2.0", "integer", true},   {"2.5", "integer", false},
      {"\"x\"", "string", true},  {"[]", "array", true},     {"{}", "object", true},   {"{}", "array", false},
      {"\"x\"", "bytes", false},  {"1", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(schema_type_matches(j(c.value), c.type), c.matches) << c.value << " " << c.type;
  EXPECT_FALSE(schema_type_matches(Value::bytes("ab"), "bytes"));

  ValueMap in;
  in.insert("data", Value::bytes("ab"));
  in.insert("schema", j(R"({"type": "bytes"})"));
  EXPECT_EQ(outputs_of("SchemaValidatorNode", std::move(in)),
            "error: invalid input 'schema.type': expected one of \"null\", \"boolean\", \"integer\", \"number\", "
            "\"string\", \"array\", \"object\", \"bool\", \"float\", got \"bytes\"");
}

TEST(SchemaValidatorNode, InputErrorsInOrder) {
  EXPECT_EQ(outputs_of("SchemaValidatorNode", inputs(R"({"schema": 1})")), "error: missing required input: data");
  EXPECT_EQ(outputs_of("SchemaValidatorNode", inputs(R"({"data": 1})")), "error: missing required input: schema");
  EXPECT_EQ(outputs_of("SchemaValidatorNode", inputs(R"({"data": 1, "schema": []})")),
            "error: invalid input 'schema': expected an object, got an array (value not shown)");
}
