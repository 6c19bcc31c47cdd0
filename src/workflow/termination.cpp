/*
 * Builds, measures and evaluates trees of stop conditions. Leaves compare an output field, check
 * that a field has settled, test the elapsed time or ask a callback; `all`, `any` and `not`
 * combine them. Evaluation first checks the tree's depth and breadth, then recurses through it,
 * reading the newest iteration record or the last few from the context. A condition that cannot be
 * decided returns a TerminationError instead of counting as false. Conditions own their children
 * by value, so release uses an explicit stack to cope with deep trees.
 */
#include "workflow/termination.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::workflow {

namespace tf = core::text_forms;
namespace te = termination_errors;

// ---- names ----

namespace {
// Indexed by the enumerator's integer value and searched to turn a name back into one, so the
// order must match the declaration of ComparisonOp. Reordering only one of them would silently
// rename operators.
constexpr std::string_view kOpNames[] = {"eq", "ne", "gt", "ge", "lt", "le", "contains", "in_list"};
// Also indexed by enumerator value: a new Kind needs its name at the same position, or kind_name
// returns the wrong name or reads past the end.
constexpr std::string_view kKindNames[] = {"field_compare", "converged", "timeout", "all",
                                           "any",           "not",       "callback"};
}  // namespace

std::string_view comparison_op_name(ComparisonOp op) {
  return kOpNames[static_cast<std::size_t>(op)];
}

// The match is exact and case-sensitive. "gt" sits at position 2 and gives the operator whose
// value is 2, while "GT" gives nothing.
std::optional<ComparisonOp> comparison_op_from_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kOpNames); ++i) {
    if (kOpNames[i] == name) return static_cast<ComparisonOp>(i);
  }
  return std::nullopt;
}

std::string_view operand_side_text(core::OperandSide side) {
  return side == core::OperandSide::Observed ? "observed" : "literal";
}

std::string_view operand_side_debug(core::OperandSide side) {
  return side == core::OperandSide::Observed ? "Observed" : "Literal";
}

