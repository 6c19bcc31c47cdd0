// Output schema validation: which values satisfy which schemas, and the path, message and
// order of every violation reported.
#include "pellix/llm/output_schema.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"

namespace verided::pellix::llm {
namespace {

core::json::Json json(std::string_view text) {
  auto parsed = core::json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : core::json::Json();
}

using Violations = std::vector<SchemaViolation>;

}  // namespace

void PrintTo(const SchemaViolation& v, std::ostream* os) { *os << v.path << ": " << v.message; }

namespace {

TEST(OutputSchema, Violations) {
  struct Case {
    std::string_view schema;
    std::string_view value;
    Violations expected;
  };
  const Case cases[] = {
      {R"({"type":"object","required":["name"]})", "{}", {{".name", R"(required field "name" is missing)"}}},
      {R"({"type":"string"})", "42", {{"(root)", R"(expected type "string", got "integer")"}}},
      {R"({"type":"number"})", "3", {}},
      {R"({"type":"number"})", "3.5", {}},
      {R"({"type":"integer"})", "3", {}},
      {R"({"type":"integer"})", "3.0", {}},
      {R"({"type":"integer"})", "-0.0", {}},
      {R"({"type":"integer"})", "18446744073709551615", {}},
      {R"({"type":"integer"})", "3.5", {{"(root)", R"(expected type "integer", got "number")"}}},
      {R"({"type":"boolean"})", "null", {{"(root)", R"(expected type "boolean", got "null")"}}},
      {R"({"type":"null"})", "false", {{"(root)", R"(expected type "null", got "boolean")"}}},
      {R"({"type":"float"})", "1.5", {{"(root)", R"(expected type "float", got "number")"}}},
      // A list of type names is not understood and so constrains nothing.
      {R"({"type":["string","null"]})", "7", {}},
      {R"({"type":"object","properties":{"age":{"type":"integer"}}})", R"({"age":"x"})",
       {{".age", R"(expected type "integer", got "string")"}}},
      // A wrong type stops the examination of everything inside the value.
      {R"({"type":"array","properties":{"age":{"type":"integer"}},"required":["z"]})", R"({"age":"x"})",
       {{"(root)", R"(expected type "array", got "object")"}}},
      {R"({"items":{"type":"string"}})", R"(["a",1])", {{"[1]", R"(expected type "string", got "integer")"}}},
      // Members without a property entry pass; property entries absent from the value are not checked.
      {R"({"properties":{"a":{"type":"string"},"b":{"type":"string"}}})", R"({"a":"x","c":1})", {}},
      {R"({"required":["a",7,"b"]})", R"({"b":1})", {{".a", R"(required field "a" is missing)"}}},
      {R"({"required":"a"})", "{}", {}},
      {"true", "1", {}},
      {R"({"required":["a"]})", "[]", {}},
      // Own type, then required members in their listed order, then properties by name, depth first.
      {R"({"type":"object","required":["z","a"],"properties":{
           "b":{"type":"array","items":{"type":"object","required":["name"],
                "properties":{"name":{"type":"string"}}}},
           "a2":{"type":"boolean"}}})",
       R"({"b":[{"name":"ok"},{},{"name":3}],"a2":1})",
       {{".z", R"(required field "z" is missing)"},
        {".a", R"(required field "a" is missing)"},
        {".a2", R"(expected type "boolean", got "integer")"},
        {".b[1].name", R"(required field "name" is missing)"},
        {".b[2].name", R"(expected type "string", got "integer")"}}},
      {R"({"items":{"items":{"type":"null"}}})", "[[null],[null,0]]", {{"[1][1]", R"(expected type "null", got "integer")"}}},
  };
  for (const auto& c : cases) {
    const OutputSchema schema(json(c.schema));
    EXPECT_EQ(schema.validate(json(c.value)), c.expected) << c.schema << " / " << c.value;
  }
}

}  // namespace
}  // namespace verided::pellix::llm
