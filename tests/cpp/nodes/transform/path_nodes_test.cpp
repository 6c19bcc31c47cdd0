/*
 * Covers dotted paths at two levels: the lookup functions get_path and find_path, then the two
 * nodes that read values by path. A path is split at full stops, and each part is an object key or
 * an array index depending on the value reached so far. A path that leads nowhere is an ordinary
 * outcome and not an error: it gives Null, a null pointer or, in the mapper, no entry. Errors are
 * kept for missing inputs or inputs of the wrong kind.
 */
#include <gtest/gtest.h>

#include "core/value_path.hpp"
#include "support/transform_driver.hpp"

using namespace transform_test;
using verided::core::find_path;
using verided::core::get_path;

// An index may carry a plus sign and leading zeros, so "+1" and "01" both mean 1, but a minus
// sign, an empty part or trailing letters make it no index. A full stop always separates, which is
// why "a.b" looks for b inside a and misses the key "a.b".
TEST(GetPath, ObjectKeysArrayIndicesAndDeadEnds) {
  const Value data = j(R"({"user": {"name": "Ada"}, "items": [10, 20, 30], "a": {"": {"b": 1}}, "a.b": 1})");
  struct Case {
    const char* path;
    const char* expected;  // debug form
  };
  // Of the two huge indices, the first, 2^64 - 1, still fits an unsigned 64-bit number and is
  // merely out of range; the second does not fit. Both must end in Null, without wrapping round to
  // a small index.
  const Case cases[] = {
      {"user.name", R"(String("Ada"))"},
      {"user", R"(Object({"name": String("Ada")}))"},
      {"user.age", "Null"},
      {"user.name.first", "Null"},  // a String has no members
      {"items.0", "Integer(10)"},
      {"items.2", "Integer(30)"},
      {"items.3", "Null"},
      {"items.-1", "Null"},
      {"items.+1", "Integer(20)"},
      {"items.01", "Integer(20)"},
      {"items.+", "Null"},
      {"items.", "Null"},
      {"items.x", "Null"},
      {"items.1x", "Null"},
      {"items.18446744073709551615", "Null"},
      {"items.18446744073709551616", "Null"},  // beyond u64: not an index
      {"items.00000000000000000000000000001", "Integer(20)"},
      {"a..b", "Integer(1)"},  // the empty key inside "a"
      {"a.b", "Null"},         // a key holding a full stop cannot be reached
      {".user", "Null"},
      {"user.", "Null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_path(data, c.path).debug(), c.expected) << c.path;
    // The mutable walk finds the same value in a root of the caller's, and nothing where
    // the const one falls back on its Null.
    Value own = data;
    const Value* found = find_path(own, c.path);
    // A null pointer is spelled as Null here, so one expected text serves both functions.
    EXPECT_EQ(found != nullptr ? found->debug() : "Null", c.expected) << c.path;
  }
  Value own = data;
  // Comparing addresses shows that the lookup returns the element inside the caller's tree and not
  // a copy. An empty path is the root itself.
  EXPECT_EQ(find_path(own, ""), &own);
  EXPECT_EQ(find_path(own, "items.1"), &own.as_object().find("items")->as_array()[1]);
  EXPECT_EQ(find_path(own, "user.age"), nullptr);
  EXPECT_EQ(&get_path(data, ""), &data);
  EXPECT_EQ(&get_path(data, "user.name"), data.as_object().find("user")->as_object().find("name"));
  // The temporary root lives until the end of the statement, so the returned reference is read in
  // time.
  EXPECT_TRUE(get_path(Value(5), "x").is_null());
}

// A path that finds nothing and a path to an explicit null both give Null, so the result alone
// cannot tell them apart.
TEST(JSONTransformNode, ReturnsTheValueAtThePath) {
  EXPECT_EQ(result_of("JSONTransformNode", inputs(R"({"data": {"user": {"name": "Ada"}}, "expression": "user.name"})")),
            R"(String("Ada"))");
  EXPECT_EQ(result_of("JSONTransformNode", inputs(R"({"data": [1, 2], "expression": ""})")),
            "Array([Integer(1), Integer(2)])");
  EXPECT_EQ(result_of("JSONTransformNode", inputs(R"({"data": {"a": 1}, "expression": "b"})")), "Null");
  EXPECT_EQ(result_of("JSONTransformNode",
                      inputs(R"({"data": {"items": [{"a": 1}, {"b": [2, 3]}]}, "expression": "items.1"})")),
            R"(Object({"b": Array([Integer(2), Integer(3)])}))");
  EXPECT_EQ(result_of("JSONTransformNode", inputs(R"({"data": {"a": null}, "expression": "a"})")), "Null");
}

// Data is asked for before the expression and may be of any kind, here a bare number.
TEST(JSONTransformNode, InputErrorsInOrder) {
  EXPECT_EQ(result_of("JSONTransformNode", inputs("{}")), "error: missing required input: data");
  EXPECT_EQ(result_of("JSONTransformNode", inputs(R"({"data": 1})")), "error: missing required input: expression");
  EXPECT_EQ(result_of("JSONTransformNode", inputs(R"({"data": 1, "expression": 5})")),
            "error: invalid input 'expression': expected a string, got an integer (value not shown)");
}

// Each mapping entry pairs a source path with a target key. Only the source is read as a path:
// "person.name" as a target makes one key with a full stop in it, not a nested object.
TEST(DataMapperNode, CopiesFoundValuesUnderFlatTargetKeys) {
  struct Case {
    const char* in;
    const char* expected;
  };
  // Entries are applied in sorted order of their source paths, and a later one overwrites an
  // earlier one with the same target.
  const Case cases[] = {
      // An explicit null and a missing path both contribute nothing.
      {R"({"data": {"user": {"name": "Ada", "age": null}},
           "mapping": {"user.name": "name", "user.age": "age", "user.email": "email"}})",
       R"(Object({"name": String("Ada")}))"},
      // "b" sorts after "a", so its value replaces the first one.
      {R"({"data": {"a": 1, "b": 2}, "mapping": {"a": "x", "b": "x"}})", R"(Object({"x": Integer(2)}))"},
      {R"({"data": {"user": {"name": "Ada"}}, "mapping": {"user.name": "person.name"}})",
       R"(Object({"person.name": String("Ada")}))"},
      {R"({"data": {"a": 1}, "mapping": {}})", "Object({})"},
      {R"({"data": [1, 2], "mapping": {"": "all"}})", R"(Object({"all": Array([Integer(1), Integer(2)])}))"},
      {R"({"data": null, "mapping": {"": "all"}})", "Object({})"},
      {R"({"data": 5, "mapping": {"x": "y"}})", "Object({})"},
  };
  for (const Case& c : cases) EXPECT_EQ(result_of("DataMapperNode", inputs(c.in)), c.expected) << c.in;
}

TEST(DataMapperNode, InputErrorsInOrder) {
  // The mapping is of the wrong kind as well, but the missing data is reported first.
  EXPECT_EQ(result_of("DataMapperNode", inputs(R"({"mapping": 1})")), "error: missing required input: data");
  EXPECT_EQ(result_of("DataMapperNode", inputs(R"({"data": {}})")), "error: missing required input: mapping");
  EXPECT_EQ(result_of("DataMapperNode", inputs(R"({"data": {}, "mapping": []})")),
            "error: invalid input 'mapping': expected an object, got an array (value not shown)");
  // The valid entry "a" does not save the mapping.
  EXPECT_EQ(result_of("DataMapperNode", inputs(R"({"data": {"a": 1}, "mapping": {"a": "x", "b": 7}})")),
            "error: invalid input 'mapping': expected string value for target path, got integer");
}