std::string_view TerminationCondition::kind_name(Kind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

// ---- construction and release ----

TerminationCondition TerminationCondition::field_compare(core::SharedText node, core::SharedText path,
                                                         ComparisonOp op, core::Value value) {
  TerminationCondition c(Kind::FieldCompare);
  c.leaf_ = FieldCompare{std::move(node), std::move(path), op, std::move(value)};
  return c;
}

TerminationCondition TerminationCondition::converged(core::SharedText node, core::SharedText path,
                                                     double tolerance, std::uint32_t window) {
  // Nothing is checked here. A window below 2 or a negative tolerance is accepted and reported as
  // malformed by eval_converged.
  TerminationCondition c(Kind::Converged);
  c.leaf_ = Converged{std::move(node), std::move(path), tolerance, window};
  return c;
}

TerminationCondition TerminationCondition::timeout(std::uint64_t elapsed_ms) {
  TerminationCondition c(Kind::Timeout);
  c.leaf_ = Timeout{elapsed_ms};
  return c;
}

TerminationCondition TerminationCondition::all(std::vector<TerminationCondition> conditions) {
  // An empty list is accepted as well; evaluating the condition is what refuses it.
  TerminationCondition c(Kind::All);
  c.children_ = std::move(conditions);
  return c;
}

TerminationCondition TerminationCondition::any(std::vector<TerminationCondition> conditions) {
  TerminationCondition c(Kind::Any);
  c.children_ = std::move(conditions);
  return c;
}

TerminationCondition TerminationCondition::negate(TerminationCondition condition) {
  TerminationCondition c(Kind::Not);
  // push_back moves the child in, whereas assigning a braced list would copy it with its whole
  // subtree.
  c.children_.push_back(std::move(condition));
  return c;
}

TerminationCondition TerminationCondition::callback(core::SharedText name) {
  TerminationCondition c(Kind::Callback);
  c.leaf_ = Callback{std::move(name)};
  return c;
}

TerminationCondition& TerminationCondition::operator=(const TerminationCondition& other) {
  // The copy is complete before *this is touched, so a copy that throws leaves the target
  // unchanged.
  if (this != &other) *this = TerminationCondition(other);
  return *this;
}

TerminationCondition& TerminationCondition::operator=(TerminationCondition&& other) noexcept {
  if (this == &other) return *this;
  // The old children go into a temporary first so that their release is iterative too.
  TerminationCondition old(std::move(*this));
  // The kind is copied, not cleared, so a moved-from `not` still calls itself Not while its child
  // is gone. Evaluation checks for that case.
  kind_ = other.kind_;
  leaf_ = std::move(other.leaf_);
  children_ = std::move(other.children_);
  return *this;
}

TerminationCondition::~TerminationCondition() {
  if (children_.empty()) return;
  // Detach grandchildren before a child dies, so no destructor ever recurses.
  std::vector<TerminationCondition> pending = std::move(children_);
  // For all(not(x), y) the list starts as [not, y]. y is popped and dies childless, `not` hands
  // over x before it dies, and x goes last. Nesting therefore costs heap space rather than call
  // stack.
  while (!pending.empty()) {
    TerminationCondition last = std::move(pending.back());
    pending.pop_back();
    for (TerminationCondition& child : last.children_) pending.push_back(std::move(child));
    // Only moved-from shells are left in the vector. Clearing them lets the destructor of `last`
    // return at its first check instead of starting a list of its own.
    last.children_.clear();
  }
}

// The order of children counts: all(a, b) and all(b, a) are unequal when a and b differ, although
// they combine the same answers.
bool operator==(const TerminationCondition& a, const TerminationCondition& b) {
  return a.kind_ == b.kind_ && a.leaf_ == b.leaf_ && a.children_ == b.children_;
}

// ---- errors ----

std::string TerminationError::message() const {
  // The final else stands for MalformedCondition. A new alternative without a `detail` member
  // fails to compile there, but one that has it would silently be worded as malformed, so give
  // each new error its own branch here and in debug().
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, te::MissingNode>) {
          return fmt::format("no output from node '{}'", e.node.view());
        } else if constexpr (std::is_same_v<E, te::MissingField>) {
          return fmt::format("node '{}' output has no field '{}'", e.node.view(), e.path.view());
        } else if constexpr (std::is_same_v<E, te::TypeMismatch>) {
          // The side decides whether the text blames the node's output or the condition's own
          // literal.
          if (e.side == core::OperandSide::Observed) {
            return fmt::format("node '{}' field '{}' is {}, expected {}", e.node.view(),
                               e.path.view(), e.got, e.expected);
          }
          return fmt::format("the literal compared against node '{}' field '{}' is {}, expected {}",
                             e.node.view(), e.path.view(), e.got, e.expected);
        } else if constexpr (std::is_same_v<E, te::NonFiniteOperand>) {
          return fmt::format("{} operand is not a finite number", operand_side_text(e.side));
        } else if constexpr (std::is_same_v<E, te::UnregisteredCallback>) {
          return fmt::format("termination callback '{}' is not registered", e.name.view());
        } else if constexpr (std::is_same_v<E, te::CallbackFailed>) {
          // The callback's detail is left out of this text; only debug() shows it.
          return fmt::format("termination callback '{}' failed", e.name.view());
        } else if constexpr (std::is_same_v<E, te::HistoryEvicted>) {
          return fmt::format("iteration {} was evicted from history (retained from {})", e.index,
                             e.retained_from);
        } else if constexpr (std::is_same_v<E, te::ConditionTooComplex>) {
          return fmt::format(
              "termination condition exceeds the evaluation bounds (depth {}, breadth {})",
              e.depth_limit, e.breadth_limit);
        } else {
          return fmt::format("termination condition is malformed: {}", e.detail);
        }
      },
      v_);
}

