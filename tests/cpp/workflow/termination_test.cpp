/*
 * Checks how termination conditions are evaluated against a run's history, elapsed time, callbacks
 * and iteration number, and how the bounds on their size are enforced. Helpers build a small
 * context, usually one node "n" with a field "x", and turn the outcome into a short string, so
 * that satisfied, not satisfied and each error can be compared alike. An evaluation yields either
 * a bool or an error, and many tests are about which of the two comes out and which error wins.
 * The last tests cover copying, moving and releasing very deep conditions, and sharing one
 * condition between threads.
 */
#include "workflow/termination.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "support/float_specials.hpp"

using namespace verided;
using namespace verided::core;
namespace te = verided::workflow::termination_errors;
using TC = workflow::TerminationCondition;

namespace {

using verided::testing::kInf;
using verided::testing::kNaN;

// One record holding only node "n" with the given outputs.
workflow::IterationRecord record(ValueMap outputs) {
  workflow::IterationRecord r;
  r.emplace(SharedText("n"), std::move(outputs));
  return r;
}

// Owns the data that an evaluation reads. The defaults describe a run at iteration 0 with no
// records, no elapsed time and no callback resolver.
struct Ctx {
  std::vector<workflow::IterationRecord> history;
  std::uint64_t elapsed_ms = 0;
  std::shared_ptr<const workflow::TerminationCallbacks> callbacks;
  std::uint32_t iteration = 0;

  // The view refers to this object's history instead of copying it, as the callback test shows by
  // comparing addresses. The Ctx must therefore outlive the view. Calls such as
  // observing(v).view() passed straight to evaluate are fine, because the temporary lives until
  // the end of the full expression.
  workflow::TerminationContext view() const { return {history, elapsed_ms, callbacks, iteration}; }
};

// A context whose newest record has n.x = observed.
Ctx observing(Value observed) {
  Ctx c;
  c.history.push_back(record(ValueMap{{"x", std::move(observed)}}));
  return c;
}

// Evaluates "n.x op literal" with the observed value on the left, so for in_list the literal is
// the list and for contains the observed value is the container.
verided::Result<bool, workflow::TerminationError> compare(Value observed, workflow::ComparisonOp op, Value literal) {
  return TC::field_compare("n", "x", op, std::move(literal)).evaluate(observing(std::move(observed)).view());
}

// Folds the three outcomes into one string: the two bracketed words for a bool, or the message of
// the error. The message can leave out detail, so tests that need the whole error compare the
// error itself.
std::string failure(const verided::Result<bool, workflow::TerminationError>& r) {
  return r ? (*r ? "<satisfied>" : "<not satisfied>") : r.error().message();
}

// Converged history: n.x over the given values, one record each, the last at `iteration`.
Ctx series(std::initializer_list<Value> values, std::uint32_t iteration) {
  Ctx c;
  for (const Value& v : values) c.history.push_back(record(ValueMap{{"x", v}}));
  c.iteration = iteration;
  return c;
}

// A resolver with fixed answers: "yes" and "no" give a bool, "boom" fails with a detail text, and
// every other name counts as not registered. It also keeps the last view it was handed for the
// test to inspect.
class FixedCallbacks final : public workflow::TerminationCallbacks {
 public:
  workflow::CallbackOutcome evaluate(std::string_view name, const workflow::CallbackView& view) const override {
    // evaluate is const, so the recorded fields and the mutex are mutable, and the lock keeps the
    // two writes together if several evaluations share one resolver. The test reads the fields
    // only after evaluate has returned on its own thread.
    std::lock_guard lock(mu_);
    seen_newest_ = view.newest;
    seen_iteration_ = view.iteration;
    if (name == "yes") return workflow::CallbackOutcome::satisfied();
    if (name == "no") return workflow::CallbackOutcome::not_satisfied();
    if (name == "boom") return workflow::CallbackOutcome::failed("disk on fire");
    return workflow::CallbackOutcome::not_registered();
  }
  mutable std::mutex mu_;
  // Null both before the first call and after a call with an empty history. It points into the
  // caller's history and is valid only as long as that history is.
  mutable const workflow::IterationRecord* seen_newest_ = nullptr;
  mutable std::uint32_t seen_iteration_ = 0;
};

// Wraps the leaf in the given number of negations, so the depth is nots + 1 and an odd count
// inverts the leaf's result. It is a loop, so building a chain of a million needs no stack.
TC nest_nots(TC leaf, int nots) {
  for (int i = 0; i < nots; ++i) leaf = TC::negate(std::move(leaf));
  return leaf;
}

}  // namespace

