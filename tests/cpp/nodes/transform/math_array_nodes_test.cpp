/*
 * Drives the math and array nodes end to end: inputs go in as a map, and the node's result or
 * error comes back as text to compare with an expected debug form. Most cases are pairs of JSON
 * input and expected text handed to run_cases. The helpers below build the map by hand for values
 * that JSON cannot spell, such as NaN, infinity and raw bytes. Because the debug form names the
 * kind, Integer(3) and Float(3.0) are different outcomes, so each case checks the kind of a result
 * as well as its value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "nodes/transform/math_operations.hpp"
#include "support/transform_driver.hpp"
#include "support/float_specials.hpp"

using namespace transform_test;
using verided::core::Array;

namespace {

// A null b is left out of the map instead of being sent as null, so the default argument makes a
// one-operand call. An explicit null operand therefore cannot be tested through this helper. NaN
// is not null and is passed on.
std::string math(const char* op, Value a, Value b = Value()) {
  ValueMap in;
  in.insert("operation", Value(op));
  in.insert("a", std::move(a));
  if (!b.is_null()) in.insert("b", std::move(b));
  return result_of("MathOperationsNode", std::move(in));
}

// Takes the elements as values, which lets a test pass NaN, -0.0 or bytes that a JSON case could
// not carry.
std::string array_op(const char* op, Array elements) {
  ValueMap in;
  in.insert("operation", Value(op));
  in.insert("array", Value(std::move(elements)));
  return result_of("ArrayOperationsNode", std::move(in));
}

using verided::testing::kInf;
using verided::testing::kNaN;

}  // namespace

// A whole result inside the signed 64-bit range comes back as an Integer even when the operands
// were floats: 1.5 + 1.5 gives Integer(3). Fractions, infinities, NaN and whole values out of
// range stay Float, so ceil of 1e300 is still Float(1e300).
TEST(MathOperationsNode, ArithmeticAndTheResultKindRule) {
  // Modulo takes the sign of the dividend: -7 modulo 3 is -1, and 7.5 modulo -2 is 1.5. Round
  // moves halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. Divide and modulo refuse a
  // zero divisor of either sign, while power follows floating-point rules and lets 0 to the -1
  // give infinity. Negating 0 gives Integer(0), as an integer has no negative zero.
  run_cases("MathOperationsNode", {
      {R"({"operation": "add", "a": 2, "b": 0.5})", "Float(2.5)"},
      {R"({"operation": "add", "a": 1.5, "b": 1.5})", "Integer(3)"},
      {R"({"operation": "subtract", "a": 2, "b": 5})", "Integer(-3)"},
      {R"({"operation": "multiply", "a": 1e300, "b": 1e300})", "Float(inf)"},
      {R"({"operation": "divide", "a": 6, "b": 3})", "Integer(2)"},
      {R"({"operation": "divide", "a": 1, "b": 3})", "Float(0.3333333333333333)"},
      {R"({"operation": "divide", "a": 7, "b": 2})", "Float(3.5)"},
      {R"({"operation": "divide", "a": 1, "b": 0})", "error: node execution failed: division by zero"},
      {R"({"operation": "divide", "a": 1, "b": -0.0})", "error: node execution failed: division by zero"},
      {R"({"operation": "modulo", "a": 1, "b": 0.0})", "error: node execution failed: division by zero"},
      {R"({"operation": "modulo", "a": -7, "b": 3})", "Integer(-1)"},
      {R"({"operation": "modulo", "a": 7.5, "b": -2})", "Float(1.5)"},
      {R"({"operation": "power", "a": 2, "b": 10})", "Integer(1024)"},
      {R"({"operation": "power", "a": 0, "b": -1})", "Float(inf)"},
      {R"({"operation": "power", "a": -8, "b": 0.5})", "Float(NaN)"},
      {R"({"operation": "round", "a": 2.5})", "Integer(3)"},
      {R"({"operation": "round", "a": -2.5})", "Integer(-3)"},
      {R"({"operation": "ceil", "a": 1.2})", "Integer(2)"},
      {R"({"operation": "floor", "a": -1.2})", "Integer(-2)"},
      {R"({"operation": "ceil", "a": 1e300})", "Float(1e300)"},
      {R"({"operation": "abs", "a": -4})", "Integer(4)"},
      {R"({"operation": "negate", "a": 0})", "Integer(0)"},
      {R"({"operation": "negate", "a": 0.5})", "Float(-0.5)"},
      // -2^63 is the last whole float inside the range; 2^63 lies outside it.
      {R"({"operation": "negate", "a": 9223372036854775808.0})", "Integer(-9223372036854775808)"},
      {R"({"operation": "abs", "a": 9223372036854775808.0})", "Float(9.223372036854776e18)"},
  });
  // NaN and infinity have no JSON spelling, so these calls build their operands directly.
  EXPECT_EQ(math("abs", Value(kNaN)), "Float(NaN)");
  EXPECT_EQ(math("divide", Value(1), Value(kNaN)), "Float(NaN)");  // NaN is not zero
  EXPECT_EQ(math("negate", Value(kInf)), "Float(-inf)");
}

// On an empty array sum and count have a natural answer, 0, while average, min and max have none
// and report an error naming the operation.
TEST(MathOperationsNode, Statistics) {
  // The sum 0.6000000000000001 pins plain addition from left to right: 0.1 + 0.2 is
  // 0.30000000000000004, and adding 0.3 keeps the excess. A compensated or reordered sum could end
  // in another last digit. The kind rule holds here too, as 1 + 2.5 - 0.5 gives Integer(3).
  run_cases("MathOperationsNode", {
      {R"({"operation": "sum", "array": []})", "Integer(0)"},
      {R"({"operation": "sum", "array": [0.1, 0.2, 0.3]})", "Float(0.6000000000000001)"},
      {R"({"operation": "sum", "array": [1, 2.5, -0.5]})", "Integer(3)"},
      {R"({"operation": "average", "array": [1, 2]})", "Float(1.5)"},
      {R"({"operation": "average", "array": []})",
       "error: node execution failed: cannot compute average of empty array"},
      {R"({"operation": "min", "array": [3, -1.5, 2]})", "Float(-1.5)"},
      {R"({"operation": "max", "array": [3, -1.5, 2]})", "Integer(3)"},
      {R"({"operation": "min", "array": []})", "error: node execution failed: cannot compute min of empty array"},
      {R"({"operation": "max", "array": []})", "error: node execution failed: cannot compute max of empty array"},
      {R"({"operation": "count", "array": [1, 2.5]})", "Integer(2)"},
      {R"({"operation": "count", "array": []})", "Integer(0)"},
  });
  // Does for the math node's array operations what array_op does for the array node.
  const auto stat = [](const char* op, Array a) {
    ValueMap in;
    in.insert("operation", Value(op));
    in.insert("array", Value(std::move(a)));
    return result_of("MathOperationsNode", std::move(in));
  };
  // Min and max pass over NaN, wherever it stands, so the 2 between two NaNs wins.
  EXPECT_EQ(stat("min", {Value(kNaN), Value(2), Value(kNaN)}), "Integer(2)");
  // With nothing but NaN the result is the neutral start of the search, +inf for min and -inf for
  // max. The array is not empty, so the empty-array error does not apply.
  EXPECT_EQ(stat("min", {Value(kNaN)}), "Float(inf)");
  EXPECT_EQ(stat("max", {Value(kNaN)}), "Float(-inf)");
  // Sum has no such exception: one NaN makes the whole total NaN.
  EXPECT_EQ(stat("sum", {Value(kNaN), Value(1)}), "Float(NaN)");
}

// The operation is settled first, then a, then b, or the array for the statistics, and only the
// first problem is reported. With neither operand given, add complains about a.
TEST(MathOperationsNode, InputErrorsInOrder) {
  // Operation names match without regard to case, and a suggestion is added only when a known name
  // is close: avrage gets one, sqrt does not. Array elements are checked from the front, so [1, 2,
  // null, "x"] fails at index 2 and the string is never reported. Count checks its elements as
  // well, although it needs only their number.
  run_cases("MathOperationsNode", {
      {R"({})", "error: missing required input: operation"},
      {R"({"operation": "sqrt", "a": 4})", "error: invalid input 'operation': expected one of \"add\", \"subtract\", \"multiply\", \"divide\", \"modulo\", \"power\", \"abs\", \"ceil\", \"floor\", \"round\", \"negate\", \"sum\", \"average\", \"min\", \"max\", \"count\", got \"sqrt\""},
      {R"({"operation": "Multiply", "a": 4, "b": 2})", "Integer(8)"},
      {R"({"operation": "negate", "a": 4})", "Integer(-4)"},
      {R"({"operation": "MAX", "array": [4, 9]})", "Integer(9)"},
      {R"({"operation": "avrage", "array": [4]})",
       "error: invalid input 'operation': expected one of \"add\", \"subtract\", \"multiply\", \"divide\", \"modulo\", \"power\", \"abs\", \"ceil\", \"floor\", \"round\", \"negate\", \"sum\", \"average\", \"min\", \"max\", \"count\", got \"avrage\" (did you mean \"average\"?)"},
      {R"({"operation": "add", "a": "x", "b": 1})", "error: invalid input 'a': expected number, got string"},
      {R"({"operation": "add"})", "error: missing required input: a"},
      {R"({"operation": "add", "a": 1})", "error: missing required input: b"},
      {R"({"operation": "add", "a": 1, "b": true})", "error: invalid input 'b': expected number, got bool"},
      {R"({"operation": "abs", "b": 1})", "error: missing required input: a"},
      {R"({"operation": "sum"})", "error: missing required input: array"},
      {R"({"operation": "sum", "array": {}})",
       "error: invalid input 'array': expected an array, got an object (value not shown)"},
      {R"({"operation": "count", "array": [1, "x"]})",
       "error: invalid input 'array[1]': expected number, got string"},
      {R"({"operation": "min", "array": [1, 2, null, "x"]})",
       "error: invalid input 'array[2]': expected number, got null"},
  });
  // The shift binds tighter than the bitwise or, so the value is 2^53 + 1, or 9007199254740993. A
  // double cannot hold it; it lies halfway between two neighbours and rounds to the even one,
  // 9007199254740992. Large integers are thus accepted with a loss of precision, not refused.
  EXPECT_EQ(*verided::nodes::next_number(Value(std::int64_t{1} << 53 | 1), 0), 9007199254740992.0);
}

// First and last of an empty array give Null, not an error.
TEST(ArrayOperationsNode, ElementOperations) {
  // Flatten opens one level only: [3] inside [2, [3]] survives as an array, and an empty inner
  // array vanishes. Unique keeps the first of each group and compares kind as well as value, so 1,
  // 1.0 and "1" are three elements. Filter_null drops nulls alone; 0, false and [] stay.
  run_cases("ArrayOperationsNode", {
      {R"({"operation": "length", "array": [1, [2, 3]]})", "Integer(2)"},
      {R"({"operation": "reverse", "array": [1, "a", null]})", R"(Array([Null, String("a"), Integer(1)]))"},
      {R"({"operation": "flatten", "array": [1, [2, [3]], []]})",
       "Array([Integer(1), Integer(2), Array([Integer(3)])])"},
      {R"({"operation": "first", "array": []})", "Null"},
      {R"({"operation": "last", "array": []})", "Null"},
      {R"({"operation": "first", "array": [[1], 2]})", "Array([Integer(1)])"},
      {R"({"operation": "last", "array": [[1], 2]})", "Integer(2)"},
      {R"({"operation": "unique", "array": [1, 1.0, "1", 1, null, null]})",
       R"(Array([Integer(1), Float(1.0), String("1"), Null]))"},
      {R"({"operation": "unique", "array": [[1, 2], [1, 2], {"a": 1}, {"a": 1}]})",
       R"(Array([Array([Integer(1), Integer(2)]), Object({"a": Integer(1)})]))"},
      {R"({"operation": "filter_null", "array": [null, 0, false, [], null]})",
       "Array([Integer(0), Bool(false), Array([])])"},
  });
  // Bytes of one length share a text form, and all NaNs share theirs.
  EXPECT_EQ(array_op("unique", {Value::bytes("ab"), Value::bytes("cd"), Value::bytes("e")}),
            R"(Array([Bytes(b"ab"), Bytes(b"e")]))");
  // Negating NaN flips only its sign bit, which the text form does not show, so the last element
  // counts as a repeat of the first.
  EXPECT_EQ(array_op("unique", {Value(kNaN), Value(1.5), Value(-kNaN)}), "Array([Float(NaN), Float(1.5)])");
}

// The kind decides before the value, in the order Null, Bool, Integer, Float, String, Array,
// Object. Integer(3) therefore sorts before Float(1.5): numbers of different kinds are not
// compared by size.
TEST(ArrayOperationsNode, SortOrdersKindsFirstAndIsStable) {
  // Arrays compare element by element and a prefix comes first, giving [1], [1, 5], [2]. Objects
  // compare by their entries in key order, so {"a": 1, "b": 0} precedes {"a": 2}, and both precede
  // {"b": 1}.
  run_cases("ArrayOperationsNode", {
      {R"({"operation": "sort", "array": [3, 1.5, "b", null, 2, "a", true]})",
       R"(Array([Null, Bool(true), Integer(2), Integer(3), Float(1.5), String("a"), String("b")]))"},
      {R"({"operation": "sort", "array": [{"b": 1}, [2], [1, 5], [1], "ab", "a", false, {"a": 2}, {"a": 1, "b": 0}]})",
       R"(Array([Bool(false), String("a"), String("ab"), Array([Integer(1)]), Array([Integer(1), Integer(5)]), )"
       R"(Array([Integer(2)]), Object({"a": Integer(1), "b": Integer(0)}), Object({"a": Integer(2)}), )"
       R"(Object({"b": Integer(1)})]))"},
      {R"({"operation": "sort", "array": []})", "Array([])"},
  });
  // Equal elements keep their order: 0.0 and -0.0 tie.
  EXPECT_EQ(array_op("sort", {Value(0.0), Value(-0.0), Value(-1.0)}), "Array([Float(-1.0), Float(0.0), Float(-0.0)])");
}

// Value::compare leaves NaN unordered, which is no strict weak ordering; the sort must
// still finish, keep every element and order the others correctly, at any depth.
TEST(ArrayOperationsNode, SortWithNaNKeepsEveryElementInOrder) {
  // Two hundred floats plus forty small arrays give the sort enough elements to go wrong on if its
  // ordering were inconsistent.
  Array elements;
  for (int i = 0; i < 200; ++i) {
    // Every third value is NaN. The others are scattered over 0 to 100 by the multiplication and
    // remainder, with repeats, so the input is far from sorted but the same on each run.
    const double x = i % 3 == 0 ? kNaN : static_cast<double>((i * 7919) % 101);
    elements.emplace_back(x);
    // These arrays put NaN one level down, so the nested comparison meets it too.
    if (i % 10 == 0) elements.emplace_back(Array{Value(kNaN), Value(i)});
    if (i % 10 == 5) elements.emplace_back(Array{Value(1.0), Value(i)});
  }
  ValueMap in;
  in.insert("operation", Value("sort"));
  // Passes a copy, as the original is needed below to compare sizes.
  in.insert("array", Value(elements));
  auto out = run_node("ArrayOperationsNode", std::move(in));
  ASSERT_TRUE(out.has_value());
  // The reference points into the node's output, so out has to stay alive while sorted is in use.
  const Array& sorted = out->find("result")->as_array();
  // An inconsistent comparison could make a sort lose or duplicate elements, so the size is
  // checked before the order.
  ASSERT_EQ(sorted.size(), elements.size());
  std::size_t nans = 0;
  // Starting at negative infinity lets the first float pass the comparison below.
  double previous = -kInf;
  bool seen_nan = false;
  for (const Value& v : sorted) {
    // Skips the nested arrays, whose order is checked at the end.
    if (!v.is_float()) continue;
    if (std::isnan(v.as_float())) {
      ++nans;
      seen_nan = true;
      continue;
    }
    EXPECT_FALSE(seen_nan) << "NaNs are placed together after the other floats";
    EXPECT_LE(previous, v.as_float());
    previous = v.as_float();
  }
  // The multiples of 3 from 0 to 198 number 67. The NaNs inside arrays are not counted.
  EXPECT_EQ(nans, 67u);
  // The arrays come last, [1.0, i] before [NaN, i], each group in its input order.
  const Value& last = sorted.back();
  // 190 is the largest multiple of ten below 200, so its array is the last one added with a NaN.
  EXPECT_EQ(last.debug(), "Array([Float(NaN), Integer(190)])");
}

// Start is required and end is optional, defaulting to the length. The end position is exclusive.
TEST(ArrayOperationsNode, Slice) {
  // A negative position has the length added and is then held to the array's bounds: with four
  // elements, end -1 becomes 3, while start -3 and end -9 become 1 and 0, an empty range. Both
  // positions must be integers; even the whole float 1.0 is refused.
  run_cases("ArrayOperationsNode", {
      {R"({"operation": "slice", "array": [10, 20, 30, 40], "start": 1, "end": 3})", "Array([Integer(20), Integer(30)])"},
      {R"({"operation": "slice", "array": [10, 20, 30, 40], "start": 1})",
       "Array([Integer(20), Integer(30), Integer(40)])"},
      {R"({"operation": "slice", "array": [10, 20, 30, 40], "start": 1, "end": 99})",
       "Array([Integer(20), Integer(30), Integer(40)])"},
      // Negative positions count from the end, as Python reads them.
      {R"({"operation": "slice", "array": [10, 20, 30, 40], "start": 1, "end": -1})",
       "Array([Integer(20), Integer(30)])"},
      {R"({"operation": "slice", "array": [10, 20, 30, 40], "start": -3, "end": -9})", "Array([])"},
      {R"({"operation": "slice", "array": [10, 20, 30, 40], "start": 1, "end": "2"})",
       "error: invalid input 'end': expected an integer, got a string (value not shown)"},
      {R"({"operation": "slice", "array": [10, 20, 30, 40], "start": 4})", "Array([])"},
      {R"({"operation": "slice", "array": [10, 20, 30, 40], "start": -1})", "Array([Integer(40)])"},
      {R"({"operation": "slice", "array": [10, 20, 30, 40], "start": 2, "end": 2})", "Array([])"},
      {R"({"operation": "slice", "array": [10, 20, 30, 40], "start": 1.0})",
       "error: invalid input 'start': expected an integer, got a float (value not shown)"},
      {R"({"operation": "slice", "array": [10]})", "error: missing required input: start"},
  });
}

// Here the array is checked before the operation, the reverse of the math node, so an empty input
// map reports the array as missing.
TEST(ArrayOperationsNode, InputErrorsInOrder) {
  run_cases("ArrayOperationsNode", {
      {R"({})", "error: missing required input: array"},
      {R"({"array": "abc"})", "error: invalid input 'array': expected an array, got a string (value not shown)"},
      {R"({"array": []})", "error: missing required input: operation"},
      {R"({"array": [], "operation": "shuffle"})",
       "error: invalid input 'operation': expected one of \"length\", \"reverse\", \"flatten\", \"first\", "
       "\"last\", \"unique\", \"sort\", \"filter_null\", \"slice\", got \"shuffle\""},
      // A word is read with its case and separators folded; a near miss is refused with the nearest.
      {R"({"array": [null, 1], "operation": "Filter-Null"})", "Array([Integer(1)])"},
      {R"({"array": [], "operation": "revrse"})",
       "error: invalid input 'operation': expected one of \"length\", \"reverse\", \"flatten\", \"first\", "
       "\"last\", \"unique\", \"sort\", \"filter_null\", \"slice\", got \"revrse\" (did you mean \"reverse\"?)"},
  });
}