std::string TerminationError::debug() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, te::MissingNode>) {
          return fmt::format("MissingNode {{ node: {} }}", tf::string_debug(e.node));
        } else if constexpr (std::is_same_v<E, te::MissingField>) {
          return fmt::format("MissingField {{ node: {}, path: {} }}", tf::string_debug(e.node),
                             tf::string_debug(e.path));
        } else if constexpr (std::is_same_v<E, te::TypeMismatch>) {
          return fmt::format(
              "TypeMismatch {{ node: {}, path: {}, side: {}, expected: {}, got: {} }}",
              tf::string_debug(e.node), tf::string_debug(e.path), operand_side_debug(e.side),
              tf::string_debug(e.expected), tf::string_debug(e.got));
        } else if constexpr (std::is_same_v<E, te::NonFiniteOperand>) {
          return fmt::format("NonFiniteOperand {{ side: {} }}", operand_side_debug(e.side));
        } else if constexpr (std::is_same_v<E, te::UnregisteredCallback>) {
          return fmt::format("UnregisteredCallback {{ name: {} }}", tf::string_debug(e.name));
        } else if constexpr (std::is_same_v<E, te::CallbackFailed>) {
          return fmt::format("CallbackFailed {{ name: {}, detail: {} }}", tf::string_debug(e.name),
                             tf::string_debug(e.detail));
        } else if constexpr (std::is_same_v<E, te::HistoryEvicted>) {
          return fmt::format("HistoryEvicted {{ index: {}, retained_from: {} }}", e.index,
                             e.retained_from);
        } else if constexpr (std::is_same_v<E, te::ConditionTooComplex>) {
          return fmt::format("ConditionTooComplex {{ depth_limit: {}, breadth_limit: {} }}",
                             e.depth_limit, e.breadth_limit);
        } else {
          return fmt::format("MalformedCondition {{ detail: {} }}", tf::string_debug(e.detail));
        }
      },
      v_);
}

// ---- bounds ----

std::uint32_t termination_depth(const TerminationCondition& condition, std::uint32_t budget) {
  // The budget caps the recursion, so a result equal to the budget means "at least that deep". A
  // leaf has depth 1 and not(x) with a leaf x has 2, while a chain of five conditions measured
  // with budget 3 returns 3.
  if (budget == 0) return 0;
  std::uint32_t deepest = 0;
  for (const TerminationCondition& child : condition.children()) {
    deepest = std::max(deepest, termination_depth(child, budget - 1));
    // A child can return at most budget - 1, so once one has, its siblings cannot raise the
    // result.
    if (deepest == budget - 1) break;  // cannot grow further
  }
  return 1 + deepest;
}

namespace {

bool too_broad_walk(const TerminationCondition& condition) {
  std::vector<const TerminationCondition*> stack{&condition};
  while (!stack.empty()) {
    const TerminationCondition* c = stack.back();
    stack.pop_back();
    // The limit applies to each condition's direct children, not to the size of the tree, and
    // exactly the limit still passes.
    if (c->children().size() > kTerminationBreadthLimit) return true;
    for (const TerminationCondition& child : c->children()) stack.push_back(&child);
  }
  return false;
}

// Recursion without allocation for the conditions the engine checks before every
// evaluation (depth below 32); anything deeper is walked with an explicit stack.
bool too_broad_recursive(const TerminationCondition& condition, std::uint32_t levels_left) {
  if (levels_left == 0) return too_broad_walk(condition);
  if (condition.children().size() > kTerminationBreadthLimit) return true;
  for (const TerminationCondition& child : condition.children()) {
    if (too_broad_recursive(child, levels_left - 1)) return true;
  }
  return false;
}

}  // namespace