// message() is the short form and debug() shows every field with quotes escaped. They differ most
// for a failed callback, whose detail appears only in the debug form. For a type mismatch the side
// picks the wording: the observed side names the field, the literal side names the value it was
// compared against.
TEST(TerminationError, TextAndDebugForms) {
  struct Case {
    workflow::TerminationError error;
    const char* text;
    const char* debug;
  };
  const Case cases[] = {
      {te::MissingNode{"score"}, "no output from node 'score'", "MissingNode { node: \"score\" }"},
      {te::MissingField{"n", "a.b"}, "node 'n' output has no field 'a.b'",
       "MissingField { node: \"n\", path: \"a.b\" }"},
      {te::TypeMismatch{"n", "x", OperandSide::Observed, "number", "string"},
       "node 'n' field 'x' is string, expected number",
       "TypeMismatch { node: \"n\", path: \"x\", side: Observed, expected: \"number\", got: \"string\" }"},
      {te::TypeMismatch{"n", "x", OperandSide::Literal, "array", "integer"},
       "the literal compared against node 'n' field 'x' is integer, expected array",
       "TypeMismatch { node: \"n\", path: \"x\", side: Literal, expected: \"array\", got: \"integer\" }"},
      {te::NonFiniteOperand{OperandSide::Literal}, "literal operand is not a finite number",
       "NonFiniteOperand { side: Literal }"},
      {te::NonFiniteOperand{OperandSide::Observed}, "observed operand is not a finite number",
       "NonFiniteOperand { side: Observed }"},
      {te::UnregisteredCallback{"stop"}, "termination callback 'stop' is not registered",
       "UnregisteredCallback { name: \"stop\" }"},
      {te::CallbackFailed{"stop", "bad \"day\""}, "termination callback 'stop' failed",
       "CallbackFailed { name: \"stop\", detail: \"bad \\\"day\\\"\" }"},
      {te::HistoryEvicted{2, 3}, "iteration 2 was evicted from history (retained from 3)",
       "HistoryEvicted { index: 2, retained_from: 3 }"},
      {te::ConditionTooComplex{32, 64},
       "termination condition exceeds the evaluation bounds (depth 32, breadth 64)",
       "ConditionTooComplex { depth_limit: 32, breadth_limit: 64 }"},
      {te::MalformedCondition{"an empty `all` has no sub-condition to satisfy"},
       "termination condition is malformed: an empty `all` has no sub-condition to satisfy",
       "MalformedCondition { detail: \"an empty `all` has no sub-condition to satisfy\" }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(FieldCompare, OperatorsOverNumbersAndTexts) {
  struct Case {
    Value observed;
    workflow::ComparisonOp op;
    Value literal;
    bool satisfied;
  };
  using Op = workflow::ComparisonOp;
  // The large integer pair shows why integers are not compared as doubles: 9223372036854775807 and
  // 9223372036854775806 both round to 9223372036854775808, so "greater" would be false. The
  // negative zero rows show that equality and order can both hold for one pair. Searching a list
  // compares its elements numerically, so 2 is found in [1, 2.0], while comparing two whole arrays
  // keeps 1 and 1.0 apart.
  const Case cases[] = {
      {1.0, Op::Eq, 1, true},  // numeric-aware equality across variants
      {-0.0, Op::Eq, 0.0, true},
      {-0.0, Op::Lt, 0.0, true},  // the total order puts -0.0 below 0.0
      {2, Op::Ne, 2.0, false},
      {"a", Op::Eq, "a", true},
      {"1", Op::Eq, 1, false},  // different variants, not numbers: unequal
      {Array{1, 2}, Op::Eq, Array{1, 2}, true},
      {Array{1}, Op::Eq, Array{1.0}, false},  // inside containers Value equality decides
      {5, Op::Gt, 4.5, true},
      {5, Op::Ge, 5, true},
      {std::numeric_limits<std::int64_t>::max(), Op::Gt, std::numeric_limits<std::int64_t>::max() - 1,
       true},  // integer pairs compare exactly
      {4, Op::Le, 4.0, true},
      {4, Op::Lt, 4, false},
      {"haystack", Op::Contains, "st", true},
      {"haystack", Op::Contains, "", true},
      {"", Op::Contains, "", true},
      {"haystack", Op::Contains, "needle", false},
      {Array{1, 2.0}, Op::Contains, 2, true},
      {Array{}, Op::Contains, 2, false},
      {Array{"a"}, Op::Contains, "b", false},
      {3, Op::InList, Array{1, 3.0}, true},
      {3, Op::InList, Array{}, false},
      {"x", Op::InList, Array{"y", "x"}, true},
  };
  for (const Case& c : cases) {
    auto r = compare(c.observed, c.op, c.literal);
    // Fatal because the next check dereferences the result, so an error ends the loop at the first
    // such case. A wrong bool only marks its own case as failed.
    ASSERT_TRUE(r.has_value()) << c.observed.debug() << " " << workflow::comparison_op_name(c.op) << " "
                               << c.literal.debug() << ": " << r.error().message();
    EXPECT_EQ(*r, c.satisfied) << c.observed.debug() << " " << workflow::comparison_op_name(c.op) << " "
                               << c.literal.debug();
  }
}

TEST(FieldCompare, FailuresNameTheSideAtFault) {
  using Op = workflow::ComparisonOp;
  // If the comparison unexpectedly succeeds, the lambda returns a placeholder error that equals
  // none of the expected ones, so error() is never called on a success.
  auto err = [](Value observed, Op op, Value literal) {
    auto r = compare(std::move(observed), op, std::move(literal));
    EXPECT_FALSE(r.has_value());
    return r ? workflow::TerminationError(te::MalformedCondition{"<none>"}) : r.error();
  };
  // Ordering operators need a number on both sides. Equality does not: the test above has "1" and
  // 1 simply compare as unequal.
  EXPECT_EQ(err("s", Op::Gt, 1), workflow::TerminationError(te::TypeMismatch{"n", "x", OperandSide::Observed, "number", "string"}));
  EXPECT_EQ(err(1, Op::Gt, "s"), workflow::TerminationError(te::TypeMismatch{"n", "x", OperandSide::Literal, "number", "string"}));
  // The observed value is examined first.
  EXPECT_EQ(err(Value(), Op::Le, "s"), workflow::TerminationError(te::TypeMismatch{"n", "x", OperandSide::Observed, "number", "null"}));
  // For contains, the observed value must be a string or an array, and only then is the literal
  // judged: a string can be searched only for another string.
  EXPECT_EQ(err(1, Op::Contains, 1), workflow::TerminationError(te::TypeMismatch{"n", "x", OperandSide::Observed, "string or array", "integer"}));
  EXPECT_EQ(err("s", Op::Contains, 1), workflow::TerminationError(te::TypeMismatch{"n", "x", OperandSide::Literal, "string", "integer"}));
  // For in_list the type requirement falls on the literal, which must be an array.
  EXPECT_EQ(err(1, Op::InList, 1), workflow::TerminationError(te::TypeMismatch{"n", "x", OperandSide::Literal, "array", "integer"}));
  // Non-finite operands, observed before literal.
  EXPECT_EQ(err(kNaN, Op::Eq, kInf), workflow::TerminationError(te::NonFiniteOperand{OperandSide::Observed}));
  EXPECT_EQ(err(1, Op::Eq, -kInf), workflow::TerminationError(te::NonFiniteOperand{OperandSide::Literal}));
  // The first element already equals 1, yet the NaN after it still makes the comparison fail. The
  // whole array is examined, so the outcome does not depend on where the bad element stands. The
  // in_list case below does the same for the literal.
  EXPECT_EQ(err(Array{1, kNaN}, Op::Contains, 1), workflow::TerminationError(te::NonFiniteOperand{OperandSide::Observed}));
  EXPECT_EQ(err(1, Op::InList, Array{1, kInf}), workflow::TerminationError(te::NonFiniteOperand{OperandSide::Literal}));
}

TEST(FieldCompare, ResolvesDottedPathsInTheNewestRecord) {
  Ctx ctx;
  ctx.history.push_back(record(ValueMap{{"a", ValueMap{{"b", 1}}}}));
  // The newest record has a.b = 2 where the older one has 1, so a lookup that used the wrong
  // record would show. The nested empty keys serve the path "a..", which splits into "a", "" and
  // "" and ends at 3.
  ctx.history.push_back(record(ValueMap{{"a", ValueMap{{"b", 2}, {"", ValueMap{{"", 3}}}}}, {"n", 5}}));
  auto eval = [&](const char* node, const char* path, Value literal) {
    return TC::field_compare(node, path, workflow::ComparisonOp::Eq, std::move(literal)).evaluate(ctx.view());
  };
  EXPECT_EQ(failure(eval("n", "a.b", 2)), "<satisfied>");  // newest record only
  EXPECT_EQ(failure(eval("n", "a..", 3)), "<satisfied>");  // empty pieces are keys too
  // Here n is the number 5, so the path cannot go on to "b". That is reported as a missing field
  // with the full path, the same as a key that does not exist.
  EXPECT_EQ(failure(eval("n", "n.b", 1)), "node 'n' output has no field 'n.b'");
  EXPECT_EQ(failure(eval("n", "a.c", 1)), "node 'n' output has no field 'a.c'");
  EXPECT_EQ(failure(eval("n", "z", 1)), "node 'n' output has no field 'z'");
  EXPECT_EQ(failure(eval("m", "a", 1)), "no output from node 'm'");
  // With no records at all the error is the same as for a node that gave no output.
  Ctx empty;
  EXPECT_EQ(failure(TC::field_compare("n", "x", workflow::ComparisonOp::Eq, 1).evaluate(empty.view())),
            "no output from node 'n'");
}

TEST(Converged, ChecksInOrderAndMeasuresTheSpread) {
  auto conv = [](double tolerance, std::uint32_t window) {
    return TC::converged("n", "x", tolerance, window);
  };
  // Three records at iterations 0 to 2. The spread is the largest minus the smallest value, 10.5 -
  // 10 = 0.5, so a tolerance of 0.5 is met exactly and 0.4 is not.
  Ctx three = series({10, 10.5, 10.2}, 2);
  EXPECT_EQ(failure(conv(0.5, 1).evaluate(three.view())),
            "termination condition is malformed: `converged` needs a window of at least 2 to span a delta");
  EXPECT_EQ(failure(conv(kNaN, 3).evaluate(three.view())), "literal operand is not a finite number");
  EXPECT_EQ(failure(conv(-1, 3).evaluate(three.view())),
            "termination condition is malformed: `converged` tolerance must not be negative");
  // Negative zero is not treated as a negative tolerance, and a spread of 0 still satisfies it.
  EXPECT_EQ(failure(conv(-0.0, 2).evaluate(series({1, 1}, 1).view())), "<satisfied>");
  EXPECT_EQ(failure(conv(0.5, 3).evaluate(three.view())), "<satisfied>");
  EXPECT_EQ(failure(conv(0.4, 3).evaluate(three.view())), "<not satisfied>");
  // Too few iterations: not satisfied without looking at the history at all.
  EXPECT_EQ(failure(conv(0.5, 3).evaluate(series({"junk"}, 0).view())), "<not satisfied>");
  EXPECT_EQ(failure(conv(0.5, 3).evaluate(series({"junk", "junk"}, 1).view())), "<not satisfied>");
  // Enough iterations but the history was cut.
  EXPECT_EQ(failure(conv(0.5, 3).evaluate(series({1, 2}, 4).view())),
            "iteration 2 was evicted from history (retained from 3)");
  // Values: integers count as floats, anything else is a mismatch, non-finite refused.
  EXPECT_EQ(failure(conv(0, 2).evaluate(series({7, 7.0}, 5).view())), "<satisfied>");
  EXPECT_EQ(failure(conv(1, 2).evaluate(series({7, "7"}, 5).view())),
            "node 'n' field 'x' is string, expected number");
  EXPECT_EQ(failure(conv(1, 2).evaluate(series({7, kInf}, 5).view())), "observed operand is not a finite number");
  // Only the newest `window` records count.
  EXPECT_EQ(failure(conv(0.1, 2).evaluate(series({100, 1, 1.05}, 5).view())), "<satisfied>");
  // The iteration counter saturates instead of wrapping.
  EXPECT_EQ(failure(conv(0, 2).evaluate(series({1, 1}, std::numeric_limits<std::uint32_t>::max()).view())),
            "<satisfied>");
  // A spread too large for a double is not "converged".
  EXPECT_EQ(failure(conv(1e308, 2).evaluate(series({-1e308, 1e308}, 1).view())), "<not satisfied>");
}

TEST(Combinators, EvaluateEveryOperandAndReportTheFirstError) {
  Ctx ctx = observing(1);
  ctx.elapsed_ms = 50;
  // With 50 ms elapsed, timeout(0) holds and timeout(51) does not. The limit itself counts as
  // reached, as timeout(50) shows.
  const TC yes = TC::timeout(0);
  const TC no = TC::timeout(51);
  const TC broken = TC::field_compare("missing", "x", workflow::ComparisonOp::Eq, 1);
  EXPECT_EQ(failure(TC::timeout(50).evaluate(ctx.view())), "<satisfied>");
  EXPECT_EQ(failure(no.evaluate(ctx.view())), "<not satisfied>");
  EXPECT_EQ(failure(TC::all({yes, yes}).evaluate(ctx.view())), "<satisfied>");
  EXPECT_EQ(failure(TC::all({yes, no}).evaluate(ctx.view())), "<not satisfied>");
  EXPECT_EQ(failure(TC::any({no, yes}).evaluate(ctx.view())), "<satisfied>");
  EXPECT_EQ(failure(TC::any({no, no}).evaluate(ctx.view())), "<not satisfied>");
  // The first operand already decides the answer, false for all and true for any, but the broken
  // one is still evaluated and its error wins. A shortcut here would hide a faulty condition until
  // the other operands changed.
  EXPECT_EQ(failure(TC::all({no, broken}).evaluate(ctx.view())), "no output from node 'missing'");
  EXPECT_EQ(failure(TC::any({yes, broken}).evaluate(ctx.view())), "no output from node 'missing'");
  EXPECT_EQ(failure(TC::negate(yes).evaluate(ctx.view())), "<not satisfied>");
  // An error passes through a negation unchanged and does not turn into "satisfied".
  EXPECT_EQ(failure(TC::negate(broken).evaluate(ctx.view())), "no output from node 'missing'");
  // An empty list gets no default truth value when evaluated, although the JSON reader accepts
  // one.
  EXPECT_EQ(failure(TC::all({}).evaluate(ctx.view())),
            "termination condition is malformed: an empty `all` has no sub-condition to satisfy");
  EXPECT_EQ(failure(TC::any({}).evaluate(ctx.view())),
            "termination condition is malformed: an empty `any` has no sub-condition to satisfy");
}

TEST(Callbacks, ResolverOutcomesAndTheMissingResolver) {
  Ctx ctx = observing(1);
  ctx.iteration = 7;
  // Without any resolver the error is the same as when a resolver does not know the name.
  EXPECT_EQ(failure(TC::callback("stop").evaluate(ctx.view())), "termination callback 'stop' is not registered");
  auto callbacks = std::make_shared<FixedCallbacks>();
  ctx.callbacks = callbacks;
  EXPECT_EQ(failure(TC::callback("yes").evaluate(ctx.view())), "<satisfied>");
  // Comparing addresses shows that the callback receives the newest record of the caller's own
  // history and not a copy.
  EXPECT_EQ(callbacks->seen_newest_, &ctx.history.back());
  EXPECT_EQ(callbacks->seen_iteration_, 7u);
  EXPECT_EQ(failure(TC::callback("no").evaluate(ctx.view())), "<not satisfied>");
  EXPECT_EQ(failure(TC::callback("stop").evaluate(ctx.view())), "termination callback 'stop' is not registered");
  auto failed = TC::callback("boom").evaluate(ctx.view());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "termination callback 'boom' failed");
  // The message leaves out the detail, so the whole error is compared to check that "disk on fire"
  // is kept.
  EXPECT_EQ(failed.error(), workflow::TerminationError(te::CallbackFailed{"boom", "disk on fire"}));
  Ctx empty;
  empty.callbacks = callbacks;
  // An empty history does not stop a callback: it is still asked, with a null pointer for the
  // newest record.
  EXPECT_EQ(failure(TC::callback("yes").evaluate(empty.view())), "<satisfied>");
  EXPECT_EQ(callbacks->seen_newest_, nullptr);
}

TEST(Bounds, DepthBreadthAndTheEvaluationGuard) {
  // Depth counts nodes along the longest path, so a leaf and an empty list are both 1, and a list
  // of a leaf and a negated leaf is 1 + 2 = 3.
  const TC leaf = TC::timeout(0);
  EXPECT_EQ(workflow::termination_depth(leaf, 32), 1u);
  EXPECT_EQ(workflow::termination_depth(TC::all({}), 32), 1u);
  EXPECT_EQ(workflow::termination_depth(TC::all({leaf, TC::negate(leaf)}), 32), 3u);
  EXPECT_EQ(workflow::termination_depth(nest_nots(leaf, 30), 32), 31u);
  EXPECT_EQ(workflow::termination_depth(nest_nots(leaf, 31), 32), 32u);
  // The second argument stops the count, so a result of 32 means "32 or more".
  EXPECT_EQ(workflow::termination_depth(nest_nots(leaf, 500), 32), 32u);  // capped at the budget
  EXPECT_EQ(workflow::termination_depth(nest_nots(leaf, 5), 0), 0u);

  Ctx ctx;
  // Because a capped depth of 32 cannot be told from a larger one, 32 is already refused, and 31
  // is the deepest condition that evaluates. Thirty negations of a true leaf give true again and
  // 29 give false.
  EXPECT_EQ(failure(nest_nots(leaf, 30).evaluate(ctx.view())), "<satisfied>");  // depth 31
  EXPECT_EQ(failure(nest_nots(leaf, 29).evaluate(ctx.view())), "<not satisfied>");
  EXPECT_EQ(failure(nest_nots(leaf, 31).evaluate(ctx.view())),
            "termination condition exceeds the evaluation bounds (depth 32, breadth 64)");

  // Exactly 64 operands are allowed. The push_back below makes 65, the first size that is too
  // broad.
  std::vector<TC> wide(64, leaf);
  EXPECT_FALSE(workflow::termination_too_broad(TC::all(wide)));
  EXPECT_FALSE(workflow::termination_bounds_error(TC::any(wide)).has_value());
  wide.push_back(leaf);
  EXPECT_TRUE(workflow::termination_too_broad(TC::all(wide)));
  // The wide list sits two levels down and the whole condition is only four deep, so breadth alone
  // triggers the bounds error. This also shows that the check looks past the root.
  const TC nested = TC::negate(TC::any({leaf, TC::all(wide)}));
  EXPECT_TRUE(workflow::termination_too_broad(nested));
  EXPECT_TRUE(workflow::termination_too_broad(nest_nots(TC::all(wide), 200)));  // found however deep
  EXPECT_FALSE(workflow::termination_too_broad(nest_nots(TC::all({leaf}), 200)));
  EXPECT_EQ(workflow::termination_bounds_error(nested), workflow::TerminationError(te::ConditionTooComplex{32, 64}));
  EXPECT_EQ(failure(nested.evaluate(ctx.view())),
            "termination condition exceeds the evaluation bounds (depth 32, breadth 64)");
}

TEST(Bounds, NonFiniteLiteralsAreFound) {
  const TC fine = TC::all({TC::converged("n", "x", 0.5, 2), TC::field_compare("n", "x", workflow::ComparisonOp::InList, Array{1, 2.5})});
  EXPECT_EQ(workflow::first_non_finite_literal(fine), nullptr);
  const TC bad_tolerance = TC::converged("n", "x", kInf, 2);
  // The NaN sits in a map inside an array, so the search has to look into nested literal values.
  const TC bad_literal = TC::field_compare("n", "x", workflow::ComparisonOp::InList, Array{1, ValueMap{{"k", kNaN}}});
  const TC both = TC::any({fine, TC::negate(bad_literal), bad_tolerance});
  EXPECT_EQ(workflow::first_non_finite_literal(bad_tolerance), &bad_tolerance);
  // The result points into the condition that was searched, so it is valid only while that
  // condition lives. The factories work on copies of the named conditions here, hence the
  // comparison by JSON text and then by the address of the child.
  const TC* found = workflow::first_non_finite_literal(both);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->to_json(), bad_literal.to_json());  // depth-first, in order (NaN != NaN)
  EXPECT_EQ(found, &both.children()[1].children()[0]);
}

