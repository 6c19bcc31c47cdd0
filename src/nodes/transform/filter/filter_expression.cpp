#include "nodes/transform/filter/filter_expression.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <utility>

#include "core/result_try.hpp"
#include "core/sharded_map.hpp"
#include "nodes/node_config.hpp"
#include "regex/regex.hpp"

namespace verided::nodes::filter {

namespace {

using core::Value;
using workflow::NodeError;

// The operator words, in the order of FilterOp.
constexpr std::array<std::string_view, 9> kOpWords{"equals", "not_equals", "contains", "gt", "gte",
                                                   "lt",     "lte",        "regex",    "in_list"};

// The kind name of a member, or "missing" when the Object lacks it.
std::string_view kind_or_missing(const Value* member) { return member == nullptr ? "missing" : member->type_name(); }

Result<std::vector<FilterExpr>, NodeError> parse_list(const Value& list, std::string_view name, std::size_t depth,
                                                      Result<FilterExpr, NodeError> (*parse)(const Value&,
                                                                                             std::size_t)) {
  if (!list.is_array())
    return std::unexpected(
        NodeError::invalid_input(std::string(name), "array of filter expressions", std::string(list.type_name())));
  std::vector<FilterExpr> children;
  children.reserve(list.as_array().size());
  for (const Value& element : list.as_array()) {
    VERIDED_TRY(child, parse(element, depth + 1));
    children.push_back(std::move(*child));
  }
  return children;
}

Result<FilterExpr::Condition, NodeError> parse_condition(const core::ValueMap& object) {
  const Value* field = object.find("field");
  if (field == nullptr || !field->is_string())
    return std::unexpected(
        NodeError::invalid_input("expression.field", "string field name", std::string(kind_or_missing(field))));
  const Value* op = object.find("op");
  if (op == nullptr) return std::unexpected(NodeError::missing_input("expression.op"));
  VERIDED_TRY(at, node_config::read_word(*op, "expression.op", kOpWords));
  const auto parsed_op = static_cast<FilterOp>(*at);
  const Value* operand = object.find("value");
  if (operand == nullptr) return std::unexpected(NodeError::missing_input("expression.value"));
  return FilterExpr::Condition{field->as_string().str(), parsed_op, *operand};
}

// The value under a dotted path through Objects (empty segments are keys too), or null.
const Value* resolve_path(const Value& item, std::string_view path) {
  const Value* current = &item;
  while (true) {
    const core::ValueMap* object = current->if_object();
    if (object == nullptr) return nullptr;
    const std::size_t dot = path.find('.');
    current = object->find(path.substr(0, dot));
    if (current == nullptr || dot == std::string_view::npos) return current;
    path.remove_prefix(dot + 1);
  }
}

// An Integer and a Float compare as 64-bit floats; any other pair by Value equality.
bool numeric_equal(const Value& a, const Value& b) {
  if (a.is_integer() && b.is_float()) return static_cast<double>(a.as_integer()) == b.as_float();
  if (a.is_float() && b.is_integer()) return a.as_float() == static_cast<double>(b.as_integer());
  return a == b;
}

std::optional<double> as_number(const Value& v) {
  if (const std::int64_t* i = v.if_integer()) return static_cast<double>(*i);
  if (const double* f = v.if_float()) return *f;
  return std::nullopt;
}

bool any_equal(const core::Array& elements, const Value& wanted) {
  for (const Value& element : elements)
    if (numeric_equal(element, wanted)) return true;
  return false;
}

bool contains(const Value& left, const Value& operand) {
  if (const core::Array* elements = left.if_array()) return any_equal(*elements, operand);
  if (left.is_string() && operand.is_string())
    return left.as_string().view().find(operand.as_string().view()) != std::string_view::npos;
  return false;
}

// Comparisons with a NaN on either side are false, as IEEE comparisons are.
bool ordered(const Value& left, const Value& operand, FilterOp op) {
  const std::optional<double> l = as_number(left), r = as_number(operand);
  if (!l || !r) return false;
  switch (op) {
    case FilterOp::Gt:
      return *l > *r;
    case FilterOp::Gte:
      return *l >= *r;
    case FilterOp::Lt:
      return *l < *r;
    default:
      return *l <= *r;
  }
}

// The process's compiled patterns. Compiling holds the pattern's shard lock, so a pattern
// is compiled once while it stays cached; a pattern that fails to compile is not kept, so
// a later evaluation compiles (and fails) again.
core::ShardedMap<std::shared_ptr<const regex::Regex>>& pattern_cache() {
  static auto* const cache = new core::ShardedMap<std::shared_ptr<const regex::Regex>>();
  return *cache;
}

using CompiledPattern = std::shared_ptr<const regex::Regex>;

// Fills an empty cache slot with the compiled pattern; a filled slot is returned as it is.
Result<CompiledPattern, regex::CompileError> compile_into(CompiledPattern& slot, std::string_view pattern) {
  if (slot) return slot;
  VERIDED_TRY(regex, regex::Regex::compile(pattern));
  slot = std::make_shared<const regex::Regex>(std::move(*regex));
  return slot;
}

Result<CompiledPattern, NodeError> compiled_pattern(std::string_view pattern) {
  // A slot left empty by a failed compile is a miss, not a pattern.
  if (auto cached = pattern_cache().get(pattern); cached && *cached) return *cached;
  auto compiled = pattern_cache().upsert(pattern, [&](CompiledPattern& slot) { return compile_into(slot, pattern); });
  if (compiled) return *compiled;
  // The empty slot the failed attempt left is dropped; no other thread can have filled it,
  // since the same pattern fails the same way.
  pattern_cache().erase(pattern);
  return std::unexpected(NodeError::invalid_input("expression.value", "valid regex pattern",
                                                  fmt::format("invalid regex: {}", compiled.error().reason)));
}

Result<bool, NodeError> regex_matches(const Value& left, const Value& operand) {
  if (!left.is_string()) return false;
  if (!operand.is_string())
    return std::unexpected(
        NodeError::invalid_input("expression.value", "string regex pattern", std::string(operand.type_name())));
  VERIDED_TRY(pattern, compiled_pattern(operand.as_string().view()));
  auto found = (*pattern)->is_match(left.as_string().view());
  if (!found)
    return std::unexpected(
        NodeError::execution_failed(fmt::format("regex match failed: {}", regex::message(found.error()))));
  return *found;
}

Result<bool, NodeError> apply(const FilterExpr::Condition& c, const Value& left) {
  switch (c.op) {
    case FilterOp::Equals:
      return numeric_equal(left, c.operand);
    case FilterOp::NotEquals:
      return !numeric_equal(left, c.operand);
    case FilterOp::Contains:
      return contains(left, c.operand);
    case FilterOp::Gt:
    case FilterOp::Gte:
    case FilterOp::Lt:
    case FilterOp::Lte:
      return ordered(left, c.operand, c.op);
    case FilterOp::Regex:
      return regex_matches(left, c.operand);
    case FilterOp::InList:
      return c.operand.is_array() && any_equal(c.operand.as_array(), left);
  }
  return false;
}

// And stops at the first false, Or at the first true; the first error ends either.
Result<bool, NodeError> evaluate_list(const std::vector<FilterExpr>& children, const Value& item, bool stop_on) {
  for (const FilterExpr& child : children) {
    auto result = child.evaluate(item);
    if (!result || *result == stop_on) return result;
  }
  return !stop_on;
}

}  // namespace

Result<FilterExpr, NodeError> FilterExpr::parse(const Value& expression) { return parse_at(expression, 1); }

Result<FilterExpr, NodeError> FilterExpr::parse_at(const Value& expression, std::size_t depth) {
  const core::ValueMap* object = expression.if_object();
  if (object == nullptr)
    return std::unexpected(
        NodeError::invalid_input("expression", "object with filter expression", std::string(expression.type_name())));
  if (depth > kMaxExpressionDepth)
    return std::unexpected(NodeError::invalid_input("expression",
                                                    fmt::format("at most {} levels of nesting", kMaxExpressionDepth),
                                                    fmt::format("more than {} levels", kMaxExpressionDepth)));
  if (const Value* list = object->find("and")) {
    VERIDED_TRY(children, parse_list(*list, "expression.and", depth, &FilterExpr::parse_at));
    return FilterExpr(And{std::move(*children)});
  }
  if (const Value* list = object->find("or")) {
    VERIDED_TRY(children, parse_list(*list, "expression.or", depth, &FilterExpr::parse_at));
    return FilterExpr(Or{std::move(*children)});
  }
  if (const Value* inner = object->find("not")) {
    VERIDED_TRY(child, parse_at(*inner, depth + 1));
    return FilterExpr(Not{std::make_shared<const FilterExpr>(std::move(*child))});
  }
  VERIDED_TRY(condition, parse_condition(*object));
  return FilterExpr(std::move(*condition));
}

Result<bool, NodeError> FilterExpr::evaluate(const Value& item) const {
  if (const auto* all = std::get_if<And>(&form_)) return evaluate_list(all->children, item, false);
  if (const auto* any = std::get_if<Or>(&form_)) return evaluate_list(any->children, item, true);
  if (const auto* negation = std::get_if<Not>(&form_)) {
    VERIDED_TRY(inner, negation->child->evaluate(item));
    return !*inner;
  }
  const Condition& condition = std::get<Condition>(form_);
  const Value* left = resolve_path(item, condition.field);
  if (left == nullptr) return false;
  return apply(condition, *left);
}

}  // namespace verided::nodes::filter