bool termination_too_broad(const TerminationCondition& condition) {
  // termination_bounds_error gets here only with a tree shallower than kTerminationDepthLimit, so
  // twice that limit keeps its check in the recursive form. Direct callers may pass trees of any
  // depth.
  return too_broad_recursive(condition, 2 * kTerminationDepthLimit);
}

std::optional<TerminationError> termination_bounds_error(const TerminationCondition& condition) {
  // Depth is tested first, and its budget keeps that test cheap on a very deep tree. A tree of
  // exactly kTerminationDepthLimit levels is already refused.
  if (termination_depth(condition, kTerminationDepthLimit) >= kTerminationDepthLimit ||
      termination_too_broad(condition)) {
    return TerminationError(
        te::ConditionTooComplex{kTerminationDepthLimit, kTerminationBreadthLimit});
  }
  return std::nullopt;
}

namespace {

// Only floats can be infinite or NaN; integers and other kinds answer false.
bool non_finite(const core::Value& v) {
  const double* f = v.if_float();
  return f != nullptr && !std::isfinite(*f);
}

// Whether a non-finite float lies anywhere inside the value.
bool holds_non_finite(const core::Value& value) {
  // An explicit stack, because arrays and objects can nest to a depth that nothing here bounds. A
  // literal such as [1, [inf]] is found through its inner array.
  std::vector<const core::Value*> stack{&value};
  while (!stack.empty()) {
    const core::Value* v = stack.back();
    stack.pop_back();
    if (non_finite(*v)) return true;
    if (const core::Array* items = v->if_array()) {
      for (const core::Value& item : *items) stack.push_back(&item);
    } else if (const core::ValueMap* members = v->if_object()) {
      for (const auto& entry : *members) stack.push_back(&entry.second);
    }
  }
  return false;
}

}  // namespace

// Visits conditions in reading order, so the leftmost offender is the one reported. The result
// points into the given tree and is valid only while that tree is alive and unchanged.
const TerminationCondition* first_non_finite_literal(const TerminationCondition& condition) {
  std::vector<const TerminationCondition*> stack{&condition};
  while (!stack.empty()) {
    const TerminationCondition* c = stack.back();
    stack.pop_back();
    // Searches the literal at every level, while evaluation looks only at the literal itself and,
    // for `in_list`, at its direct items.
    if (const auto* fc = c->if_field_compare(); fc != nullptr && holds_non_finite(fc->value)) {
      return c;
    }
    if (const auto* cv = c->if_converged(); cv != nullptr && !std::isfinite(cv->tolerance)) {
      return c;
    }
    const auto& children = c->children();
    // Children are pushed in reverse so that the first is popped first: any(a, all(b, c)) is
    // visited as any, a, all, b, c.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(&*it);
  }
  return nullptr;
}

// ---- evaluation ----

