// MathOperationsNode: arithmetic on one or two numbers and statistics over an array of
// numbers, all computed in 64-bit floating point.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/transform/math_operations.hpp"
#include "nodes/transform/internal/node_inputs.hpp"
#include "nodes/transform/internal/transform_node.hpp"
#include "nodes/transform/transform_nodes.hpp"

namespace verided::nodes {

// Only the two numeric kinds convert; text such as "5" is refused, not parsed. Integers beyond
// 2^53 can lose their last digits here: 9007199254740993 reads as 9007199254740992. `position`
// serves only to name the element in the error.
Result<double, workflow::NodeError> next_number(const core::Value& element, std::size_t position) {
  if (const std::int64_t* i = element.if_integer()) return static_cast<double>(*i);
  if (const double* f = element.if_float()) return *f;
  return unexpected(workflow::NodeError::invalid_input(fmt::format("array[{}]", position), "number",
                                             std::string(element.type_name())));
}

namespace {

using settings::SettingKind;

// The operations in the order of their declared words.
enum class MathOp { Add, Subtract, Multiply, Divide, Modulo, Power, Abs, Ceil, Floor, Round, Negate, Sum, Average,
                    Min, Max, Count };

// Only "operation" is required, because which operands are needed depends on the word chosen; the
// functions below demand "a", "b" or "array" themselves. The words must stay in MathOp's order,
// since run_math_operations casts a word's index straight to that enum.
const workflow::NodeSettings& math_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "The operation to perform",
       .required = true,
       .words = {"add", "subtract", "multiply", "divide", "modulo", "power", "abs", "ceil", "floor", "round", "negate",
                 "sum", "average", "min", "max", "count"}},
      {.key = "a", .description = "First operand"},
      {.key = "b", .description = "Second operand"},
      {.key = "array", .kind = SettingKind::Array, .description = "Array of numbers"},
  }};
  return declared;
}

// A whole finite float within the signed 64-bit range becomes Integer (-0.0 becomes 0);
// anything else stays Float. 2^63 itself is outside the range and stays Float.
core::Value number_value(double f) {
  // 2^63 is exact as a double, while the largest int64, 2^63 - 1, is not and would round up to it;
  // hence the strict upper comparison below.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // The range test must precede the cast, as converting an out-of-range double to int64 is
  // undefined. So 6.0 becomes Integer 6, while 2.5, infinity and NaN stay Float.
  if (std::isfinite(f) && std::trunc(f) == f && f >= -kTwoTo63 && f < kTwoTo63) {
    return core::Value(static_cast<std::int64_t>(f));
  }
  return core::Value(f);
}

// Every result but Count's passes through here, so the kind follows the value and not the
// operation: 6 / 2 gives Integer 3, 7 / 2 gives Float 3.5.
workflow::NodeResult number_result(double f) { return transform::result_output(number_value(f)); }

// These three enums repeat consecutive runs of MathOp in the same order; run_math_operations
// converts by offset, so a member added to one must be added at the same place in the other.
enum class BinaryMathOp { Add, Subtract, Multiply, Divide, Modulo, Power };
enum class UnaryMathOp { Abs, Ceil, Floor, Round, Negate };
enum class ArrayStatistic { Sum, Average, Min, Max, Count };

// Both operands are read before the operation is looked at, so a missing "b" is reported ahead of
// a division by zero.
workflow::NodeResult binary_math(const core::ValueMap& inputs, BinaryMathOp op) {
  VERIDED_TRY(a, transform::required_number(inputs, "a"));
  VERIDED_TRY(b, transform::required_number(inputs, "b"));
  switch (op) {
    case BinaryMathOp::Add: return number_result(*a + *b);
    case BinaryMathOp::Subtract: return number_result(*a - *b);
    case BinaryMathOp::Multiply: return number_result(*a * *b);
    case BinaryMathOp::Divide:
      // -0.0 compares equal to 0.0 and is refused as well.
      if (*b == 0.0) return unexpected(workflow::NodeError::execution_failed("division by zero"));
      return number_result(*a / *b);
    case BinaryMathOp::Modulo:
      if (*b == 0.0) return unexpected(workflow::NodeError::execution_failed("division by zero"));
      // fmod keeps the sign of the dividend: -7 modulo 3 is -1, not 2.
      return number_result(std::fmod(*a, *b));
    // No domain check is made: 0 to the power -1 yields infinity, which number_value leaves as a
    // Float.
    case BinaryMathOp::Power: return number_result(std::pow(*a, *b));
  }
  return unexpected(workflow::NodeError::internal("unhandled math operation"));
}