// A copy equals its source, and assigning to the copy must not change the source. After the move
// only b is examined.
TEST(TerminationConditionValue, CopiesCompareAndDeepChainsReleaseWithoutRecursion) {
  TC a = TC::all({TC::callback("x"), TC::negate(TC::converged("n", "p", 0.25, 3))});
  TC b = a;
  EXPECT_EQ(a, b);
  b = TC::all({TC::callback("x")});
  EXPECT_NE(a, b);
  b = std::move(a);
  EXPECT_EQ(b.children().size(), 2u);
  EXPECT_NE(TC::timeout(1), TC::timeout(2));
  // Two lists without operands still differ by their kind.
  EXPECT_NE(TC::all({}), TC::any({}));

  // Far deeper than any stack would take recursively.
  TC deep = nest_nots(TC::timeout(0), 1'000'000);
  deep = TC::timeout(1);  // the chain is released by the assignment
  // The first chain is released by assignment, this one by its destructor at the end of the test,
  // and both must get by without recursion. Measuring and evaluating must also cope, and both give
  // up at the limit of 32.
  TC deeper = nest_nots(TC::timeout(0), 1'000'000);
  EXPECT_EQ(workflow::termination_depth(deeper, 32), 32u);
  EXPECT_EQ(failure(deeper.evaluate(Ctx().view())),
            "termination condition exceeds the evaluation bounds (depth 32, breadth 64)");
}

// Evaluation is const, so several threads may use one condition and one context at once without a
// lock. Every part holds here: the spread is 0.5, the newest value 10.2 is at least 10, and 5 ms
// have elapsed.
TEST(TerminationConditionValue, ConcurrentEvaluationOfOneCondition) {
  const TC condition = TC::all({TC::converged("n", "x", 0.5, 3),
                                TC::field_compare("n", "x", workflow::ComparisonOp::Ge, 10), TC::timeout(5)});
  Ctx ctx = series({10, 10.5, 10.2}, 2);
  ctx.elapsed_ms = 5;
  std::vector<std::thread> threads;
  std::atomic<int> satisfied{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        auto r = condition.evaluate(ctx.view());
        // Threads only count successes and the check runs once at the end. Relaxed order is
        // enough, because join makes all the increments visible before the total is read.
        if (r && *r) satisfied.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  // Joining before the locals go out of scope is required, since the lambdas capture them by
  // reference. Four threads with 1000 rounds each must give 4000.
  for (auto& t : threads) t.join();
  EXPECT_EQ(satisfied.load(), 4000);
}