namespace {

using Outcome = Result<bool, TerminationError>;

// Integer pairs compare as integers, other number pairs as doubles under IEEE equality;
// anything else by Value equality.
bool numeric_equal(const core::Value& a, const core::Value& b) {
  if (a.is_number() && b.is_number()) {
    // Doubles cannot tell all large integers apart: 9007199254740992 and 9007199254740993 become
    // the same double, so integer pairs are compared without conversion.
    if (a.is_integer() && b.is_integer()) return a.as_integer() == b.as_integer();
    // A mixed pair is compared as doubles, so the integer 3 equals the float 3.0.
    const double x = a.is_integer() ? static_cast<double>(a.as_integer()) : a.as_float();
    const double y = b.is_integer() ? static_cast<double>(b.as_integer()) : b.as_float();
    return x == y;
  }
  return a == b;
}

TerminationError type_mismatch(const core::SharedText& node, const core::SharedText& path, core::OperandSide side,
                               std::string_view expected, const core::Value& got) {
  return te::TypeMismatch{node, path, side, expected, got.type_name()};
}

// The value at `path` in the node's outputs within one record.
Result<const core::Value*, TerminationError> resolve(const IterationRecord& record,
                                               const core::SharedText& node, const core::SharedText& path) {
  // The pointer returned on success refers to a value inside the record, so it must not outlive
  // the history.
  auto found = record.find(node.view());
  if (found == record.end()) return unexpected(TerminationError(te::MissingNode{node}));
  const std::string_view whole = path.view();
  std::size_t start = 0;
  std::size_t dot = whole.find('.');
  // The first piece is looked up among the node's outputs and each later one in the object found
  // so far. For "a.b.c" that is a, then b inside it, then c. A key that itself contains a dot
  // cannot be reached.
  const core::Value* current = found->second.find(whole.substr(0, dot));
  while (current != nullptr && dot != std::string_view::npos) {
    start = dot + 1;
    dot = whole.find('.', start);
    const std::string_view piece =
        whole.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const core::ValueMap* object = current->if_object();
    // Only objects can be entered. A path that goes on into an array, a number or a string ends as
    // a missing field, even if the next piece looks like an index.
    current = object != nullptr ? object->find(piece) : nullptr;
  }
  // The error carries the whole path, not the piece at which the walk stopped.
  if (current == nullptr) return unexpected(TerminationError(te::MissingField{node, path}));
  return current;
}

Outcome eval(const TerminationCondition& c, const TerminationContext& ctx);

Outcome eval_field_compare(const TerminationCondition::FieldCompare& fc,
                           const TerminationContext& ctx) {
  // Only the newest record is compared, and before the first one there is no output to look at,
  // which is reported as a missing node.
  if (ctx.history.empty()) return unexpected(TerminationError(te::MissingNode{fc.node}));
  auto resolved = resolve(ctx.history.back(), fc.node, fc.path);
  if (!resolved) return unexpected(std::move(resolved.error()));
  const core::Value& observed = **resolved;
  const core::Value& literal = fc.value;
  // Checked before the operator is looked at. NaN is unequal even to itself, so `ne` would
  // otherwise hold for a NaN output, and the strong ordering used below has no unordered result.
  if (non_finite(observed)) return unexpected(TerminationError(te::NonFiniteOperand{core::OperandSide::Observed}));
  if (non_finite(literal)) return unexpected(TerminationError(te::NonFiniteOperand{core::OperandSide::Literal}));

  switch (fc.op) {
    case ComparisonOp::Eq: return numeric_equal(observed, literal);
    case ComparisonOp::Ne: return !numeric_equal(observed, literal);
    case ComparisonOp::Gt:
    case ComparisonOp::Ge:
    case ComparisonOp::Lt:
    case ComparisonOp::Le: {
      // The four ordering operators share one numeric comparison. Its error is repacked field by
      // field into this file's own TypeMismatch.
      auto order = core::Value::compare_numeric(observed, literal, fc.node, fc.path);
      if (!order) {
        const core::TypeMismatch& m = order.error();
        return unexpected(
            TerminationError(te::TypeMismatch{m.node_id, m.field_path, m.side, m.expected, m.actual}));
      }
      const std::strong_ordering o = *order;
      switch (fc.op) {
        case ComparisonOp::Gt: return o > 0;
        case ComparisonOp::Ge: return o >= 0;
        case ComparisonOp::Lt: return o < 0;
        default: return o <= 0;
      }
    }
    case ComparisonOp::Contains: {
      // The observed value picks the meaning: a string is searched for a substring and needs a
      // string literal, while an array is searched for an equal element and takes a literal of any
      // kind.
      if (const core::SharedText* text = observed.if_string()) {
        const core::SharedText* needle = literal.if_string();
        if (needle == nullptr) {
          return unexpected(type_mismatch(fc.node, fc.path, core::OperandSide::Literal, "string", literal));
        }
        return text->view().find(needle->view()) != std::string_view::npos;
      }
      if (const core::Array* items = observed.if_array()) {
        if (items->empty()) return false;
        // All items are checked before any is compared, so the result does not depend on their
        // order: [3, NaN] contains 3 is an error, just as [NaN, 3] is.
        for (const core::Value& item : *items) {
          if (non_finite(item)) {
            return unexpected(TerminationError(te::NonFiniteOperand{core::OperandSide::Observed}));
          }
        }
        for (const core::Value& item : *items) {
          if (numeric_equal(item, literal)) return true;
        }
        return false;
      }
      return unexpected(
          type_mismatch(fc.node, fc.path, core::OperandSide::Observed, "string or array", observed));
    }
    case ComparisonOp::InList: {
      // The roles are the reverse of `contains`: the literal is the list and the observed value is
      // looked for in it, so a wrong kind or a non-finite item is blamed on the literal side.
      const core::Array* items = literal.if_array();
      if (items == nullptr) {
        return unexpected(type_mismatch(fc.node, fc.path, core::OperandSide::Literal, "array", literal));
      }
      if (items->empty()) return false;
      for (const core::Value& item : *items) {
        if (non_finite(item)) {
          return unexpected(TerminationError(te::NonFiniteOperand{core::OperandSide::Literal}));
        }
      }
      for (const core::Value& item : *items) {
        if (numeric_equal(item, observed)) return true;
      }
      return false;
    }
  }
  return false;
}

Outcome eval_converged(const TerminationCondition::Converged& cv, const TerminationContext& ctx) {
  // The condition's own settings are checked before the history, so a malformed one is reported at
  // the first evaluation rather than once enough iterations have run.
  if (cv.window < 2) {
    return unexpected(TerminationError(
        te::MalformedCondition{"`converged` needs a window of at least 2 to span a delta"}));
  }
  if (!std::isfinite(cv.tolerance)) {
    return unexpected(TerminationError(te::NonFiniteOperand{core::OperandSide::Literal}));
  }
  // The spread computed below is never negative, so a negative tolerance could never be met.
  if (cv.tolerance < 0.0) {
    return unexpected(
        TerminationError(te::MalformedCondition{"`converged` tolerance must not be negative"}));
  }
  // The iteration index counts from zero, so the number completed is one more. At the largest
  // value it stays put, because adding one would wrap to 0 and look like a fresh run.
  const std::uint32_t completed =
      ctx.iteration == std::numeric_limits<std::uint32_t>::max() ? ctx.iteration : ctx.iteration + 1;
  // Too few iterations so far is a plain "not yet", not an error.
  if (completed < cv.window) return false;
  const std::size_t retained = ctx.history.size();
  // Enough iterations ran, but the history no longer holds them all. With iteration 9, a window of
  // 5 and 3 records kept, 10 are complete and the window needs iterations 5 to 9; the error names
  // 5 as evicted and 7 as the oldest retained.
  if (retained < cv.window) {
    const std::uint32_t retained_from =
        retained >= completed ? 0 : completed - static_cast<std::uint32_t>(retained);
    return unexpected(TerminationError(te::HistoryEvicted{completed - cv.window, retained_from}));
  }
  // Starting from the opposite infinities makes the first value replace both bounds.
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -std::numeric_limits<double>::infinity();
  // Covers the last `window` records. A missing or non-numeric field in any of them fails the
  // whole check.
  for (std::size_t i = retained - cv.window; i < retained; ++i) {
    auto resolved = resolve(ctx.history[i], cv.node, cv.path);
    if (!resolved) return unexpected(std::move(resolved.error()));
    const core::Value& v = **resolved;
    double x;
    if (v.is_integer()) {
      x = static_cast<double>(v.as_integer());
    } else if (v.is_float()) {
      x = v.as_float();
    } else {
      return unexpected(type_mismatch(cv.node, cv.path, core::OperandSide::Observed, "number", v));
    }
    if (!std::isfinite(x)) {
      return unexpected(TerminationError(te::NonFiniteOperand{core::OperandSide::Observed}));
    }
    lowest = std::min(lowest, x);
    highest = std::max(highest, x);
  }
  // Compares the spread of the whole window, not the steps between neighbours. With tolerance 0.1
  // the values 1.00, 1.08 and 1.16 move by 0.08 at a time but spread over 0.16, so they have not
  // converged. A spread equal to the tolerance counts, so tolerance 0 asks for equal values.
  return cv.tolerance >= highest - lowest;
}

Outcome eval_callback(const TerminationCondition::Callback& cb, const TerminationContext& ctx) {
  // Having no callback registry at all is reported in the same way as a name the registry does not
  // know.
  if (!ctx.callbacks) return unexpected(TerminationError(te::UnregisteredCallback{cb.name}));
  CallbackView view;
  view.elapsed_ms = ctx.elapsed_ms;
  // Null until a record exists, so a callback must check it. The pointer refers into the context's
  // history and should not be kept after the call.
  view.newest = ctx.history.empty() ? nullptr : &ctx.history.back();
  view.iteration = ctx.iteration;
  CallbackOutcome outcome = ctx.callbacks->evaluate(cb.name.view(), view);
  switch (outcome.kind) {
    case CallbackOutcome::Kind::Satisfied: return true;
    case CallbackOutcome::Kind::NotSatisfied: return false;
    case CallbackOutcome::Kind::NotRegistered:
      return unexpected(TerminationError(te::UnregisteredCallback{cb.name}));
    case CallbackOutcome::Kind::Failed:
      return unexpected(TerminationError(te::CallbackFailed{cb.name, std::move(outcome.detail)}));
  }
  return false;
}

Outcome eval(const TerminationCondition& c, const TerminationContext& ctx) {
  using Kind = TerminationCondition::Kind;
  // The unchecked dereferences below rely on the factories, which set the kind and the matching
  // leaf together.
  switch (c.kind()) {
    case Kind::FieldCompare: return eval_field_compare(*c.if_field_compare(), ctx);
    case Kind::Converged: return eval_converged(*c.if_converged(), ctx);
    // The limit is inclusive: a timeout of 500 is satisfied at exactly 500 ms elapsed.
    case Kind::Timeout: return ctx.elapsed_ms >= c.if_timeout()->elapsed_ms;
    case Kind::Callback: return eval_callback(*c.if_callback(), ctx);
    case Kind::Not: {
      if (c.children().empty()) {  // only a moved-from condition
        return unexpected(TerminationError(te::MalformedCondition{"a `not` has no sub-condition"}));
      }
      Outcome inner = eval(c.children().front(), ctx);
      // An error passes through unnegated; only a real answer is flipped.
      if (!inner) return inner;
      return !*inner;
    }
    case Kind::All:
    case Kind::Any: {
      const bool is_all = c.kind() == Kind::All;
      // With the starting values below, an empty `all` would come out true and an empty `any`
      // false, so both are refused before the loop.
      if (c.children().empty()) {
        return unexpected(TerminationError(te::MalformedCondition{
            is_all ? "an empty `all` has no sub-condition to satisfy"
                   : "an empty `any` has no sub-condition to satisfy"}));
      }
      // Every sub-condition runs, so a later error is reported even once the answer is known.
      bool every = true;
      bool some = false;
      for (const TerminationCondition& child : c.children()) {
        Outcome r = eval(child, ctx);
        // The first error in child order is the one returned, and it outranks any answer: an `any`
        // whose first child is true still fails if its second refers to a missing field.
        if (!r) return r;
        every = every && *r;
        some = some || *r;
      }
      return is_all ? every : some;
    }
  }
  return false;
}

}  // namespace

Result<bool, TerminationError> TerminationCondition::evaluate(const TerminationContext& ctx) const {
  // The bounds also cap the recursion of the evaluation below.
  if (auto error = termination_bounds_error(*this)) return unexpected(std::move(*error));
  return eval(*this, ctx);
}

}  // namespace verided::workflow