workflow::NodeResult unary_math(const core::ValueMap& inputs, UnaryMathOp op) {
  VERIDED_TRY(a, transform::required_number(inputs, "a"));
  switch (op) {
    case UnaryMathOp::Abs: return number_result(std::fabs(*a));
    case UnaryMathOp::Ceil: return number_result(std::ceil(*a));
    case UnaryMathOp::Floor: return number_result(std::floor(*a));
    case UnaryMathOp::Round: return number_result(std::round(*a));  // halves away from zero
    case UnaryMathOp::Negate: return number_result(-*a);
  }
  return unexpected(workflow::NodeError::internal("unhandled math operation"));
}

// Every element is converted before the statistic is chosen, so even "count" fails on [1, "x"],
// naming array[1].
workflow::NodeResult array_statistic(const core::ValueMap& inputs, ArrayStatistic op) {
  VERIDED_TRY(array, transform::required_array(inputs, "array"));
  std::vector<double> numbers;
  numbers.reserve((*array)->size());
  for (std::size_t i = 0; i < (*array)->size(); ++i) {
    VERIDED_TRY(x, next_number((**array)[i], i));
    numbers.push_back(*x);
  }
  // Summed in order from -0.0, so an empty sum is -0.0 (which reads back as Integer 0).
  auto sum = [&] {
    double s = -0.0;
    for (const double x : numbers) s += x;
    return s;
  };
  switch (op) {
    case ArrayStatistic::Sum: return number_result(sum());
    case ArrayStatistic::Average:
      if (numbers.empty()) return unexpected(workflow::NodeError::execution_failed("cannot compute average of empty array"));
      return number_result(sum() / static_cast<double>(numbers.size()));
    case ArrayStatistic::Min: {
      if (numbers.empty()) return unexpected(workflow::NodeError::execution_failed("cannot compute min of empty array"));
      // Starting from infinity lets the first ordinary number replace it: [3, 1, 2] goes to 3,
      // then 1.
      double m = std::numeric_limits<double>::infinity();
      for (const double x : numbers) {
        if (x < m) m = x;  // a NaN never compares less, so it is skipped
      }
      return number_result(m);
    }
    case ArrayStatistic::Max: {
      if (numbers.empty()) return unexpected(workflow::NodeError::execution_failed("cannot compute max of empty array"));
      double m = -std::numeric_limits<double>::infinity();
      for (const double x : numbers) {
        if (x > m) m = x;
      }
      return number_result(m);
    }
    // The size is already an integer, so it skips number_value; an empty array counts 0 and is no
    // error.
    case ArrayStatistic::Count: return transform::result_output(core::Value(static_cast<std::int64_t>(numbers.size())));
  }
  return unexpected(workflow::NodeError::internal("unhandled math operation"));
}

workflow::NodeResult run_math_operations(const core::ValueMap& inputs) {
  VERIDED_TRY(given, settings::read_when_run(math_settings(), inputs));
  // The index of the word in the declared list is the enum's value.
  const auto op = static_cast<MathOp>(given->word("operation"));
  if (op <= MathOp::Power) return binary_math(inputs, static_cast<BinaryMathOp>(op));
  // The range tests rely on declaration order. Floor is 8 and Abs is 6, so the offset 2 selects
  // UnaryMathOp::Floor.
  if (op <= MathOp::Negate)
    return unary_math(inputs, static_cast<UnaryMathOp>(static_cast<int>(op) - static_cast<int>(MathOp::Abs)));
  // Whatever follows Negate is a statistic: Max is 14 and Sum is 11, giving offset 3,
  // ArrayStatistic::Max.
  return array_statistic(inputs, static_cast<ArrayStatistic>(static_cast<int>(op) - static_cast<int>(MathOp::Sum)));
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> make_math_operations_factory() {
  using K = workflow::ParamType::Kind;
  return transform::make_transform_factory({
      .type_name = "MathOperationsNode",
      .description = "Arithmetic and statistical operations",
      .tags = {"transform", "math", "arithmetic"},
      .settings = &math_settings(),
      .outputs = {{"result", K::Any, false, "The result"}},
      .run = run_math_operations,
  });
}

}  // namespace verided::nodes
